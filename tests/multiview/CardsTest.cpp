// The capture and server on the DeckLink wrappers over the virtual driver.
#include "CommaLocale.h"
#include "MvTestSupport.h"
#include "TestEnv.h"

#include "decklink/sim/SimDriver.h"
#include "multiview/Json.h"
#include "multiview/MultiviewCapture.h"
#include "multiview/MultiviewServer.h"
#include "multiview/Protocol.h"

#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <QThread>

using namespace std::chrono_literals;
using qx::MultiviewCapture;
using qx::test::spin;
using qx::test::waitUntil;

namespace {

QByteArray fixture(const char* name) { return (qx::test::sourceDir() + "/tests/multiview/fixtures/" + name).toUtf8(); }

std::pair<int, int> jpegSize(const QByteArray& jpeg) {
    tjhandle h = tjInitDecompress();
    int w = 0, ht = 0, sub = 0, cs = 0;
    tjDecompressHeader3(h, reinterpret_cast<const unsigned char*>(jpeg.constData()), (unsigned long)jpeg.size(), &w, &ht,
                        &sub, &cs);
    tjDestroy(h);
    return {w, ht};
}

TEST(Cards, DevicesAreTheCardsThatTakeVideoInAtTheirDriverPosition) {
    qputenv("QX_DECKLINK_SIM", fixture("one-recorder.json"));
    MultiviewCapture& cap = MultiviewCapture::shared();
    const QVariantList expected{QVariantMap{{"name", "Recorder"}, {"model", "DeckLink Mini Recorder 4K"}, {"index", qint64(1)}}};
    EXPECT_EQ(cap.devices(), expected);
    EXPECT_EQ(cap.cards().driverVersion(), QString("12.9 (test)"));
    qunsetenv("QX_DECKLINK_SIM");
    EXPECT_TRUE(cap.devices().isEmpty());
    EXPECT_EQ(cap.cards().driverVersion(), std::nullopt);
}

TEST(Cards, ACardThatAppearsLaterStartsWithoutANewJoin) {
    qunsetenv("QX_DECKLINK_SIM"); // no driver yet
    MultiviewCapture& cap = MultiviewCapture::shared();
    cap.join("Recorder", 640, 360, 15, 0.6);
    QVariantMap s = cap.status();
    EXPECT_EQ(s.value("error").toString(), "Blackmagic Desktop Video isn't installed on this computer.");
    EXPECT_FALSE(s.value("on").toBool());

    qputenv("QX_DECKLINK_SIM", fixture("one-recorder.json")); // the driver and its card appear
    ASSERT_TRUE(waitUntil([&] { return cap.frame().jpeg.has_value(); }, 8s));
    EXPECT_EQ(jpegSize(*cap.frame().jpeg), std::make_pair(640, 360));
    s = cap.status();
    EXPECT_TRUE(s.value("on").toBool());
    EXPECT_TRUE(s.value("signal").toBool());
    EXPECT_FALSE(s.contains("error"));
    EXPECT_EQ(s.value("format").toString(), "1920x1080 59.94");
    EXPECT_GT(s.value("framesOut").toULongLong(), 0u);
    // The first frame passes the rate limit by itself; the next few arrive faster than 15 a second.
    EXPECT_TRUE(waitUntil(
        [&] {
            const QVariantMap now = cap.status();
            return now.value("framesIn").toULongLong() > now.value("framesOut").toULongLong();
        },
        2s))
        << "rate limited to 15 of 59.94";
}

// What /status sends: a user's decimal-comma locale must not reach the numbers in it.
TEST(Cards, StatusOfACardKeepsTheDecimalDotUnderACommaLocale) {
    qx::test::CommaLocale comma;
    ASSERT_TRUE(comma.active()) << comma.error();
    qputenv("QX_DECKLINK_SIM", fixture("one-recorder.json"));
    MultiviewCapture& cap = MultiviewCapture::shared();
    cap.join("Recorder", 320, 180, 15, 0.6);
    ASSERT_TRUE(waitUntil([&] { return !cap.status().value("format").toString().isEmpty(); }, 8s));
    QVariantMap s = cap.status();
    s.insert("ratio", 0.5); // a fraction, as JSON writes it
    bool ok = false;
    const QByteArray body = qx::mv::toCompactJson(s, &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(body.contains("\"format\":\"1920x1080 59.94\"")) << body.constData();
    EXPECT_TRUE(body.contains("\"ratio\":0.5")) << body.constData();
    cap.leave();
    qunsetenv("QX_DECKLINK_SIM");
}

// A card unplugged while viewers watch it: the stream says so and the card is opened again every
// retry period until it is back, then the pictures go on.
TEST(Cards, ACardRemovedWhileStreamingIsReportedRetriedAndPicksUpWhenBack) {
    qputenv("QX_DECKLINK_SIM", fixture("one-recorder.json"));
    struct PlugBackIn {
        ~PlugBackIn() {
            qx::decklink::sim::bringBack("Recorder"); // for the tests after this one, whatever happens
            qunsetenv("QX_DECKLINK_SIM");
        }
    } plugBackIn;
    MultiviewCapture::Timings timings;
    timings.retryMs = 300;
    MultiviewCapture& cap = MultiviewCapture::create(qx::mv::deckLinkCards(), timings);
    cap.join("Recorder", 320, 180, 15, 0.6);
    ASSERT_TRUE(waitUntil([&] { return cap.frame().seq >= 2; }, 8s));
    ASSERT_TRUE(cap.status().value("on").toBool());

    ASSERT_TRUE(qx::decklink::sim::takeAway("Recorder"));
    ASSERT_TRUE(waitUntil([&] { return !cap.status().value("on").toBool(); }, 5s));
    QVariantMap s = cap.status();
    EXPECT_EQ(s.value("error").toString(), "Recorder isn't on this computer.");
    EXPECT_FALSE(s.value("signal").toBool());
    EXPECT_FALSE(s.contains("format"));
    spin(1000ms); // several retries, each finding no card
    s = cap.status();
    EXPECT_FALSE(s.value("on").toBool());
    EXPECT_EQ(s.value("error").toString(), "Recorder isn't on this computer.");
    const quint64 seqWhileAway = cap.frame().seq;

    ASSERT_TRUE(qx::decklink::sim::bringBack("Recorder"));
    ASSERT_TRUE(waitUntil([&] { return cap.frame().seq > seqWhileAway + 1; }, 8s));
    s = cap.status();
    EXPECT_TRUE(s.value("on").toBool());
    EXPECT_TRUE(s.value("signal").toBool());
    EXPECT_FALSE(s.contains("error"));
    cap.leave();
}

// A viewer of a virtual card must be able to tell a live stream from a frozen one.
TEST(Cards, ConsecutiveFramesOfAVirtualCardsStreamDiffer) {
    qputenv("QX_DECKLINK_SIM", fixture("one-recorder.json"));
    qx::MultiviewServer& server = qx::MultiviewServer::create(MultiviewCapture::shared(), qx::mvtest::freePort());
    server.start();
    qx::mvtest::Client viewer(server.port());
    ASSERT_TRUE(viewer.send("GET /mv.mjpg?device=Recorder&w=640&h=360&fps=30 HTTP/1.1\r\n\r\n"));
    const qsizetype header = qx::mv::streamHeader().size();
    std::vector<QByteArray> parts;
    for (int i = 0; i < 300 && parts.size() < 12; ++i) {
        viewer.readAtLeast(viewer.buffer().size() + 1, 20ms);
        qsizetype used = 0;
        bool bad = false;
        if (viewer.buffer().size() > header)
            parts = qx::mvtest::splitParts(viewer.buffer().mid(header), &used, &bad);
        ASSERT_FALSE(bad);
    }
    ASSERT_GE(parts.size(), 12u);
    for (size_t i = 1; i < parts.size(); ++i) {
        EXPECT_EQ(jpegSize(parts[i]), std::make_pair(640, 360));
        EXPECT_TRUE(parts[i] != parts[i - 1]) << "frames " << i - 1 << " and " << i << " are alike";
    }
}

// The card's signal runs on between captures, so a capture opened again (a viewer after the
// last one left, a snapshot taken later) does not start from the very picture the last one did.
TEST(Cards, ACaptureOpenedAgainDoesNotStartFromThePictureTheLastOneStartedFrom) {
    qputenv("QX_DECKLINK_SIM", fixture("losing-signal.json")); // frames only when stepped
    MultiviewCapture& cap = MultiviewCapture::shared();
    std::vector<QByteArray> firsts;
    for (int open = 0; open < 2; ++open) {
        if (open > 0)
            cap.join("Recorder", 640, 480, 30, 0.6); // other settings: the capture closes the card
        cap.join("Recorder", 640, 360, 30, 0.6);     // and opens it again with these
        const quint64 before = cap.frame().seq;
        ASSERT_TRUE(qx::decklink::sim::step("Recorder", 1));
        ASSERT_TRUE(waitUntil([&] { return cap.frame().seq == before + 1; }, 2s));
        firsts.push_back(*cap.frame().jpeg);
    }
    EXPECT_TRUE(firsts[0] != firsts[1]);
}

TEST(Cards, SignalLossKeepsTheLastPictureUntilFramesResume) {
    qputenv("QX_DECKLINK_SIM", fixture("losing-signal.json"));
    MultiviewCapture& cap = MultiviewCapture::shared();
    cap.join("Recorder", 320, 180, 30, 0.6);
    auto step = [] {
        QThread::msleep(40); // beyond the input's minimum gap at 30 frames per second
        return qx::decklink::sim::step("Recorder", 1);
    };
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(step());
    ASSERT_TRUE(waitUntil([&] { return cap.frame().seq == 3; }, 2s));
    const QByteArray last = *cap.frame().jpeg;
    ASSERT_TRUE(step()); // the signal goes
    ASSERT_TRUE(waitUntil([&] { return !cap.status().value("signal").toBool(); }, 2s));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(step());
    spin(100ms);
    EXPECT_EQ(cap.frame().seq, 3u);
    EXPECT_EQ(*cap.frame().jpeg, last);
    EXPECT_FALSE(cap.status().value("signal").toBool());
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(step()); // and comes back
    ASSERT_TRUE(waitUntil([&] { return cap.status().value("signal").toBool(); }, 2s));
    EXPECT_GT(cap.frame().seq, 3u);
}

} // namespace
