/*
 * Builds the trees and archives that the update tests feed to the installer, and records trees so
 * that they can be compared. A bundle is written to disk, signed in place, listed as zip entries
 * and then written out through libarchive; signing has to come before listing, or the archive
 * lacks the signature. Archives that no real folder could produce skip the listing and hand their
 * entries straight to the writer. Folder arguments are taken without a trailing slash, because
 * relative names are cut from full paths by length.
 */
#include "UpdateFixtures.h"

#include "TestEnv.h"

#include "update/BundleSignature.h"
#include "update/Sha256.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qx::test {

QString testKeyPath() { return sourceDir() + QStringLiteral("/tests/update/keys/test-update-signing.key"); }
QString testPublicKeyPath() { return sourceDir() + QStringLiteral("/tests/update/keys/test-update-signing.pub"); }

// A key that can't be read marks the test as failed and returns an empty key, so the caller still
// runs on. testPublicKey() throws instead.
Minisign::SecretKey testKey() {
    QString error;
    const auto key = Minisign::parseSecretKey(readFile(testKeyPath()), {}, &error);
    EXPECT_TRUE(key) << error.toStdString();
    return key.value_or(Minisign::SecretKey{});
}

Minisign::PublicKey testPublicKey() { return Minisign::parsePublicKey(readFile(testPublicKeyPath())).value(); }

QString testPublicKeyLine() { return QString::fromLatin1(Minisign::publicKeyLine(testPublicKey())); }

// The values go into the XML unescaped, so they must not contain "&" or "<".
void writeInfoPlist(const QString& bundle, const QString& version, const QString& identifier) {
    QByteArray plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    if (!identifier.isEmpty())
        plist += "  <key>CFBundleIdentifier</key>\n  <string>" + identifier.toUtf8() + "</string>\n";
    plist += "  <key>CFBundleExecutable</key>\n  <string>quorvix</string>\n";
    if (!version.isEmpty())
        plist += "  <key>CFBundleShortVersionString</key>\n  <string>" + version.toUtf8() + "</string>\n";
    plist += "</dict>\n</plist>\n";
    writeFile(bundle + QStringLiteral("/Contents/Info.plist"), plist);
}

void makeBundle(const QString& path, const QString& version, const QString& identifier) {
    writeInfoPlist(path, version, identifier);
    const QString exe = path + QStringLiteral("/Contents/MacOS/quorvix");
    // The script sits in Contents/MacOS, so two folders up is the bundle, logged as an absolute
    // path. The closing "exit 0" matters when QX_TEST_OPENED is unset: the failed test before "&&"
    // would otherwise become the exit status.
    writeFile(exe, "#!/bin/sh\n[ -n \"$QX_TEST_OPENED\" ] && echo \"$(cd \"$(dirname \"$0\")/../..\" && pwd) started\" >> \"$QX_TEST_OPENED\"\nexit 0\n");
    QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                   QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    writeFile(path + QStringLiteral("/Contents/Resources/MenuIcon.png"), QByteArray(3000, 'i'));
    QFile::link(QStringLiteral("MenuIcon.png"), path + QStringLiteral("/Contents/Resources/Icon.png"));
}

// A failed assertion leaves only this function; the caller goes on with the failure recorded.
void writeZip(const QString& path, const QList<ZipEntry>& entries, bool deflate) {
    archive* a = archive_write_new();
    ASSERT_EQ(archive_write_set_format_zip(a), ARCHIVE_OK);
    archive_write_set_options(a, deflate ? "zip:compression=deflate,zip:compression-level=1" : "zip:compression=store");
    ASSERT_EQ(archive_write_open_filename(a, QFile::encodeName(path).constData()), ARCHIVE_OK);
    for (const ZipEntry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.constData());
        archive_entry_set_perm(entry, mode_t(e.mode));
        switch (e.type) {
        case ZipEntry::Type::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            // The header is written before the contents, so the size must already count both the
            // data and the zeros that follow it.
            archive_entry_set_size(entry, e.data.size() + e.zeros);
            break;
        case ZipEntry::Type::Dir:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case ZipEntry::Type::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.data.constData());
            break;
        }
        ASSERT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
        if (e.type == ZipEntry::Type::File && !e.data.isEmpty()) {
            ASSERT_EQ(archive_write_data(a, e.data.constData(), size_t(e.data.size())), e.data.size());
        }
        const QByteArray block(1 << 20, '\0');
        // One block of 1 MiB is written again and again, so 2 GiB takes 2048 writes and no more
        // memory than one. The last write is cut to what is left. The loop does not look at the
        // type, so `zeros` must stay 0 for folders and links.
        for (qint64 left = e.zeros; left > 0; left -= block.size()) {
            const auto n = size_t(qMin<qint64>(left, block.size()));
            ASSERT_EQ(archive_write_data(a, block.constData(), n), la_ssize_t(n));
        }
        archive_entry_free(entry);
    }
    // Closing writes the zip's central directory, without which the archive is incomplete, so its
    // result is checked too.
    ASSERT_EQ(archive_write_close(a), ARCHIVE_OK);
    archive_write_free(a);
}

QList<ZipEntry> entriesOf(const QString& folder, const QByteArray& prefix) {
    QList<ZipEntry> entries;
    entries << ZipEntry{prefix + '/', ZipEntry::Type::Dir, 0755, {}};
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    QStringList paths;
    while (it.hasNext())
        paths << it.next();
    // The iterator promises no order. Sorting puts a folder ahead of what it contains, because its
    // path is a prefix of theirs.
    paths.sort();
    for (const QString& p : paths) {
        struct stat st {};
        ::lstat(QFile::encodeName(p).constData(), &st);
        // The cut keeps the slash: "/b/Quorvix.app/Contents" under "/b/Quorvix.app" leaves
        // "/Contents", which goes straight after the prefix.
        const QByteArray name = prefix + QFile::encodeName(p.mid(folder.size()));
        const int mode = int(st.st_mode & 0777);
        if (S_ISLNK(st.st_mode)) {
            // Kept as written (relative), not resolved.
            char target[4096];
            const ssize_t n = ::readlink(QFile::encodeName(p).constData(), target, sizeof target);
            entries << ZipEntry{name, ZipEntry::Type::Symlink, mode, QByteArray(target, n > 0 ? int(n) : 0)};
        } else if (S_ISDIR(st.st_mode)) {
            entries << ZipEntry{name + '/', ZipEntry::Type::Dir, mode, {}};
        } else {
            entries << ZipEntry{name, ZipEntry::Type::File, mode, readFile(p)};
        }
    }
    return entries;
}

void zipFolder(const QString& zipPath, const QString& folder, const QByteArray& prefix) {
    writeZip(zipPath, entriesOf(folder, prefix));
}

void zipSignedWithZeros(const QString& zipPath, const QString& bundle, qint64 zeros, const Minisign::SecretKey& key) {
    const QString big = bundle + QStringLiteral("/Contents/Resources/big.bin");
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(zeros)); // a hole: signed without using the disk
    }
    // The same 0644 as the entry added below, so the signed file and the unpacked one agree.
    QFile::setPermissions(big, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    QString error;
    ASSERT_TRUE(BundleSignature::sign(bundle, key, &error)) << error.toStdString();
    // Must go before the tree is listed, as entriesOf() would read all the zeros into memory. The
    // bundle on disk stays signed for a file it no longer has; only the archive is complete.
    QFile::remove(big);
    QList<ZipEntry> entries = entriesOf(bundle, "Quorvix.app");
    entries << ZipEntry{"Quorvix.app/Contents/Resources/big.bin", ZipEntry::Type::File, 0644, {}, zeros};
    writeZip(zipPath, entries, true);
}

QMap<QString, QString> snapshot(const QString& root, const QStringList& skip) {
    QMap<QString, QString> out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        const QString rel = p.mid(root.size() + 1);
        bool skipped = false;
        // A skipped path covers itself and what lies below it: "tmp/a" drops "tmp/a/x" but keeps
        // "tmp/ab".
        for (const QString& s : skip)
            skipped = skipped || rel == s || rel.startsWith(s + QLatin1Char('/'));
        if (skipped)
            continue;
        struct stat st {};
        ::lstat(QFile::encodeName(p).constData(), &st);
        // The octal mode comes first, then the kind, as in "755 dir". Setuid, setgid and sticky
        // bits are included, unlike in entriesOf(); times and owners are not recorded.
        QString value = QString::number(st.st_mode & 07777, 8) + QLatin1Char(' ');
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(QFile::encodeName(p).constData(), target, sizeof target);
            value += QStringLiteral("link ") + QString::fromUtf8(target, n > 0 ? int(n) : 0);
        } else if (S_ISDIR(st.st_mode)) {
            value += QStringLiteral("dir");
        } else {
            // A file that can't be hashed keeps its entry with an empty hash, so it does not
            // vanish from the comparison.
            value += QStringLiteral("file ") + QString::fromLatin1(Sha256::ofFile(p).value_or(QByteArray()).toHex());
        }
        out.insert(rel, value);
    }
    return out;
}

} // namespace qx::test
