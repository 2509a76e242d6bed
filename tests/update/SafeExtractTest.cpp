// Unpacking update archives: a real bundle comes out exactly as it went in; hostile archives fail
// and write nothing outside the work folder.
#include "update/SafeExtract.h"

#include "TestEnv.h"
#include "UpdateFixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace qx;
using namespace qx::test;
using Type = ZipEntry::Type;

// Packs a bundle, unpacks it and compares the two trees by their snapshots, which describe an
// entry with its permissions and kind, as in "777 dir".
TEST(SafeExtract, ABundleComesOutAsItWentIn) {
    const QString root = makeTempDir();
    const QString src = root + QStringLiteral("/src/Quorvix.app");
    makeBundle(src, QStringLiteral("1.1"));
    // An owner-only file and, below, an empty folder are details an unpacker could easily lose:
    // default permissions would open the one, and creating folders only for their files would skip
    // the other.
    writeFile(src + QStringLiteral("/Contents/Resources/private"), "p");
    QFile::setPermissions(src + QStringLiteral("/Contents/Resources/private"), QFile::ReadOwner | QFile::WriteOwner);
    QDir().mkpath(src + QStringLiteral("/Contents/Frameworks/Empty"));
    const QString zip = root + QStringLiteral("/Quorvix.zip");
    zipFolder(zip, src, "Quorvix.app");

    const QString work = root + QStringLiteral("/work");
    QDir().mkpath(work);
    QString error;
    ASSERT_TRUE(SafeExtract::unzip(zip, work, &error)) << error.toStdString();
    EXPECT_EQ(snapshot(work + QStringLiteral("/Quorvix.app")), snapshot(src));
    EXPECT_TRUE(QFileInfo(work + QStringLiteral("/Quorvix.app/Contents/MacOS/quorvix")).isExecutable());
    // The link must come out as a link and lead to the unpacked MenuIcon.png, not back to the one
    // in the source folder.
    EXPECT_EQ(QFileInfo(work + QStringLiteral("/Quorvix.app/Contents/Resources/Icon.png")).symLinkTarget(),
              work + QStringLiteral("/Quorvix.app/Contents/Resources/MenuIcon.png"));
}

TEST(SafeExtract, SetIdBitsAreDropped) {
    const QString root = makeTempDir();
    const QString zip = root + QStringLiteral("/a.zip");
    // The leading 1 is the sticky bit and the leading 4 is set-user-ID. Only the lower nine bits
    // may survive: 01777 becomes 777 and 04755 becomes 755.
    writeZip(zip, {{"Quorvix.app/", Type::Dir, 01777, {}}, {"Quorvix.app/tool", Type::File, 04755, "#!/bin/sh\n"}});
    QDir().mkpath(root + QStringLiteral("/work"));
    QString error;
    ASSERT_TRUE(SafeExtract::unzip(zip, root + QStringLiteral("/work"), &error)) << error.toStdString();
    const QMap<QString, QString> s = snapshot(root + QStringLiteral("/work"));
    EXPECT_EQ(s.value(QStringLiteral("Quorvix.app")), QStringLiteral("777 dir"));
    EXPECT_TRUE(s.value(QStringLiteral("Quorvix.app/tool")).startsWith(QStringLiteral("755 file"))) << s.value(QStringLiteral("Quorvix.app/tool")).toStdString();
}

TEST(SafeExtract, AnEntryNamingTheFolderItselfLeavesItAsItWas) {
    // Zip tools that archive "." write a folder entry "./". Its permissions are the archive's to
    // choose, but the work folder is ours and private: another user must never be let into it.
    const QString root = makeTempDir();
    const QString work = root + QStringLiteral("/work");
    const QString zip = root + QStringLiteral("/a.zip");
    // Three spellings of the same thing: without the "." steps no name is left, so the entry means
    // the work folder itself.
    for (const QByteArray& self : {QByteArray("./"), QByteArray("."), QByteArray("./././")}) {
        // Each spelling starts from a fresh folder with owner-only permissions, so one pass can't
        // hide what another did to it.
        QDir(work).removeRecursively();
        QDir().mkpath(work);
        ASSERT_TRUE(QFile::setPermissions(work, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The first entry asks for 0777, yet 700 must remain. The entries after it show that such
        // an archive is still unpacked and not refused.
        writeZip(zip, {{self, Type::Dir, 0777, {}}, {"Quorvix.app/", Type::Dir, 0755, {}}, {"Quorvix.app/x", Type::File, 0644, "x"}});
        QString error;
        EXPECT_TRUE(SafeExtract::unzip(zip, work, &error)) << self.constData() << ": " << error.toStdString();
        EXPECT_EQ(snapshot(root).value(QStringLiteral("work")).toStdString(), "700 dir") << self.constData();
        EXPECT_TRUE(QFileInfo::exists(work + QStringLiteral("/Quorvix.app/x"))) << self.constData();
    }
}

TEST(SafeExtract, HostileArchivesFailAndWriteNothingOutside) {
    const QString root = makeTempDir();
    const QString abs = root + QStringLiteral("/absolute-escape");
    // why is a part of the expected message, so that a case passes only when it is refused for its
    // own reason.
    struct Case {
        const char* name;
        QList<ZipEntry> entries;
        const char* why;
    };
    // The last case needs both links. Read as text, "Quorvix.app/here/../.." ends at the work
    // folder, which is still inside. But "here" is a link to Quorvix.app itself, so following it
    // and then climbing twice ends one level above the work folder. In "write through a link" the
    // link itself stays inside, and it is the file written through it that is refused.
    const QList<Case> cases = {
        {"zip-slip", {{"Quorvix.app/", Type::Dir, 0755, {}}, {"../escaped", Type::File, 0644, "x"}}, "unsafe entry name"},
        {"zip-slip inside a path", {{"Quorvix.app/../../escaped", Type::File, 0644, "x"}}, "unsafe entry name"},
        {"absolute path", {{QFile::encodeName(abs), Type::File, 0644, "x"}}, "unsafe entry name"},
        {"link out", {{"Quorvix.app/up", Type::Symlink, 0777, "../.."}, {"Quorvix.app/up/escaped", Type::File, 0644, "x"}}, "leads out"},
        {"absolute link", {{"Quorvix.app/etc", Type::Symlink, 0777, QFile::encodeName(root)}}, "leads out"},
        {"write through a link", {{"Quorvix.app/here", Type::Symlink, 0777, "."}, {"Quorvix.app/here/x", Type::File, 0644, "x"}}, "cannot be written"},
        {"links that climb out together",
         {{"Quorvix.app/here", Type::Symlink, 0777, "."}, {"Quorvix.app/away", Type::Symlink, 0777, "here/../.."}}, "leads out"},
    };
    for (const Case& c : cases) {
        const QString zip = root + QStringLiteral("/hostile.zip");
        writeZip(zip, c.entries);
        const QString work = root + QStringLiteral("/tmp/work");
        // The work folder lies one level down, so an entry that climbs out of it lands in
        // root/tmp, where the snapshot of root sees it.
        QDir(root + QStringLiteral("/tmp")).removeRecursively();
        QDir().mkpath(work);
        // Taken after the archive is written, so the archive is in both snapshots. The work folder
        // is left out because only what happens outside it is compared here.
        const QMap<QString, QString> before = snapshot(root, {QStringLiteral("tmp/work")});
        QString error;
        EXPECT_FALSE(SafeExtract::unzip(zip, work, &error)) << c.name;
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.why))) << c.name << ": " << error.toStdString();
        EXPECT_EQ(snapshot(root, {QStringLiteral("tmp/work")}), before) << c.name;
    }
}

TEST(SafeExtract, CapsAndNonArchives) {
    const QString root = makeTempDir();
    const QString work = root + QStringLiteral("/work");
    QDir().mkpath(work);
    const QString zip = root + QStringLiteral("/a.zip");
    QString error;

    // Eleven entries are one too many for a limit of 10, and the same archive passes with a limit
    // of 11, so the limit itself is still allowed.
    QList<ZipEntry> many;
    for (int i = 0; i < 11; ++i)
        many << ZipEntry{"Quorvix.app/f" + QByteArray::number(i), Type::File, 0644, "x"};
    writeZip(zip, many);
    EXPECT_FALSE(SafeExtract::unzip(zip, work, &error, {1 << 20, 10}));
    EXPECT_TRUE(error.contains(QStringLiteral("more than 10 entries"))) << error.toStdString();
    EXPECT_TRUE(SafeExtract::unzip(zip, work, &error, {1 << 20, 11})) << error.toStdString();

    // Each file fits under 8000 bytes, but together they hold 10000, so the cap has to count the
    // whole archive and not single files.
    writeZip(zip, {{"Quorvix.app/big", Type::File, 0644, QByteArray(5000, 'b')}, {"Quorvix.app/big2", Type::File, 0644, QByteArray(5000, 'b')}});
    QDir(work).removeRecursively();
    QDir().mkpath(work);
    EXPECT_FALSE(SafeExtract::unzip(zip, work, &error, {8000, 100}));
    EXPECT_TRUE(error.contains(QStringLiteral("more than 8000 bytes"))) << error.toStdString();

    // Text, an empty file and a missing file must all give a plain failure; the wording of the
    // error is left open.
    writeFile(zip, "this is not a zip archive");
    EXPECT_FALSE(SafeExtract::unzip(zip, work, &error));
    writeFile(zip, QByteArray());
    EXPECT_FALSE(SafeExtract::unzip(zip, work, &error));
    EXPECT_FALSE(SafeExtract::unzip(root + QStringLiteral("/missing.zip"), work, &error));
}

TEST(SafeExtract, EntryNamesAndLinkTargets) {
    EXPECT_TRUE(SafeExtract::isSafeEntryName("Quorvix.app/Contents/x"));
    EXPECT_TRUE(SafeExtract::isSafeEntryName("a/./b..c/...")); // dots that are no parent step
    EXPECT_FALSE(SafeExtract::isSafeEntryName(""));
    EXPECT_FALSE(SafeExtract::isSafeEntryName("/etc/passwd"));
    EXPECT_FALSE(SafeExtract::isSafeEntryName(".."));
    // Refused although it would end at "b", inside the folder: a parent step is not accepted
    // anywhere in a name.
    EXPECT_FALSE(SafeExtract::isSafeEntryName("a/../b"));
    // The target is followed from the folder that holds the link: from "a/b", "../c" gives "a/c".
    // From "a", ".." reaches the top folder, which still counts as inside, and "../.." goes one
    // step beyond it.
    EXPECT_TRUE(SafeExtract::linkStaysInside("a/b/link", "../c"));
    EXPECT_TRUE(SafeExtract::linkStaysInside("a/link", ".."));
    EXPECT_FALSE(SafeExtract::linkStaysInside("a/link", "../.."));
    EXPECT_FALSE(SafeExtract::linkStaysInside("link", "/abs"));
    EXPECT_FALSE(SafeExtract::linkStaysInside("link", ""));
    // Going down first doesn't help: from "a" into "a/b", then three steps up pass the top folder
    // before "x" is reached.
    EXPECT_FALSE(SafeExtract::linkStaysInside("a/link", "b/../../../x"));
}
