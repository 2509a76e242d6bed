// The SDI sinks: the pretend sink's file (when, where, never through a planted link) and the
// DeckLink sink's forwarding to a virtual card.
#include "SimFixture.h"
#include "ColourWindow.h"
#include "TestEnv.h"

#include "decklink/sim/SimDriver.h"
#include "sdi/DeckLinkSink.h"
#include "sdi/PretendSink.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <sys/stat.h>

#include <vector>

using namespace std::chrono_literals;
using qx::PretendSink;
using qx::QXPixelBuffer;
using Clock = std::chrono::steady_clock;

namespace {

// A solid-colour BGRA picture that owns its bytes. buffer() passes a pointer into that vector, so
// the Picture has to stay alive until send() has returned.
struct Picture {
    std::int32_t w, h;
    std::vector<std::uint8_t> bytes;
    // Members are initialised in the order they are declared, so w and h are set before bytes
    // takes its size from them. The cast comes first so that the product is computed in size_t:
    // 1920 x 1080 x 4 gives 8,294,400 bytes.
    Picture(std::int32_t width, std::int32_t height, QColor c) : w(width), h(height), bytes(std::size_t(w) * h * 4) {
        for (std::size_t i = 0; i < bytes.size(); i += 4) {
            // Blue goes first in memory and alpha last, so Qt::red is stored as 0, 0, 255, 255.
            bytes[i] = std::uint8_t(c.blue());
            bytes[i + 1] = std::uint8_t(c.green());
            bytes[i + 2] = std::uint8_t(c.red());
            bytes[i + 3] = 255;
        }
    }
    // The rows have no padding: a picture 1280 wide has 5120 bytes to a row.
    QXPixelBuffer buffer() const { return {bytes.data(), w, h, std::size_t(w) * 4, qx::kQXPixelFormat32BGRA}; }
};

// The file's identity: a new file is renamed over the target on every write.
ino_t inode(const QString& path) {
    // lstat does not follow a link, so a link at the path gives its own inode and not its
    // target's. A missing file gives 0.
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Lists the whole tree as relative paths. Hidden and System are needed to see dot files and
// dangling links as well, and the sort is needed because the iterator promises no order.
QStringList everything(const QString& dir) {
    QStringList list;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        list << QDir(dir).relativeFilePath(it.next());
    list.sort();
    return list;
}

} // namespace

// The key is percent-encoded into one file name. Dots stay as they are in "stage_2-b.x" and in
// "../x", whose slash is encoded, but a key that is just "." or ".." has its dots encoded too.
TEST(PretendSink, FileNamesKeepEveryKeyInsideTheFolder) {
    struct Case {
        QString key;
        QString file;
    };
    const Case cases[] = {
        {QStringLiteral("proj"), QStringLiteral("qx-sdi-proj.jpg")},
        {QStringLiteral("stage_2-b.x"), QStringLiteral("qx-sdi-stage_2-b.x.jpg")},
        {QStringLiteral("../x"), QStringLiteral("qx-sdi-..%2Fx.jpg")},
        {QStringLiteral("a/b"), QStringLiteral("qx-sdi-a%2Fb.jpg")},
        {QStringLiteral(".."), QStringLiteral("qx-sdi-%2E%2E.jpg")},
        {QStringLiteral("."), QStringLiteral("qx-sdi-%2E.jpg")},
        {QStringLiteral("%2F"), QStringLiteral("qx-sdi-%252F.jpg")}, // an encoded key stays apart from "/"
        {QStringLiteral("a b\n"), QStringLiteral("qx-sdi-a%20b%0A.jpg")},
        {QString::fromUtf8("\xC3\xA9"), QStringLiteral("qx-sdi-%C3%A9.jpg")},
        {QString(), QStringLiteral("qx-sdi-.jpg")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PretendSink::fileName(c.key), c.file) << c.key.toStdString();
}

TEST(PretendSink, WritesTheFirstFrameAndThenAtMostOnceASecond) {
    const QString dir = qx::test::makeTempDir();
    Clock::time_point now = Clock::now();
    // The sink reads the time through this lambda, which holds now by reference, so setting now
    // moves the sink's clock without any sleeping.
    PretendSink sink(QStringLiteral("Pretend SDI 1"), QStringLiteral("proj"), dir, [&] { return now; });
    EXPECT_EQ(sink.path(), dir + QStringLiteral("/qx-sdi-proj.jpg"));
    EXPECT_EQ(sink.width(), 1920);
    EXPECT_EQ(sink.height(), 1080);

    const Picture red(1920, 1080, Qt::red);
    struct Step {
        std::chrono::milliseconds at;
        bool written;
    };
    // The second runs from the last write, not from the first frame: 1200 ms is written because
    // 1200 ms have passed since frame 0, while 2000 ms is skipped because the last write was only
    // 800 ms earlier.
    const Step steps[] = {{0ms, true}, {500ms, false}, {1200ms, true}, {2000ms, false}};
    const Clock::time_point start = now;
    // Zero is what inode() gives for no file, so the first write counts as a change.
    ino_t last = 0;
    for (const Step& s : steps) {
        now = start + s.at;
        sink.send(red.buffer());
        const ino_t current = inode(sink.path());
        ASSERT_NE(current, 0u) << s.at.count();
        // The new file is made while the old one still exists, so the two cannot have the same
        // inode number, and an equal number means that nothing was written.
        EXPECT_EQ(current != last, s.written) << "frame at " << s.at.count() << " ms";
        last = current;
    }
    // Frames that were not written to disk are counted too: four sent, two written.
    EXPECT_EQ(sink.framesSent(), 4u);
    EXPECT_FALSE(sink.lastError());
    // Only the picture is left in the folder: no temporary file stays behind.
    EXPECT_EQ(everything(dir), QStringList{QStringLiteral("qx-sdi-proj.jpg")});

    const QImage written(sink.path());
    ASSERT_FALSE(written.isNull());
    EXPECT_EQ(written.size(), QSize(1920, 1080));
    // JPEG is lossy, so the colour is compared with a tolerance.
    EXPECT_TRUE(qx::test::closeTo(written.pixelColor(960, 540), Qt::red)) << written.pixelColor(960, 540).name().toStdString();
}

TEST(PretendSink, StopChangesNothing) {
    const QString dir = qx::test::makeTempDir();
    Clock::time_point now = Clock::now();
    PretendSink sink(QStringLiteral("Pretend SDI 2"), QStringLiteral("k"), dir, [&] { return now; });
    const Picture blue(1280, 720, Qt::blue); // a sink takes what it is given; 1920x1080 is only its wish
    sink.send(blue.buffer());
    sink.stop();
    // More than a second after the first frame, so the rate limit does not hold the second one
    // back.
    now += 1500ms;
    sink.send(blue.buffer());
    EXPECT_EQ(sink.framesSent(), 2u);
    EXPECT_EQ(QImage(sink.path()).size(), QSize(1280, 720));
}

TEST(PretendSink, HostileKeysNeverWriteOutsideTheFolderOrThroughALink) {
    const QString root = qx::test::makeTempDir();
    const QString folder = root + QStringLiteral("/pictures");
    ASSERT_TRUE(QDir().mkpath(folder));
    qx::test::writeFile(root + QStringLiteral("/victim"), "keep");
    qx::test::writeFile(root + QStringLiteral("/x"), "keep x");
    // Planted by someone else at the name the sink writes to: one link to a file of the user's,
    // one to a name that does not exist yet.
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/victim"), folder + QStringLiteral("/qx-sdi-planted.jpg")));
    // Writing through this link would create the file "created" in root, which is checked for
    // after the loop.
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/created"), folder + QStringLiteral("/qx-sdi-dangling.jpg")));

    const Picture green(640, 360, Qt::green);
    const QString keys[] = {QStringLiteral("../x"),    QStringLiteral("a/b"),     QStringLiteral(".."),
                            QStringLiteral("../../x"), QStringLiteral("planted"), QStringLiteral("dangling")};
    for (const QString& key : keys) {
        // A new sink for each key, so its frame is a first frame and is written at once, whatever
        // the time since the previous key.
        PretendSink sink(QStringLiteral("Pretend SDI 1"), key, folder);
        sink.send(green.buffer());
        const QFileInfo written(sink.path());
        EXPECT_EQ(written.absolutePath(), folder) << key.toStdString();
        // isFile() follows links and would be true for a link to a regular file, so isSymLink()
        // has to be asked as well.
        EXPECT_TRUE(written.isFile() && !written.isSymLink()) << key.toStdString();
        EXPECT_FALSE(QImage(sink.path()).isNull()) << key.toStdString();
    }
    EXPECT_EQ(qx::test::readFile(root + QStringLiteral("/victim")), QByteArray("keep"));
    EXPECT_EQ(qx::test::readFile(root + QStringLiteral("/x")), QByteArray("keep x"));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/created")));
    const QStringList expected = {
        QStringLiteral("pictures"),
        QStringLiteral("pictures/qx-sdi-%2E%2E.jpg"),
        QStringLiteral("pictures/qx-sdi-..%2F..%2Fx.jpg"),
        QStringLiteral("pictures/qx-sdi-..%2Fx.jpg"),
        QStringLiteral("pictures/qx-sdi-a%2Fb.jpg"),
        QStringLiteral("pictures/qx-sdi-dangling.jpg"),
        QStringLiteral("pictures/qx-sdi-planted.jpg"),
        QStringLiteral("victim"),
        QStringLiteral("x"),
    };
    // Comparing the whole tree also catches a stray temporary file or a picture written beside the
    // folder.
    EXPECT_EQ(everything(root), expected);
}

// The folder does not exist and the sink does not create it. The frame still counts as sent and
// lastError() stays empty, so a caller cannot learn of the failure from the sink.
TEST(PretendSink, AFailedWriteIsNotReported) {
    Clock::time_point now = Clock::now();
    PretendSink sink(QStringLiteral("Pretend SDI 1"), QStringLiteral("k"),
                     qx::test::makeTempDir() + QStringLiteral("/missing"), [&] { return now; });
    // The temporary Picture lives until the end of this statement, so its bytes are still there
    // while send() reads them.
    sink.send(Picture(64, 36, Qt::white).buffer());
    EXPECT_EQ(sink.framesSent(), 1u);
    EXPECT_FALSE(sink.lastError());
    EXPECT_FALSE(QFileInfo::exists(sink.path()));
}

TEST(DeckLinkSink, ForwardsToTheCardOutput) {
    qx::test::useVirtualCards(R"({"cards": [{"name": "Out", "model": "M", "output": {"pace": false}}]})");
    std::string error;
    // The mode decides the sink's size: 720p5994 gives the 1280 x 720 expected below.
    auto out = qx::QXDeckLinkOutput::initWithName("Out", -1, "720p5994", &error);
    ASSERT_TRUE(out) << error;
    qx::DeckLinkSink sink(out);
    EXPECT_EQ(sink.name(), QStringLiteral("Out"));
    EXPECT_EQ(sink.width(), 1280);
    EXPECT_EQ(sink.height(), 720);
    EXPECT_EQ(sink.framesSent(), 1u); // the black frame shown at opening

    const Picture magenta(1280, 720, Qt::magenta);
    sink.send(magenta.buffer());
    EXPECT_EQ(sink.framesSent(), 2u);
    EXPECT_FALSE(sink.lastError());
    auto shown = qx::decklink::sim::outputSnapshot("Out");
    ASSERT_TRUE(shown && shown->lastFrame.size() >= 4);
    EXPECT_EQ(shown->lastFrame[2], 255); // red byte of the first BGRA pixel
    EXPECT_EQ(shown->lastFrame[1], 0);

    QXPixelBuffer wrong = magenta.buffer();
    wrong.pixelFormat = 0x41524742; // not BGRA
    // A wrong format does not throw; it is reported through lastError().
    sink.send(wrong);
    EXPECT_EQ(sink.lastError(), QStringLiteral("Unexpected picture format."));

    sink.stop();
    // The test still holds out, so the output was disabled by stop() and not by the card object
    // being destroyed.
    EXPECT_FALSE(qx::decklink::sim::outputSnapshot("Out")->enabled);
}
