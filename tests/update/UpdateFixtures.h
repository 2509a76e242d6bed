#pragma once

#include "update/Minisign.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

// Real bundles, real zip archives and whole-tree snapshots for the update tests.
namespace qx::test {

// The committed test key (tests and the demo only; see keys/).
QString testKeyPath();
QString testPublicKeyPath();
Minisign::SecretKey testKey();
Minisign::PublicKey testPublicKey();
QString testPublicKeyLine();

// A small bundle laid out like ours: Contents/Info.plist with the identifier and version (either
// left out when empty), Contents/MacOS/quorvix (a shell script that appends "<bundle> started" to
// the file named by $QX_TEST_OPENED), a resource file and a relative link.
void makeBundle(const QString& path, const QString& version, const QString& identifier = QStringLiteral("app.quorvix.desktop"));

// Writes an Info.plist with those values (either left out when empty).
void writeInfoPlist(const QString& bundle, const QString& version, const QString& identifier);

// One entry of a zip archive, written as given (hostile names included).
struct ZipEntry {
    enum class Type { File, Dir, Symlink };
    QByteArray name;
    Type type = Type::File;
    int mode = 0644;
    QByteArray data; // File: contents; Symlink: target
    qint64 zeros = 0; // File: this many zero bytes after `data` (a large file never held in memory)
};
// Stored (uncompressed) unless `deflate`.
void writeZip(const QString& path, const QList<ZipEntry>& entries, bool deflate = false);
// A zip of a folder's tree (files, folders, links, modes) under `prefix` ("Quorvix.app").
QList<ZipEntry> entriesOf(const QString& folder, const QByteArray& prefix);
void zipFolder(const QString& zipPath, const QString& folder, const QByteArray& prefix);

// A release whose bundle also holds Contents/Resources/big.bin, `zeros` zero bytes (0644): signed
// with `key` and zipped, deflated, to `zipPath` (a few MB for gigabytes), never held in memory or
// written to disk. Unpacking and checking it take seconds: long enough to act in the middle.
void zipSignedWithZeros(const QString& zipPath, const QString& bundle, qint64 zeros, const Minisign::SecretKey& key);

// Every entry below `root` as "type mode sha256-or-target", keyed by relative path; entries under
// a relative path in `skip` are left out.
QMap<QString, QString> snapshot(const QString& root, const QStringList& skip = {});

} // namespace qx::test
