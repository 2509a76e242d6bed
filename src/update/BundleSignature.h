#pragma once

#include "update/Minisign.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <optional>

// The signature of an application bundle, our own form of a code signature. The folder
// Contents/_CodeSignature holds three files:
//   Manifest           the bundle's own folder (as "."), and every directory, file and symbolic
//                      link of the bundle outside that folder, one per line, sorted: type,
//                      permission bits, SHA-256 or link target, path;
//   Manifest.minisig   a detached minisign signature (Ed25519) of the manifest;
//   minisign.pub       the public key that made it.
// A release engineer can sign with the stock minisign tool (write the manifest with `prepare`, then
// `minisign -S -m .../Manifest`) or with tools/qx-codesign, which uses this code. The signing key's
// id stands for the signing team; the build's approved keys stand for the system's approval.
namespace qx::BundleSignature {

inline constexpr const char* folder = "Contents/_CodeSignature";
inline constexpr const char* manifestName = "Manifest";
inline constexpr const char* signatureName = "Manifest.minisig";
inline constexpr const char* publicKeyName = "minisign.pub";

// The manifest text of a bundle as it is now. Fails (with *error) on anything a signature cannot
// cover: device files, pipes, sockets, and links that are absolute or lead out of the bundle.
std::optional<QByteArray> manifestOf(const QString& bundlePath, QString* error);

// Writes the manifest and the public key into the signature folder, removing an earlier
// signature, so that the stock minisign tool can sign the manifest.
bool prepare(const QString& bundlePath, const Minisign::PublicKey& key, QString* error);

// Signs the bundle with the key: prepare, then the signature file.
bool sign(const QString& bundlePath, const Minisign::SecretKey& key, QString* error);

struct Verified {
    bool ok = false;
    QString error;             // what failed, for people (the updater reports its own short text)
    Minisign::PublicKey key;   // the key that made a valid signature
    qsizetype files = 0;       // entries checked
    qint64 bytes = 0;          // file bytes hashed
};

// Strict and deep: the signature folder holds exactly the three files, the signature verifies
// with the bundle's public key, and the bundle holds exactly the manifest's entries, each of the
// same type with the same permission bits and contents (or link target), nothing more or less.
// When `stop` is given and becomes true, the walk ends early and the bundle does not verify.
Verified verify(const QString& bundlePath, const std::atomic<bool>* stop = nullptr);

// Details of the bundle's signature as "Name=value" lines, ending with the "TeamIdentifier=" line:
// the signing key's id in 16 upper-case hex digits, or "not set" for a bundle without a readable
// signature. Reads the signature without checking it, as a signing tool's display does.
QStringList details(const QString& bundlePath);

// Whether the bundle's public key is one of `approved` (minisign public keys, each as its base64
// line or whole .pub text).
bool isApproved(const QString& bundlePath, const QStringList& approved);
bool isApproved(const Minisign::PublicKey& key, const QStringList& approved);

// The keys of a build setting: public keys separated by ";" or white space.
QStringList splitKeys(const QString& setting);

// The signature folder is outside what the manifest seals. An installed copy's folder and files
// get fixed modes instead (0755 and 0644, owner's), so that no one else can rewrite the signature
// whose key the next update is measured against. Returns false when a mode cannot be set (or an
// entry is not the folder or plain file it should be).
inline constexpr unsigned folderMode = 0755;
inline constexpr unsigned fileMode = 0644;
bool sealSignatureFolder(const QString& bundlePath, QString* error);

// The key whose signature over the bundle's manifest verifies, read from the bundle's own files;
// none when the files are missing or the signature does not verify. The tree is not walked: this
// answers who signed, not whether the bundle is still as signed.
std::optional<Minisign::PublicKey> signingKey(const QString& bundlePath);

} // namespace qx::BundleSignature
