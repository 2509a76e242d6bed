// The helper log: line format, no-create appends, rotation and reading back the last line.
#include "helper/HelperLog.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTimeZone>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

using namespace qx;

namespace {

// Replaces the whole content and returns the path, so a call can be nested in the argument of the
// function under test. The bytes are flushed when the local QFile is destroyed on return. A failed
// open is recorded but does not end the test, since gtest's ASSERT macros need a void function.
QString writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    return path;
}

using qx::test::readFile;

} // namespace

TEST(HelperLog, SupervisorLineIsLocalTimeSpaceTextNewline) {
    // A QDateTime built without a zone is local time, so the expected hour equals the one given
    // here on any machine.
    const QDateTime evening(QDate(2026, 3, 1), QTime(21, 5, 3));
    EXPECT_EQ(HelperLog::supervisorLine("Helper stopped; Quorvix restarts it in 5 s", evening),
              "21:05:03 Helper stopped; Quorvix restarts it in 5 s\n");
    // Single digits are padded, 7:00:09 giving 07:00:09, and the non-ASCII text must come out as
    // UTF-8 bytes.
    const QDateTime morning(QDate(2026, 3, 1), QTime(7, 0, 9));
    EXPECT_EQ(HelperLog::supervisorLine(QString::fromUtf8("café"), morning),
              QString::fromUtf8("07:00:09 café\n").toUtf8());
}

TEST(HelperLog, UpdateLineInUtc) {
    // Whatever the local zone, the time is written in UTC with a Z.
    const QDateTime t(QDate(2026, 3, 1), QTime(19, 4, 5, 678), QTimeZone(3600));
    // 19:04:05.678 at one hour east of UTC becomes 18:04:05Z. The 678 ms are cut off, not rounded,
    // or the seconds would read 06.
    EXPECT_EQ(HelperLog::updateLine(QStringLiteral("Update to 1.1 skipped: couldn't unzip"), t),
              "[2026-03-01T18:04:05Z] [app] Update to 1.1 skipped: couldn't unzip\n");
}

TEST(HelperLog, AppendNeverCreatesTheFile) {
    const QString dir = test::makeTempDir();
    const QString log = dir + "/helper.log";
    // A missing log makes append report false and drop the text; callers have to expect that loss.
    EXPECT_FALSE(HelperLog::append(log, "lost\n"));
    EXPECT_FALSE(QFile::exists(log));

    // Once the file exists, each append must land after what is already there, in call order.
    writeFile(log, "helper output\n");
    EXPECT_TRUE(HelperLog::append(log, "one\n"));
    EXPECT_TRUE(HelperLog::append(log, "two\n"));
    EXPECT_EQ(readFile(log), "helper output\none\ntwo\n");
}

TEST(HelperLog, RotatesOnlyPastFiveMillionBytes) {
    const QString dir = test::makeTempDir();
    const QString log = dir + "/helper.log";
    const QString old = dir + "/helper.old.log";

    // Exactly 5,000,000 bytes is still within the limit, so neither the log nor the older
    // generation may change.
    writeFile(log, QByteArray(5'000'000, 'a'));
    writeFile(old, "previous generation\n");
    HelperLog::rotate(log, old);
    EXPECT_EQ(QFileInfo(log).size(), 5'000'000);
    EXPECT_EQ(readFile(old), "previous generation\n");

    // One byte more tips it over. The different fill byte lets the check on the old file tell this
    // content from the earlier one.
    writeFile(log, QByteArray(5'000'001, 'b'));
    HelperLog::rotate(log, old);
    EXPECT_FALSE(QFile::exists(log)); // the next spawn creates a fresh one
    EXPECT_EQ(QFileInfo(old).size(), 5'000'001);
    EXPECT_EQ(readFile(old).left(1), "b");

    // The log was moved away by the previous call, so a second rotation must not overwrite or
    // remove the old generation.
    HelperLog::rotate(log, old); // no log: nothing happens
    EXPECT_EQ(QFileInfo(old).size(), 5'000'001);
}

TEST(HelperLog, RotationInPlaceKeepsAWritersAppendDescriptorWorking) {
    const QString dir = test::makeTempDir();
    const QString log = dir + "/helper.log";
    const QString old = dir + "/helper.old.log";
    writeFile(old, "previous generation\n");
    writeFile(log, QByteArray(5'000'000, 'a'));
    // The helper's descriptor, as the supervisor hands it over: write-only, append mode.
    const int fd = ::open(QFile::encodeName(log).constData(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);

    // The return value says whether a rotation took place; the limit is the same inclusive
    // 5,000,000 bytes.
    EXPECT_FALSE(HelperLog::rotateInPlace(log, old)); // at the limit: nothing happens
    EXPECT_EQ(readFile(old), "previous generation\n");

    // Two bytes through the descriptor bring the log to 5,000,002, just past the limit.
    ASSERT_EQ(::write(fd, "b\n", 2), 2);
    EXPECT_TRUE(HelperLog::rotateInPlace(log, old));
    EXPECT_EQ(QFileInfo(old).size(), 5'000'002);
    // The tail includes the bytes written through the descriptor, so the old file holds the log's
    // full content up to the rotation.
    EXPECT_TRUE(readFile(old).endsWith("aab\n"));
    // The log is emptied but stays at its path. If it were renamed instead, the open descriptor
    // would follow the renamed file and later output would end up in the old log.
    EXPECT_EQ(QFileInfo(log).size(), 0);
    // No file with the .part suffix may be left beside the old log after a successful rotation.
    EXPECT_FALSE(QFile::exists(old + ".part"));

    // O_APPEND moves each write to the current end of file, now 0. Without it this write would go
    // to offset 5,000,002 and leave a hole of zeros before the text.
    ASSERT_EQ(::write(fd, "after\n", 6), 6);
    ::close(fd);
    EXPECT_EQ(readFile(log), "after\n");
    // A missing log yields false and must leave the old generation as it was.
    EXPECT_FALSE(HelperLog::rotateInPlace(dir + "/missing.log", old));
    EXPECT_EQ(QFileInfo(old).size(), 5'000'002);
}

TEST(HelperLog, LastLine) {
    const QByteArray longLine(5000, 'z');
    // The invalid bytes and the first newline lie more than 6000 bytes before the end, outside the
    // 4096-byte window, so they cannot affect the result.
    const QByteArray invalidHead = QByteArray("\xff\xfe broken\n") + QByteArray(6000, 'p') + "\n";
    // A log whose last 4096 bytes begin in the middle of a two-byte character ("é" = C3 A9).
    QByteArray splitChar = QByteArray(100, 'x') + "\xc3\xa9" + QByteArray(4095, 'y');
    // The window explains the long cases: 5000 z's without a newline give only the last 4096, and
    // splitChar has 4197 bytes, so its window starts at offset 101, on A9. That stray byte is
    // skipped rather than shown as a replacement character, leaving 4095 y's.
    const struct {
        const char* name;
        QByteArray content;
        QString expected;
    } cases[] = {
        {"plain", "first\nsecond\nlast one\n", "last one"},
        {"trailing blank and space-only lines", "first\nthe end  \n\n   \n\t \n\n", "the end"},
        {"trimmed of tabs and spaces", "a\n\t  indented\t \n", "indented"},
        {"CRLF reads like LF", "first\r\nsecond\r\n", "second"},
        {"other newline characters",
         "a\xe2\x80\xa8"
         "b\xc2\x85"
         "c\x0b",
         "c"},
        {"no newline at end", "a\nb", "b"},
        {"empty", "", ""},
        {"only blanks", "\n \n\t\n", ""},
        {"cut-off long last line", longLine, QString(4096, 'z')},
        {"only the tail is read", invalidHead + "done\n", "done"},
        // French text whose first character in the window is cut: the cut rest is skipped.
        {"tail begins inside a multibyte character", splitChar, QString(4095, 'y')},
        {"tail begins inside a character, last line short", QByteArray(10, 'x') + "\xe2\x82\xac" + QByteArray(4094, 'w') + "\nfin\n", "fin"},
        {"invalid bytes read as replacement characters", "ok\nbad \xff\xfe end\n",
         QString::fromUtf8("bad \xef\xbf\xbd\xef\xbf\xbd end")},
        {"only an invalid byte", "ok\n\xff\n", QString(QChar::ReplacementCharacter)},
        {"tail ends inside a multibyte character (still being written)", "done\nhalf \xc3", "half"},
        {"multibyte text", "\xc3\xa9t\xc3\xa9\n", QString::fromUtf8("été")},
    };
    const QString dir = test::makeTempDir();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case reuses one path; truncation on writing keeps a longer earlier case from
        // leaking into a shorter one.
        EXPECT_EQ(HelperLog::lastLine(writeFile(dir + "/helper.log", c.content)), c.expected);
    }
    // A missing file reads the same as an empty one, so callers cannot tell the two apart by this
    // result.
    EXPECT_EQ(HelperLog::lastLine(dir + "/missing.log"), "");
}
