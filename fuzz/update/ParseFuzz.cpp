// What an update brings from outside, read from arbitrary bytes: the manifest answer, public keys,
// signature files and secret-key files. Besides memory errors, checks the rules the updater relies
// on: an accepted manifest offers a newer version at an absolute address, no signature made by
// chance verifies, and our SHA-256 (the processor's SHA extensions where present) gives
// libsodium's digest for any bytes, whole or in two pieces.
#include "update/Minisign.h"
#include "update/Sha256.h"
#include "update/UpdateCheck.h"

#include <sodium.h>

#include <QByteArray>
#include <QString>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    using namespace qx;
    unsigned char reference[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(reference, data, size);
    const QByteArray expected(reinterpret_cast<const char*>(reference), sizeof reference);
    if (Sha256::of(bytes) != expected)
        std::abort();
    Sha256 pieces;
    const size_t cut = size ? data[0] % (size + 1) : 0;
    pieces.update(data, cut);
    pieces.update(data + cut, size - cut);
    if (pieces.final() != expected)
        std::abort();
    if (const auto offer = UpdateCheck::parseManifest(bytes, QStringLiteral("https://quorvix.app/sub"), QStringLiteral("1.0"))) {
        if (!UpdateCheck::isNewer(offer->update.version, QStringLiteral("1.0")) || offer->update.url.isRelative() ||
            !offer->update.url.isValid())
            std::abort();
    }
    const auto key = Minisign::parsePublicKey(bytes);
    if (key && (key->key.size() != 32 || key->keyId.size() != 8))
        std::abort();
    if (const auto sig = Minisign::parseSignature(bytes)) {
        if (sig->signature.size() != 64 || sig->globalSignature.size() != 64 || sig->keyId.size() != 8)
            std::abort();
    }
    static const Minisign::KeyPair pair = Minisign::generate();
    if (Minisign::verify(QByteArrayLiteral("message"), bytes, pair.publicKey, nullptr))
        std::abort();
    // Without a password: a protected key is refused before any costly key derivation.
    QString error;
    Minisign::parseSecretKey(bytes, {}, &error);
    return 0;
}
