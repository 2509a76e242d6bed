/*
 * Reads, writes, makes and checks keys and signatures in minisign's text format, with libsodium
 * doing the cryptography. Parsing goes from lines to base64 to raw bytes, and the raw length must
 * match exactly before fields are cut out by offset. sign and verify mirror each other: one
 * signature covers the message or its digest, and a second covers the first signature together
 * with the trusted comment. The functions share no state beyond libsodium's own, which
 * ensureSodium sets up.
 */
#include "update/Minisign.h"

#include <QList>

#include <sodium.h>

#include <cstring>

namespace qx::Minisign {

namespace {

// The trailing space belongs to both prefixes, so a line without it is refused.
constexpr char kUntrustedPrefix[] = "untrusted comment: ";
constexpr char kTrustedPrefix[] = "trusted comment: ";
constexpr int kSaltBytes = crypto_pwhash_scryptsalsa208sha256_SALTBYTES; // 32
constexpr int kChecksumBytes = crypto_generichash_BYTES;                  // 32
// sig_alg, kdf_alg, chk_alg, salt, opslimit, memlimit, key id, secret key, checksum
constexpr int kSecretKeyBytes = 2 + 2 + 2 + kSaltBytes + 8 + 8 + keyIdBytes + crypto_sign_SECRETKEYBYTES + kChecksumBytes;
// Two algorithm letters, the key id, then the key or signature: 2 + 8 + 32 = 42 bytes here and 2 +
// 8 + 64 = 74 for a signature.
constexpr int kPublicKeyBytes = 2 + keyIdBytes + crypto_sign_PUBLICKEYBYTES;
constexpr int kSignatureBytes = 2 + keyIdBytes + crypto_sign_BYTES;

// sodium_init may be called again at no harm: it returns 1 when already done, and a negative value
// alone means failure. That lets each entry point call this without tracking who came first.
void ensureSodium() {
    if (sodium_init() < 0)
        qFatal("libsodium cannot start");
}

// Decoded bytes are fewer than the characters they come from, so a buffer of the text's length is
// enough. Empty text decodes to an empty array, not to none; the callers' exact length tests
// refuse it.
std::optional<QByteArray> fromBase64(const QByteArray& text) {
    const QByteArray trimmed = text.trimmed();
    QByteArray out(trimmed.size(), Qt::Uninitialized);
    size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, the decoder reports where it stopped instead of failing on a foreign
    // character. The comparison with the text's end is what refuses trailing bytes.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), size_t(out.size()), trimmed.constData(),
                          size_t(trimmed.size()), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != trimmed.constData() + trimmed.size())
        return std::nullopt;
    out.truncate(qsizetype(length));
    return out;
}

QByteArray toBase64(const QByteArray& bytes) {
    // The length includes a terminating NUL: 42 bytes need 56 characters and so 57 bytes of room.
    QByteArray out(qsizetype(sodium_base64_encoded_len(size_t(bytes.size()), sodium_base64_VARIANT_ORIGINAL)),
                   Qt::Uninitialized);
    sodium_bin2base64(out.data(), size_t(out.size()), reinterpret_cast<const unsigned char*>(bytes.constData()),
                      size_t(bytes.size()), sodium_base64_VARIANT_ORIGINAL);
    out.chop(1); // the terminating NUL
    return out;
}

// The lines of a key or signature file, without their line ends (minisign writes "\n"; a file
// edited elsewhere may have "\r\n").
QList<QByteArray> linesOf(const QByteArray& text) {
    // The newline that ends a file yields an empty last piece: "a\nb\n" splits into a, b and an
    // empty one, which is dropped below. Empty lines in the middle stay and count against the
    // callers' line limits.
    QList<QByteArray> lines = text.split('\n');
    for (QByteArray& l : lines) {
        if (l.endsWith('\r'))
            l.chop(1);
    }
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

const unsigned char* u(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }

// A 32-byte BLAKE2b hash of the three parts in this order, as if joined. parseSecretKey and
// secretKeyFile both rely on it, so changing the order would make existing key files fail.
QByteArray checksumOf(const QByteArray& sigAlg, const QByteArray& keyId, const QByteArray& secret) {
    QByteArray sum(kChecksumBytes, Qt::Uninitialized);
    crypto_generichash_state st;
    crypto_generichash_init(&st, nullptr, 0, size_t(sum.size()));
    crypto_generichash_update(&st, u(sigAlg), size_t(sigAlg.size()));
    crypto_generichash_update(&st, u(keyId), size_t(keyId.size()));
    crypto_generichash_update(&st, u(secret), size_t(secret.size()));
    crypto_generichash_final(&st, reinterpret_cast<unsigned char*>(sum.data()), size_t(sum.size()));
    return sum;
}

// Reads 8 bytes, lowest first, whatever the machine's byte order: 01 02 followed by six zeros
// gives 0x0201, or 513. The cast to uint8_t keeps a byte above 0x7F from being sign-extended over
// the others. The caller must make sure 8 bytes are there.
uint64_t loadLe64(const char* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | uint8_t(p[i]);
    return v;
}

// The 64-byte digest that is signed in place of the message in the "ED" form.
QByteArray blake2b512(const QByteArray& message) {
    QByteArray digest(crypto_generichash_BYTES_MAX, Qt::Uninitialized);
    crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), size_t(digest.size()), u(message),
                       size_t(message.size()), nullptr, 0);
    return digest;
}

} // namespace

// The id is shown as a little-endian number, so its bytes appear reversed: 01 02 03 04 05 06 07 08
// becomes 0807060504030201. Leading zeros are kept to make 16 digits. An id of another length
// gives an empty string and never reaches loadLe64.
QString keyIdText(const QByteArray& keyId) {
    if (keyId.size() != keyIdBytes)
        return QString();
    return QStringLiteral("%1").arg(loadLe64(keyId.constData()), 16, 16, QLatin1Char('0')).toUpper();
}

std::optional<PublicKey> parsePublicKey(const QByteArray& text) {
    // The base64 line is the last line; a comment line may come before it.
    const QList<QByteArray> lines = linesOf(text);
    // One line is a bare key, as in a build setting; two are a whole .pub file, whose first line
    // must be the comment.
    if (lines.isEmpty() || lines.size() > 2)
        return std::nullopt;
    if (lines.size() == 2 && !lines.first().startsWith(kUntrustedPrefix))
        return std::nullopt;
    const std::optional<QByteArray> raw = fromBase64(lines.last());
    if (!raw || raw->size() != kPublicKeyBytes || !raw->startsWith("Ed"))
        return std::nullopt;
    // Bytes 2 to 9 are the key id and 10 to 41 the key; the length test above makes both cuts
    // full.
    return PublicKey{raw->mid(2, keyIdBytes), raw->mid(2 + keyIdBytes)};
}

QByteArray publicKeyLine(const PublicKey& key) { return toBase64(QByteArray("Ed") + key.keyId + key.key); }

QByteArray publicKeyFile(const PublicKey& key) {
    return QByteArray(kUntrustedPrefix) + "minisign public key " + keyIdText(key.keyId).toLatin1() + '\n' +
           publicKeyLine(key) + '\n';
}

// Decodes the file, lifts the password mask if there is one, then checks the key before handing it
// out. A password given for a key stored without one is ignored.
std::optional<SecretKey> parseSecretKey(const QByteArray& text, const QByteArray& password, QString* error) {
    ensureSodium();
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const QList<QByteArray> lines = linesOf(text);
    if (lines.size() != 2 || !lines.first().startsWith(kUntrustedPrefix))
        return fail(QStringLiteral("not a minisign secret key"));
    std::optional<QByteArray> raw = fromBase64(lines.last());
    if (!raw || raw->size() != kSecretKeyBytes)
        return fail(QStringLiteral("not a minisign secret key"));
    const QByteArray sigAlg = raw->left(2), kdfAlg = raw->mid(2, 2), chkAlg = raw->mid(4, 2);
    if (sigAlg != "Ed" || chkAlg != "B2")
        return fail(QStringLiteral("not an Ed25519 minisign secret key"));
    // The offsets come to 6, 38, 46 and 54, which leaves 158 - 54 = 104 sealed bytes: 8 of key id,
    // 64 of secret key and 32 of checksum.
    const int saltAt = 6, opsAt = saltAt + kSaltBytes, memAt = opsAt + 8, keyAt = memAt + 8;
    QByteArray sealed = raw->mid(keyAt); // key id, secret key, checksum
    if (kdfAlg == "Sc") {
        if (password.isEmpty())
            return fail(QStringLiteral("this key is protected by a password"));
        // scrypt stretches the password into as many bytes as are sealed, and XOR with them undoes
        // the masking. A wrong password is no error at this point: it yields garbage, which the
        // checksum below exposes.
        QByteArray stream(sealed.size(), Qt::Uninitialized);
        if (crypto_pwhash_scryptsalsa208sha256(reinterpret_cast<unsigned char*>(stream.data()), size_t(stream.size()),
                                               password.constData(), size_t(password.size()),
                                               u(raw->mid(saltAt, kSaltBytes)), loadLe64(raw->constData() + opsAt),
                                               size_t(loadLe64(raw->constData() + memAt))) != 0)
            return fail(QStringLiteral("the key's password cannot be checked (out of memory)"));
        for (qsizetype i = 0; i < sealed.size(); ++i)
            sealed[i] = char(sealed[i] ^ stream[i]);
        sodium_memzero(stream.data(), size_t(stream.size()));
    } else if (kdfAlg != QByteArray(2, '\0')) {
        return fail(QStringLiteral("unknown key protection"));
    }
    // These are copies of parts of the sealed bytes, so the wiping further down does not touch the
    // key that is returned.
    SecretKey key{sealed.left(keyIdBytes), sealed.mid(keyIdBytes, crypto_sign_SECRETKEYBYTES)};
    const QByteArray checksum = sealed.mid(keyIdBytes + crypto_sign_SECRETKEYBYTES);
    // minisign leaves the checksum of a key without a password empty (zeros); a set one must match.
    const bool unchecked = kdfAlg != "Sc" && checksum == QByteArray(kChecksumBytes, '\0');
    // Compared in constant time. The allowance for a zero checksum does not extend to
    // password-protected keys.
    bool ok = unchecked || sodium_memcmp(u(checksum), u(checksumOf(sigAlg, key.keyId, key.key)), kChecksumBytes) == 0;
    // Either way the secret key must hold the public key that its seed makes.
    QByteArray pk(crypto_sign_PUBLICKEYBYTES, Qt::Uninitialized), sk(crypto_sign_SECRETKEYBYTES, Qt::Uninitialized);
    // The first 32 bytes of the secret key are the seed, and the pair made from it must equal all
    // 64 stored bytes. For a key without a checksum this is the one test of its key bytes.
    crypto_sign_seed_keypair(reinterpret_cast<unsigned char*>(pk.data()), reinterpret_cast<unsigned char*>(sk.data()),
                             u(key.key));
    ok = ok && sodium_memcmp(u(sk), u(key.key), crypto_sign_SECRETKEYBYTES) == 0;
    // Done before the result is looked at, so these buffers are cleared whether the key is
    // accepted or not.
    sodium_memzero(sk.data(), size_t(sk.size()));
    sodium_memzero(sealed.data(), size_t(sealed.size()));
    sodium_memzero(raw->data(), size_t(raw->size()));
    if (!ok)
        return fail(kdfAlg == "Sc" ? QStringLiteral("wrong password for this key") : QStringLiteral("the key is damaged"));
    return key;
}

// Writes the key unmasked: whoever can read the result can sign with it. The checksum is filled
// in, so parseSecretKey compares it instead of taking the path for zero checksums.
QByteArray secretKeyFile(const SecretKey& key) {
    QByteArray raw;
    raw += "Ed";
    raw += QByteArray(2, '\0'); // no password
    raw += "B2";
    raw += QByteArray(kSaltBytes + 8 + 8, '\0');
    // The order must match what parseSecretKey cuts apart: key id, secret key, checksum.
    raw += key.keyId + key.key + checksumOf("Ed", key.keyId, key.key);
    return QByteArray(kUntrustedPrefix) + "minisign secret key (not protected by a password)\n" + toBase64(raw) + '\n';
}

// The key id is random, not derived from the key. Both halves must carry the same one, because
// verify compares the id in a signature with the public key's.
KeyPair generate() {
    ensureSodium();
    PublicKey pub{QByteArray(keyIdBytes, Qt::Uninitialized), QByteArray(crypto_sign_PUBLICKEYBYTES, Qt::Uninitialized)};
    SecretKey sec{QByteArray(), QByteArray(crypto_sign_SECRETKEYBYTES, Qt::Uninitialized)};
    randombytes_buf(pub.keyId.data(), size_t(pub.keyId.size()));
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(pub.key.data()), reinterpret_cast<unsigned char*>(sec.key.data()));
    sec.keyId = pub.keyId;
    return {pub, sec};
}

PublicKey publicKeyOf(const SecretKey& key) {
    // libsodium's secret key is the 32-byte seed followed by the public key.
    return {key.keyId, key.key.mid(crypto_sign_SECRETKEYBYTES - crypto_sign_PUBLICKEYBYTES)};
}

// Checks the form alone, four lines with the right prefixes and lengths; nothing here shows that
// the signature is genuine.
std::optional<Signature> parseSignature(const QByteArray& text) {
    const QList<QByteArray> lines = linesOf(text);
    if (lines.size() != 4 || !lines[0].startsWith(kUntrustedPrefix) || !lines[2].startsWith(kTrustedPrefix))
        return std::nullopt;
    const std::optional<QByteArray> raw = fromBase64(lines[1]);
    const std::optional<QByteArray> global = fromBase64(lines[3]);
    if (!raw || raw->size() != kSignatureBytes || !global || global->size() != crypto_sign_BYTES)
        return std::nullopt;
    const QByteArray alg = raw->left(2);
    // The two differ in case alone: "Ed" signs the message itself, "ED" its BLAKE2b digest.
    if (alg != "Ed" && alg != "ED")
        return std::nullopt;
    // sizeof counts the terminating NUL, so 18 - 1 = 17 characters are cut off.
    const QByteArray comment = lines[2].mid(qsizetype(sizeof kTrustedPrefix - 1));
    Signature s;
    s.prehashed = alg == "ED";
    s.keyId = raw->mid(2, keyIdBytes);
    s.signature = raw->mid(2 + keyIdBytes);
    // Bytes that are not valid UTF-8 turn into replacement characters here. The round trip below
    // then differs and the file is refused, since verify rebuilds the signed bytes from this
    // string.
    s.trustedComment = QString::fromUtf8(comment);
    s.globalSignature = *global;
    // The global signature covers the comment's bytes as written; keep them exact.
    if (s.trustedComment.toUtf8() != comment)
        return std::nullopt;
    return s;
}

// Writes the prehashed "ED" form. The trusted comment must be a single line: a newline in it would
// make more than four lines, which parseSignature refuses.
QByteArray sign(const QByteArray& message, const SecretKey& key, const QString& trustedComment) {
    ensureSodium();
    const QByteArray digest = blake2b512(message);
    QByteArray sig(crypto_sign_BYTES, Qt::Uninitialized);
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr, u(digest), size_t(digest.size()),
                         u(key.key));
    const QByteArray comment = trustedComment.toUtf8();
    // The 64 signature bytes followed by the comment without its prefix. Signing them together
    // ties the comment to this signature, so it cannot be moved to another.
    const QByteArray signedComment = sig + comment;
    QByteArray global(crypto_sign_BYTES, Qt::Uninitialized);
    crypto_sign_detached(reinterpret_cast<unsigned char*>(global.data()), nullptr, u(signedComment),
                         size_t(signedComment.size()), u(key.key));
    return QByteArray(kUntrustedPrefix) + "signature from minisign secret key\n" + toBase64("ED" + key.keyId + sig) +
           '\n' + kTrustedPrefix + comment + '\n' + toBase64(global) + '\n';
}

// Both signatures must verify. The message is checked before the comment, and error, which may be
// null, receives the first failure.
bool verify(const QByteArray& message, const QByteArray& signatureFile, const PublicKey& key, QString* error) {
    ensureSodium();
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const std::optional<Signature> s = parseSignature(signatureFile);
    if (!s)
        return fail(QStringLiteral("the signature file is not a minisign signature"));
    // libsodium reads a fixed number of bytes through the key pointer, so a shorter key must be
    // stopped here.
    if (key.key.size() != crypto_sign_PUBLICKEYBYTES || key.keyId.size() != keyIdBytes)
        return fail(QStringLiteral("not an Ed25519 public key"));
    // Gives a clear message when the wrong key is used. The id is not covered by either signature,
    // so a match proves nothing by itself.
    if (s->keyId != key.keyId)
        return fail(QStringLiteral("signed with key %1, not with key %2").arg(keyIdText(s->keyId), keyIdText(key.keyId)));
    const QByteArray signedBytes = s->prehashed ? blake2b512(message) : message;
    if (crypto_sign_verify_detached(u(s->signature), u(signedBytes), size_t(signedBytes.size()), u(key.key)) != 0)
        return fail(QStringLiteral("the signature does not match"));
    // Must be the same bytes as in sign: the raw first signature, then the comment in UTF-8.
    const QByteArray signedComment = s->signature + s->trustedComment.toUtf8();
    if (crypto_sign_verify_detached(u(s->globalSignature), u(signedComment), size_t(signedComment.size()), u(key.key)) != 0)
        return fail(QStringLiteral("the trusted comment's signature does not match"));
    return true;
}

} // namespace qx::Minisign
