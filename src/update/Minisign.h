#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Ed25519 keys and detached signatures in minisign's file formats, so that a release engineer can
// make and check them with the stock minisign tool as well as with ours. Everything here is
// computed with libsodium; nothing runs the minisign program.
namespace qx::Minisign {

inline constexpr int keyIdBytes = 8;

struct PublicKey {
    QByteArray keyId; // 8 bytes as stored (little-endian number)
    QByteArray key;   // 32-byte Ed25519 public key
    bool operator==(const PublicKey&) const = default;
};

struct SecretKey {
    QByteArray keyId; // 8 bytes
    QByteArray key;   // 64-byte Ed25519 secret key (seed and public key)
};

struct Signature {
    bool prehashed = false; // "ED": the signature covers the message's BLAKE2b-512 digest
    QByteArray keyId;       // 8 bytes
    QByteArray signature;   // 64 bytes
    QString trustedComment;
    QByteArray globalSignature; // 64 bytes over signature + trusted comment
};

// The key id as minisign prints it: the little-endian number in 16 upper-case hex digits.
QString keyIdText(const QByteArray& keyId);

// A public key from the text of a .pub file (comment line and base64 line) or from its base64
// line alone; none when it is not an Ed25519 minisign public key.
std::optional<PublicKey> parsePublicKey(const QByteArray& text);
// The base64 line of a public key, and the whole .pub file text.
QByteArray publicKeyLine(const PublicKey& key);
QByteArray publicKeyFile(const PublicKey& key);

// A secret key from the text of a minisign secret-key file. Keys protected with a password are
// opened with `password` (scrypt, as minisign does); *error says why a key cannot be used.
std::optional<SecretKey> parseSecretKey(const QByteArray& text, const QByteArray& password, QString* error);
// An unprotected secret-key file (as `minisign -G -W` writes), and a fresh key pair.
QByteArray secretKeyFile(const SecretKey& key);
struct KeyPair {
    PublicKey publicKey;
    SecretKey secretKey;
};
KeyPair generate();
PublicKey publicKeyOf(const SecretKey& key);

// A .minisig file's parts; none when the text is not one.
std::optional<Signature> parseSignature(const QByteArray& text);

// Signs a message (prehashed, as minisign does by default) and returns the .minisig file text.
QByteArray sign(const QByteArray& message, const SecretKey& key, const QString& trustedComment);

// Checks a .minisig file against a message and a public key: the key ids match, the signature
// over the message verifies, and so does the global signature over the trusted comment.
// *error says what failed.
bool verify(const QByteArray& message, const QByteArray& signatureFile, const PublicKey& key, QString* error);

} // namespace qx::Minisign
