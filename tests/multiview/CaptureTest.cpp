// The shared capture: joins, restarts, the delayed stop, retries, signal loss, the status object,
// device records and the test source.
#include "MvTestSupport.h"
#include "TestEnv.h"

#include "multiview/MultiviewCapture.h"
#include "multiview/TestPicture.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <QElapsedTimer>
#include <QSize>

#include <array>
#include <cmath>

#include <limits>

using namespace std::chrono_literals;
using qx::MultiviewCapture;
using qx::mvtest::FakeCards;
using qx::test::spin;
using qx::test::waitUntil;

namespace {

// The first two values, in milliseconds, set the delayed stop after the last leave; the third is
// the retry interval. Tests that wait for a stop use these short ones, since the default wait is
// over 15 seconds.
MultiviewCapture::Timings shortTimings() { return {600, 650, 300}; }

bool hasFrame(const MultiviewCapture& c) { return c.frame().jpeg.has_value(); }

// The number of opens is checked straight after the joins, without waiting, so join must have
// tried the device by the time it returns.
TEST(Capture, TwoJoinsWithTheSameSettingsShareOneSource) {
    FakeCards& cards = qx::mvtest::newFakeCards();
    auto& cap = MultiviewCapture::create(cards, {});
    cap.join("Card", 1280, 720, 20, 0.6);
    cap.join("Card", 1280, 720, 20, 0.6);
    ASSERT_EQ(cards.opens().size(), 1u);
    const QVariantMap s = cap.status();
    EXPECT_EQ(s.value("viewers").toInt(), 2);
    EXPECT_TRUE(s.value("on").toBool());
    EXPECT_EQ(s.value("device").toString(), "Card");
    EXPECT_TRUE(waitUntil([&] { return hasFrame(cap); }, 2s));
}

TEST(Capture, OtherSettingsRestartTheSourceForEveryone) {
    struct Change {
        QString device;
        qint32 w, h;
        double fps, q;
    };
    // Each row differs from the first join in exactly one of the five settings, so a restart check
    // that forgot a setting would fail in that setting's row.
    const Change changes[] = {{"Other", 1280, 720, 20, 0.6}, {"Card", 640, 720, 20, 0.6}, {"Card", 1280, 360, 20, 0.6},
                              {"Card", 1280, 720, 25, 0.6}, {"Card", 1280, 720, 20, 0.7}};
    for (const Change& c : changes) {
        FakeCards& cards = qx::mvtest::newFakeCards();
        // With automatic frames off, only pushed pictures arrive. Otherwise the restarted source
        // could deliver a picture before the check that the old one was dropped.
        cards.setAutoFrames(false);
        auto& cap = MultiviewCapture::create(cards, {});
        cap.join("Card", 1280, 720, 20, 0.6);
        cards.current()->push(QByteArray("old"));
        ASSERT_TRUE(waitUntil([&] { return hasFrame(cap); }, 2s));
        cap.join(c.device, c.w, c.h, c.fps, c.q);
        const auto opens = cards.opens();
        ASSERT_EQ(opens.size(), 2u) << c.device.toStdString() << c.w << c.h << c.fps << c.q;
        EXPECT_EQ(opens[1].name, c.device);
        EXPECT_EQ(opens[1].w, c.w);
        EXPECT_EQ(opens[1].h, c.h);
        EXPECT_EQ(opens[1].fps, c.fps);
        EXPECT_EQ(opens[1].quality, c.q);
        EXPECT_EQ(cards.stops(), 1);
        EXPECT_FALSE(hasFrame(cap)) << "the old settings' picture is dropped at the restart";
        // The first viewer stays counted through the restart, although it asked for other
        // settings.
        EXPECT_EQ(cap.status().value("viewers").toInt(), 2);
        EXPECT_EQ(cap.status().value("device").toString(), c.device);
    }
}

TEST(Capture, SeqKeepsCountingAcrossRestartsAndLateFramesOfAStoppedSourceAreDropped) {
    FakeCards& cards = qx::mvtest::newFakeCards();
    cards.setAutoFrames(false);
    auto& cap = MultiviewCapture::create(cards, {});
    cap.join("Card", 1280, 720, 20, 0.6);
    FakeCards::Input* first = cards.current();
    first->push(QByteArray("a"));
    first->push(QByteArray("b"));
    ASSERT_TRUE(waitUntil([&] { return cap.frame().seq == 2; }, 2s));
    // The callback is copied before the restart so that it can still be called afterwards, like a
    // driver that delivers one more frame after its input was stopped.
    const qx::mv::FrameCallback late = first->callback;

    cap.join("Card", 640, 360, 20, 0.6); // restart
    late(QByteArray("late frame of the old source"));
    const auto f = cap.frame(); // runs after the late post on the capture's queue
    // Pictures a and b made the count 2. The restart clears the picture but not the count, and the
    // late frame adds nothing, so c below becomes number 3, not 1 or 4.
    EXPECT_EQ(f.seq, 2u);
    EXPECT_FALSE(f.jpeg.has_value());

    cards.current()->push(QByteArray("c"));
    ASSERT_TRUE(waitUntil([&] { return cap.frame().seq == 3; }, 2s));
    EXPECT_EQ(*cap.frame().jpeg, "c");
    EXPECT_EQ(cap.newestSeq(), 3u);
}

TEST(Capture, SignalLossKeepsTheLastFrameAndFramesResume) {
    FakeCards& cards = qx::mvtest::newFakeCards();
    cards.setAutoFrames(false);
    auto& cap = MultiviewCapture::create(cards, {});
    cap.join("Card", 1280, 720, 20, 0.6);
    EXPECT_FALSE(cap.status().value("signal").toBool());
    cards.current()->push(QByteArray("picture"));
    ASSERT_TRUE(waitUntil([&] { return cap.status().value("signal").toBool(); }, 2s));
    // An empty frame means that the input has no signal. It changes only the signal flag: the last
    // picture stays available and no sequence number is used, so the next real picture is number
    // 2.
    cards.current()->push(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !cap.status().value("signal").toBool(); }, 2s));
    EXPECT_EQ(cap.frame().seq, 1u);
    EXPECT_EQ(*cap.frame().jpeg, "picture");
    cards.current()->push(QByteArray("back"));
    ASSERT_TRUE(waitUntil([&] { return cap.status().value("signal").toBool(); }, 2s));
    EXPECT_EQ(cap.frame().seq, 2u);
}

TEST(Capture, StopsAfterTheGraceAndNotBefore) {
    FakeCards& cards = qx::mvtest::newFakeCards();
    auto& cap = MultiviewCapture::create(cards, {});
    cap.join("Card", 1280, 720, 20, 0.6);
    ASSERT_TRUE(waitUntil([&] { return cap.status().value("signal").toBool(); }, 2s));
    QElapsedTimer t;
    cap.leave();
    // The clock starts after leave has returned, so it cannot overstate the wait. The stop has to
    // fall between about 15.4 and 17.5 seconds.
    t.start();
    spin(14500ms);
    EXPECT_TRUE(cap.status().value("on").toBool()) << "still running 14.5 s after the last viewer left";
    EXPECT_EQ(cards.stops(), 0);
    ASSERT_TRUE(waitUntil([&] { return !cap.status().value("on").toBool(); }, 3s));
    EXPECT_GE(t.elapsed(), 15400);
    EXPECT_EQ(cards.stops(), 1);
    const QVariantMap s = cap.status();
    EXPECT_TRUE(s.value("signal").toBool()) << "stopping keeps the last signal";
    EXPECT_EQ(s.value("viewers").toInt(), 0);
    EXPECT_FALSE(s.contains("format"));
    // Nothing runs any more, so the same settings open the source again.
    cap.join("Card", 1280, 720, 20, 0.6);
    // One open for each join, even though the settings are equal: joining without a restart
    // applies only while a source is running.
    EXPECT_EQ(cards.opens().size(), 2u);
}

TEST(Capture, AJoinInsideTheGraceKeepsTheSourceAndALaterLeaveMovesTheStop) {
    FakeCards& cards = qx::mvtest::newFakeCards();
    auto& cap = MultiviewCapture::create(cards, shortTimings());
    cap.join("Card", 1280, 720, 20, 0.6);
    cap.leave();
    // Counted from the leave, the second join comes at about 300 ms and the checks at about 1100
    // ms. The pending stop, due by about 650 ms, must therefore have been called off by the join.
    spin(300ms);
    cap.join("Card", 1280, 720, 20, 0.6); // same settings: no restart
    spin(800ms);                          // past the first stop's check
    EXPECT_TRUE(cap.status().value("on").toBool());
    EXPECT_EQ(cards.opens().size(), 1u);
    EXPECT_EQ(cards.stops(), 0);

    // Counted from this leave, the next join and leave come at about 300 ms and the check at about
    // 750 ms. A stop kept from the first leave would have fired by then, while the second leave's
    // stop is not due until about 900 ms.
    cap.leave();
    spin(300ms);
    cap.join("Card", 1280, 720, 20, 0.6);
    cap.leave(); // this leave's stop replaces the one before
    spin(450ms); // the first of these two stops would be due now
    EXPECT_TRUE(cap.status().value("on").toBool());
    EXPECT_TRUE(waitUntil([&] { return !cap.status().value("on").toBool(); }, 2s));
    EXPECT_EQ(cards.stops(), 1);
}

TEST(Capture, ALeaveWithoutAJoinNeverCountsBelowZero) {
    FakeCards& cards = qx::mvtest::newFakeCards();
    auto& cap = MultiviewCapture::create(cards, shortTimings());
    // If these two leaves were counted, the join below would bring the number of viewers to -1
    // instead of 1, and a capture with a viewer would look unwatched.
    cap.leave();
    cap.leave();
    EXPECT_EQ(cap.status().value("viewers").toInt(), 0);
    cap.join("Card", 1280, 720, 20, 0.6);
    EXPECT_EQ(cap.status().value("viewers").toInt(), 1);
    cap.leave();
    cap.leave(); // one too many: still a delayed stop
    EXPECT_EQ(cap.status().value("viewers").toInt(), 0);
    EXPECT_TRUE(waitUntil([&] { return !cap.status().value("on").toBool(); }, 3s));
}

TEST(Capture, AMissingDeviceIsRetriedEveryFiveSecondsAndStartsWithoutANewJoin) {
    FakeCards& cards = qx::mvtest::newFakeCards();
    cards.setAvailable(false);
    cards.setFailText(QStringLiteral("Studio isn't on this Mac."));
    auto& cap = MultiviewCapture::create(cards, {});
    cap.join("Studio", 1280, 720, 20, 0.6);
    QVariantMap s = cap.status();
    EXPECT_EQ(s.value("error").toString(), "Studio isn't on this Mac.");
    EXPECT_FALSE(s.value("on").toBool());
    // The viewer counts even though the open failed. That is what keeps the retries going, as
    // RetriesEndWhenTheViewersHaveLeft shows from the other side.
    EXPECT_EQ(s.value("viewers").toInt(), 1);

    spin(1000ms);
    cards.setAvailable(true); // the card appears
    // That makes about 4.5 seconds since the failed join, with the card present for the last 3.5.
    // The card's arrival triggers nothing by itself; only the retry at 5 seconds opens it.
    spin(3500ms);
    EXPECT_EQ(cards.opens().size(), 1u) << "no attempt before 5 s";
    ASSERT_TRUE(waitUntil([&] { return cards.opens().size() == 2; }, 2s));
    ASSERT_TRUE(waitUntil([&] { return hasFrame(cap); }, 2s));
    s = cap.status();
    EXPECT_TRUE(s.value("on").toBool());
    EXPECT_FALSE(s.contains("error"));
}

TEST(Capture, AFailureWithoutATextSaysCouldntOpen) {
    FakeCards& cards = qx::mvtest::newFakeCards();
    cards.setAvailable(false);
    // No failure text is set on the cards here, so the capture has to build the message from the
    // device name.
    auto& cap = MultiviewCapture::create(cards, shortTimings());
    cap.join("Deck 2", 1280, 720, 20, 0.6);
    EXPECT_EQ(cap.status().value("error").toString(), "Couldn't open Deck 2.");
}

TEST(Capture, RetriesEndWhenTheViewersHaveLeft) {
    FakeCards& cards = qx::mvtest::newFakeCards();
    cards.setAvailable(false);
    // The delayed stop is put a minute away so that it cannot be what ends the retries; only the
    // missing viewers can. The retry interval stays at 300 ms.
    auto& cap = MultiviewCapture::create(cards, {60000, 60500, 300});
    cap.join("Card", 1280, 720, 20, 0.6);
    ASSERT_TRUE(waitUntil([&] { return cards.opens().size() >= 2; }, 2s)) << "retried while a viewer waits";
    cap.leave();
    spin(200ms);
    const size_t n = cards.opens().size();
    cards.setAvailable(true);
    // This is more than three retry intervals with the card available, so a retry still pending
    // after the leave would open it and show up in both checks below.
    spin(1000ms);
    EXPECT_EQ(cards.opens().size(), n);
    EXPECT_FALSE(cap.status().value("on").toBool());
}

TEST(Capture, ViewersJoiningAWaitingCaptureDoNotMultiplyTheRetries) {
    FakeCards& cards = qx::mvtest::newFakeCards();
    cards.setAvailable(false);
    auto& cap = MultiviewCapture::create(cards, {60000, 60500, 300});
    // Each join with the same settings while nothing runs tries the device at once; the retries
    // that follow stay one every 300 ms, however many viewers came in.
    for (int i = 0; i < 4; ++i)
        cap.join("Card", 1280, 720, 20, 0.6);
    ASSERT_EQ(cards.opens().size(), 4u);
    // 1050 ms holds three intervals of 300 ms. If each of the four joins had started its own
    // series of retries, about twelve more opens would be counted instead of at most three.
    spin(1050ms); // three retry intervals
    const size_t retries = cards.opens().size() - 4;
    EXPECT_GE(retries, 1u) << "the viewers still wait, so the device is still tried";
    EXPECT_LE(retries, 3u) << "one retry per interval, not one per viewer";
    EXPECT_EQ(cap.status().value("viewers").toInt(), 4);
}

TEST(Capture, ARetryOpensOnlyTheSettingsThatNowRun) {
    FakeCards& cards = qx::mvtest::newFakeCards();
    cards.setAvailable(false);
    auto& cap = MultiviewCapture::create(cards, {60000, 60500, 300});
    cap.join("Card", 1280, 720, 20, 0.6);
    // The first join's retry is still pending when the settings change. It must not reopen the
    // card at the old width of 1280.
    spin(100ms);
    cap.join("Card", 640, 360, 20, 0.6); // other settings while the first attempt waits
    cards.setAvailable(true);
    ASSERT_TRUE(waitUntil([&] { return cap.status().value("on").toBool(); }, 3s));
    // More than two further intervals pass after the success, to show that a successful open ends
    // the retries.
    spin(700ms);
    const auto opens = cards.opens();
    EXPECT_EQ(opens.back().w, 640);
    int opened = 0;
    // Attempts 0 and 1 are the two joins, which both failed at once. Retries start at index 2, and
    // there may be just one, at the new width.
    for (size_t i = 2; i < opens.size(); ++i) {
        EXPECT_EQ(opens[i].w, 640) << "attempt " << i;
        ++opened;
    }
    EXPECT_EQ(opened, 1) << "one successful attempt, then no more";
}

TEST(Capture, StatusOfACardInputCarriesItsCountersFormatAndError) {
    FakeCards& cards = qx::mvtest::newFakeCards();
    cards.setAutoFrames(false);
    auto& cap = MultiviewCapture::create(cards, {});
    cap.join("Card", 1280, 720, 20, 0.6);
    FakeCards::Input* in = cards.current();
    // 2^53 + 1 is the first whole number that a double cannot hold; it would come out as 2^53. The
    // counters must therefore stay 64-bit integers on their way into the status.
    in->in = (quint64(1) << 53) + 1;
    in->out = std::numeric_limits<quint64>::max();
    {
        // The lock covers the two texts, and the block releases it before status() is called,
        // which has to read the same texts.
        std::lock_guard l(in->textLock);
        in->formatText = "1920x1080 59.94";
        in->error = QStringLiteral("Couldn't size the picture.");
    }
    const QVariantMap s = cap.status();
    EXPECT_EQ(s.value("format").toString(), "1920x1080 59.94");
    EXPECT_EQ(s.value("framesIn").typeId(), QMetaType::ULongLong);
    EXPECT_EQ(s.value("framesIn").toULongLong(), (quint64(1) << 53) + 1);
    EXPECT_EQ(s.value("framesOut").toULongLong(), std::numeric_limits<quint64>::max());
    EXPECT_EQ(s.value("error").toString(), "Couldn't size the picture.");
    // QVariantMap returns its keys sorted, so this compares the complete set: a key added to the
    // status fails here until it is listed. An error can appear while the source is on.
    EXPECT_EQ(s.keys(), (QStringList{"device", "error", "format", "framesIn", "framesOut", "on", "signal", "viewers"}));
}

TEST(Capture, DeviceRecordsFillGapsAndListTheTestSourceOnlyWhenTheFlagIsOn) {
    FakeCards& cards = qx::mvtest::newFakeCards();
    // A missing name becomes "DeckLink", a missing model an empty text and a missing index 0. The
    // third card's name is present but empty, and it is kept empty rather than replaced.
    cards.setDevices({{QStringLiteral("DeckLink Duo (1)"), QStringLiteral("DeckLink Duo 2"), 0},
                      {std::nullopt, std::nullopt, std::nullopt},
                      {QString(), QStringLiteral("Mini"), 3}});
    auto& cap = MultiviewCapture::create(cards, {});
    auto record = [](const QString& n, const QString& m, qint64 i) {
        return QVariant(QVariantMap{{"name", n}, {"model", m}, {"index", i}});
    };
    const QVariantList cardsOnly{record("DeckLink Duo (1)", "DeckLink Duo 2", 0), record("DeckLink", "", 0),
                                 record("", "Mini", 3)};
    EXPECT_EQ(cap.devices(), cardsOnly);
    // The flag is set after the capture was made and after a first listing, so devices() has to
    // look it up again on the next call. The test source comes after the cards.
    qx::UserDefaults::setValue("qxMVPretend", true);
    QVariantList withTest = cardsOnly;
    withTest.append(record("Pretend Multiview", "Test (no card)", 99));
    EXPECT_EQ(cap.devices(), withTest);
    EXPECT_TRUE(MultiviewCapture::pretendOn());
}

TEST(Capture, TheCardIsOpenedAtTheIndexOfItsRecord) {
    FakeCards& cards = qx::mvtest::newFakeCards();
    // The indexes differ from the list positions on purpose: B is second in the list but has to be
    // opened at 5. Z has no record, and the open is still tried, with -1.
    cards.setDevices({{QStringLiteral("A"), QString(), 2}, {QStringLiteral("B"), QString(), 5}});
    auto& cap = MultiviewCapture::create(cards, {});
    cap.join("B", 1280, 720, 20, 0.6);
    cap.join("Z", 1280, 720, 20, 0.6);
    const auto opens = cards.opens();
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[0].index, 5);
    EXPECT_EQ(opens[1].index, -1);
}

// Reads only the JPEG header. Data that cannot be parsed gives an invalid QSize, which equals no
// real picture size.
QSize jpegSize(const QByteArray& jpeg) {
    tjhandle h = tjInitDecompress();
    int w = 0, ht = 0, sub = 0, cs = 0;
    const int rc = tjDecompressHeader3(h, reinterpret_cast<const unsigned char*>(jpeg.constData()),
                                       (unsigned long)jpeg.size(), &w, &ht, &sub, &cs);
    tjDestroy(h);
    return rc == 0 ? QSize(w, ht) : QSize();
}

TEST(Capture, TheTestSourceRunsByNameEvenWhenNotListedAndStopsCleanly) {
    FakeCards& cards = qx::mvtest::newFakeCards();
    auto& cap = MultiviewCapture::create(cards, shortTimings());
    ASSERT_FALSE(MultiviewCapture::pretendOn());
    cap.join("Pretend Multiview", 640, 360, 10, 0.9);
    ASSERT_TRUE(waitUntil([&] { return cap.frame().seq >= 3; }, 3s));
    EXPECT_EQ(jpegSize(*cap.frame().jpeg), QSize(640, 360));
    QVariantMap s = cap.status();
    EXPECT_EQ(s.value("format").toString(), "Pretend 1920x1080");
    EXPECT_TRUE(s.value("on").toBool());
    EXPECT_TRUE(s.value("signal").toBool());
    // The name alone selects the test source, so the cards are not asked to open anything.
    EXPECT_TRUE(cards.opens().empty());

    cap.leave();
    ASSERT_TRUE(waitUntil([&] { return !cap.status().value("on").toBool(); }, 3s));
    // A picture already on its way may still arrive, so the count is read after a short pause. At
    // 10 pictures a second, a source still running would add about five in the next 500 ms.
    spin(100ms);
    const quint64 seq = cap.frame().seq;
    spin(500ms);
    EXPECT_EQ(cap.frame().seq, seq) << "no test pictures after the stop";
}

TEST(Capture, ATestSourceStoppedBeforeItsTimerExistsStillEnds) {
    FakeCards& cards = qx::mvtest::newFakeCards();
    cards.setAutoFrames(false);
    auto& cap = MultiviewCapture::create(cards, {});
    // Both happen before the main thread has run: the timer is made and then ended in order.
    cap.join("Pretend Multiview", 640, 360, 30, 0.6);
    cap.join("Card", 1280, 720, 20, 0.6);
    // This lets the main thread run. The card sends nothing by itself here, so any counted picture
    // would come from the test source, which at 30 a second would have made about twelve by now.
    spin(400ms);
    EXPECT_EQ(cap.frame().seq, 0u);
}

// Rows follow each other without padding, four bytes per pixel in the order blue, green, red,
// unused. at() does not check its range.
struct Bgrx {
    int w, h;
    std::vector<unsigned char> px;
    const unsigned char* at(int x, int y) const { return &px[size_t(y * w + x) * 4]; }
};

// The header is read first because the buffer must hold the whole picture before tjDecompress2
// writes to it: 400 by 200 pixels need 320,000 bytes.
Bgrx decode(const QByteArray& jpeg) {
    const QSize size = jpegSize(jpeg);
    Bgrx out{size.width(), size.height(), std::vector<unsigned char>(size_t(size.width() * size.height() * 4))};
    tjhandle h = tjInitDecompress();
    tjDecompress2(h, reinterpret_cast<const unsigned char*>(jpeg.constData()), (unsigned long)jpeg.size(),
                  out.px.data(), out.w, out.w * 4, out.h, TJPF_BGRX, 0);
    tjDestroy(h);
    return out;
}

// Is this pixel near the colour (8-bit red, green, blue)?
bool near(const unsigned char* p, int r, int g, int b, int tol = 12) {
    // The bytes are stored blue first, so red is p[2]. The tolerance absorbs the loss from JPEG
    // compression.
    return std::abs(p[2] - r) <= tol && std::abs(p[1] - g) <= tol && std::abs(p[0] - b) <= tol;
}

TEST(TestPicture, BarMovesOnePercentPerTickAndWrapsAfterAHundred) {
    struct Case {
        int tick, left;
    };
    // The left edge is the tick modulo 100, as a percentage of the width: tick 50 gives 200 of
    // 400, tick 100 wraps to 0, and tick 199 gives 99 percent, which is 396.
    for (const Case c : {Case{1, 4}, Case{100, 0}, Case{50, 200}, Case{199, 396}}) {
        const Bgrx img = decode(qx::mv::makeTestPictureJpeg(400, 200, c.tick));
        ASSERT_EQ(img.w, 400);
        // In a tile (row 3) the bar is bright; find the bright columns.
        const int y = 175;
        int first = -1, last = -1;
        for (int x = 0; x < img.w; ++x) {
            // The tiles have a green value of 77, so only the bar can exceed 180.
            if (img.at(x, y)[1] > 180) {
                if (first < 0)
                    first = x;
                last = x;
            }
        }
        EXPECT_NEAR(first, c.left, 1) << "tick " << c.tick;
        // The bar is 6 pixels wide but is cut off at the right edge: from 396 only 4 columns
        // remain.
        EXPECT_NEAR(last - first + 1, std::min(6, 400 - c.left), 1) << "tick " << c.tick;
    }
}

TEST(TestPicture, TilesHaveTheirColoursOnTheDarkField) {
    // At tick 30 the bar starts at 240 of 800 pixels, clear of all the columns probed below.
    const Bgrx img = decode(qx::mv::makeTestPictureJpeg(800, 400, 30));
    // Red rises and blue falls with k while green stays the same: k = 0 gives 51, 77, 153 and k =
    // 6 gives 160, 77, 66.
    auto colour = [](int k) {
        return std::array<int, 3>{int(std::lround((0.2 + 0.5 * k / 7.0) * 255)), 77,
                                  int(std::lround((0.6 - 0.4 * k / 7.0) * 255))};
    };
    struct Probe {
        int x, y, k;
    };
    // Top tiles (colours 0 and 2), row 2 (1, 2, 3, 4), row 3 (5, 6, 0, 1).
    for (const Probe p : {Probe{100, 100, 0}, Probe{700, 100, 2}, Probe{100, 250, 1}, Probe{300, 250, 2},
                          Probe{500, 250, 3}, Probe{700, 250, 4}, Probe{100, 350, 5}, Probe{300, 350, 6},
                          Probe{500, 350, 0}, Probe{700, 350, 1}}) {
        const auto c = colour(p.k);
        EXPECT_TRUE(near(img.at(p.x, p.y), c[0], c[1], c[2]))
            << p.x << "," << p.y << " k=" << p.k << " got " << int(img.at(p.x, p.y)[2]) << ","
            << int(img.at(p.x, p.y)[1]) << "," << int(img.at(p.x, p.y)[0]);
    }
    // The 6-pixel gap between two tiles shows the background gray (0.08).
    EXPECT_TRUE(near(img.at(200, 300), 20, 20, 20, 14));
    // This point lies between the two top tiles. 0.08 of 255 is about 20, and the tolerance is
    // wider than for the tiles because compression can blend neighbouring colours into so narrow a
    // gap.
    EXPECT_TRUE(near(img.at(400, 100), 20, 20, 20, 14));
}

} // namespace
