#include "CommaLocale.h"
#include "SimFixture.h"

#include "decklink/QXDeckLinkInput.h"
#include "decklink/sim/SimDriver.h"

#include <gmock/gmock.h>
#include <turbojpeg.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

using qx::QXDeckLinkDevice;
using qx::QXDeckLinkInput;
namespace sim = qx::decklink::sim;

namespace {

// Card 0 plays out only, so input indexes start at 1. "Manual" cards deliver frames only when a
// test steps them.
const char* kCards = R"({
  "cards": [
    {"name": "Monitor", "model": "Mini Monitor", "output": {}},
    {"name": "Cam", "model": "Recorder A", "input": {"timing": "manual"}},
    {"name": "Cam", "model": "Recorder B", "input": {"timing": "manual"}},
    {"name": "Rgb", "model": "Recorder", "input": {"timing": "manual", "signal": {"mode": "720p5994", "format": "rgb"}}},
    {"name": "Dark", "model": "Recorder", "input": {"timing": "manual", "signal": "none"}},
    {"name": "Flaky", "model": "Recorder", "input": {"timing": "manual", "script": [{"after": 5, "loseSignal": 70}]}},
    {"name": "Switcher", "model": "Recorder", "input": {"timing": "manual", "script": [{"after": 3, "mode": "1080p5994", "format": "rgb"}, {"after": 6, "mode": "720p5994"}]}},
    {"name": "Glitchy", "model": "Recorder", "input": {"timing": "manual", "script": [{"after": 2, "wrongFormat": 1}]}},
    {"name": "Busy", "model": "Recorder", "input": {"busy": true}},
    {"name": "Stuck", "model": "Recorder", "input": {"startFails": true}},
    {"name": "Live", "model": "Recorder", "input": {}}
  ]
})";

constexpr double kPeriod5994 = 1001.0 / 60000.0;

// What onFrame was given, in order.
struct Received {
    std::mutex lock;
    std::vector<std::optional<std::vector<std::uint8_t>>> events;

    QXDeckLinkInput::OnFrame callback() {
        return [this](std::optional<std::span<const std::uint8_t>> jpeg) {
            std::lock_guard l(lock);
            if (jpeg)
                events.emplace_back(std::vector<std::uint8_t>(jpeg->begin(), jpeg->end()));
            else
                events.emplace_back(std::nullopt);
        };
    }
    std::size_t size() {
        std::lock_guard l(lock);
        return events.size();
    }
    std::optional<std::vector<std::uint8_t>> at(std::size_t i) {
        std::lock_guard l(lock);
        return events.at(i);
    }
    std::size_t pictures() {
        std::lock_guard l(lock);
        return std::size_t(std::count_if(events.begin(), events.end(), [](const auto& e) { return e.has_value(); }));
    }
};

// A clock the test moves: each stepped frame arrives one frame period after the one before.
struct FrameClock {
    std::atomic<double> now{1000.0};
    QXDeckLinkInput::Clock clock() {
        return [this] { return now.load(); };
    }
};

struct Decoded {
    int w = 0, h = 0;
    std::vector<std::uint8_t> bgrx;
};

Decoded decodeJpeg(const std::vector<std::uint8_t>& jpeg) {
    Decoded d;
    tjhandle h = tjInitDecompress();
    int subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(h, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &d.w, &d.h, &subsampling,
                            &colourspace) == 0) {
        d.bgrx.resize(std::size_t(d.w) * std::size_t(d.h) * 4);
        if (tjDecompress2(h, jpeg.data(), static_cast<unsigned long>(jpeg.size()), d.bgrx.data(), d.w, 0, d.h,
                          TJPF_BGRX, 0) != 0)
            d.bgrx.clear();
    }
    tjDestroy(h);
    return d;
}

// Checks the middle of each colour bar of the test picture (above its moving strip).
void expectTestPictureColours(const Decoded& d, int tolerance) {
    ASSERT_FALSE(d.bgrx.empty());
    const int y = d.h * 3 / 8;
    for (std::size_t bar = 0; bar < sim::kBarColours.size(); ++bar) {
        const int x = int((2 * bar + 1) * std::size_t(d.w) / 16);
        const std::uint8_t* p = &d.bgrx[(std::size_t(y) * std::size_t(d.w) + std::size_t(x)) * 4];
        const sim::Rgb want = sim::kBarColours[bar];
        EXPECT_NEAR(p[2], want.r, tolerance) << "bar " << bar << " red";
        EXPECT_NEAR(p[1], want.g, tolerance) << "bar " << bar << " green";
        EXPECT_NEAR(p[0], want.b, tolerance) << "bar " << bar << " blue";
    }
}

class DeckLinkInputTest : public ::testing::Test {
protected:
    void SetUp() override { qx::test::useVirtualCards(kCards); }

    std::shared_ptr<QXDeckLinkInput> open(const std::string& name, double fps = 60, std::int32_t w = 640,
                                          std::int32_t h = 360, double quality = 0.8) {
        std::string error;
        auto in = QXDeckLinkInput::initWithName(name, -1, w, h, fps, quality, received.callback(), &error);
        EXPECT_TRUE(in) << error;
        if (in)
            in->setClock(clock.clock());
        return in;
    }

    // Delivers n frames one by one, a 59.94 Hz frame period apart.
    void step(const std::string& card, int n) {
        for (int i = 0; i < n; ++i) {
            clock.now = clock.now.load() + kPeriod5994;
            ASSERT_TRUE(sim::step(card, 1));
        }
    }

    Received received;
    FrameClock clock;
};

} // namespace

TEST(DeckLinkInputNoDriver, ListsNothingAndCannotOpen) {
    qx::test::useNoDriver();
    EXPECT_TRUE(QXDeckLinkInput::devices().empty());
    std::string error;
    EXPECT_EQ(QXDeckLinkInput::initWithName("Cam", 0, 1280, 720, 20, 0.6, {}, &error), nullptr);
    EXPECT_EQ(error, "Blackmagic Desktop Video isn't installed on this computer.");
}

TEST_F(DeckLinkInputTest, DevicesListInputCardsWithTheirPositionAmongAllCards) {
    const auto list = QXDeckLinkInput::devices();
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list[0], (QXDeckLinkDevice{1, "Cam", "Recorder A"}));
    EXPECT_EQ(list[1], (QXDeckLinkDevice{2, "Cam", "Recorder B"}));
    EXPECT_EQ(list[9], (QXDeckLinkDevice{10, "Live", "Recorder"}));
    EXPECT_EQ(sim::refCounts("Cam")->card, 1u);
    EXPECT_EQ(sim::refCounts("Cam")->input, 1u);
}

TEST_F(DeckLinkInputTest, SettingsAreClamped) {
    struct Case {
        std::int32_t w, h;
        double fps, quality;
        std::int32_t outW, outH;
        double gap, outQuality;
    };
    const Case cases[] = {
        {100, 50, 120, 1.0, 320, 180, 1.0 / 60 - 0.004, 0.95},
        {1280, 720, 0, 0.1, 1280, 720, 1.0 - 0.004, 0.3},
        {1920, 1080, 20, 0.6, 1920, 1080, 0.05 - 0.004, 0.6},
        {320, 180, -5, NAN, 320, 180, 1.0 - 0.004, 0.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        std::string error;
        auto in = QXDeckLinkInput::initWithName("Cam", -1, c.w, c.h, c.fps, c.quality, {}, &error);
        ASSERT_TRUE(in) << error;
        EXPECT_EQ(in->outWidth(), c.outW);
        EXPECT_EQ(in->outHeight(), c.outH);
        EXPECT_NEAR(in->minGap(), c.gap, 1e-12);
        EXPECT_DOUBLE_EQ(in->quality(), c.outQuality);
    }
}

TEST_F(DeckLinkInputTest, ChoosesByNameOrElseByPosition) {
    struct Case {
        std::string name;
        std::int64_t index;
        std::string opened; // the card whose input must be enabled
        std::string error;
    };
    const Case cases[] = {
        {"", 1, "Cam", ""},         // position 1 counts the output-only card at 0
        {"", 3, "Rgb", ""},
        {"Cam", -1, "Cam", ""},     // the first of two cards with that name (checked below)
        {"Rgb", 1, "Rgb", ""},      // a name ignores the index
        {"Nope", 1, "", "Nope isn't on this computer."},
        {"", 99, "", "That DeckLink input isn't on this computer."},
        {"", -1, "", "That DeckLink input isn't on this computer."},
        {"Monitor", -1, "", "Monitor can't take video in."},
        {"Busy", -1, "", "Busy is busy. Another app may be using it, or it's set as an output in Desktop Video Setup."},
        {"Stuck", -1, "", "Couldn't start Stuck."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " / " + std::to_string(c.index));
        std::string error = "untouched";
        auto in = QXDeckLinkInput::initWithName(c.name, c.index, 640, 360, 20, 0.6, {}, &error);
        if (!c.error.empty()) {
            EXPECT_EQ(in, nullptr);
            EXPECT_EQ(error, c.error);
            continue;
        }
        ASSERT_TRUE(in) << error;
        EXPECT_EQ(error, "untouched");
        EXPECT_EQ(in->name(), c.opened);
        const auto s = *sim::inputSnapshot(c.opened);
        EXPECT_TRUE(s.enabled);
        EXPECT_TRUE(s.streaming);
        EXPECT_TRUE(s.callbackSet);
        EXPECT_EQ(s.mode, bmdModeHD1080p5994);
        EXPECT_EQ(s.pixelFormat, bmdFormat8BitYUV);
        EXPECT_EQ(s.flags, bmdVideoInputEnableFormatDetection);
        in->stop();
        EXPECT_FALSE(sim::inputSnapshot(c.opened)->enabled);
    }
    // Failed and stopped opens gave back all they took.
    for (const char* card : {"Cam", "Rgb", "Monitor", "Busy", "Stuck"}) {
        EXPECT_EQ(sim::refCounts(card)->card, 1u) << card;
        const auto s = sim::inputSnapshot(card);
        if (s) {
            EXPECT_FALSE(s->callbackSet) << card;
            EXPECT_FALSE(s->streaming) << card;
            EXPECT_EQ(sim::refCounts(card)->input, 1u) << card;
        }
    }
}

TEST_F(DeckLinkInputTest, RateLimitEncodesEveryNthFrameOfA5994Signal) {
    struct Case {
        double fps;
        int every;
    };
    for (const Case c : {Case{20, 3}, Case{30, 2}, Case{60, 1}, Case{10, 6}}) {
        SCOPED_TRACE(c.fps);
        Received got;
        std::string error;
        auto in = QXDeckLinkInput::initWithName("Cam", -1, 320, 180, c.fps, 0.6, got.callback(), &error);
        ASSERT_TRUE(in) << error;
        in->setClock(clock.clock());
        std::vector<int> encoded;
        for (int i = 1; i <= 36; ++i) {
            const std::size_t before = got.size();
            step("Cam", 1);
            if (got.size() > before)
                encoded.push_back(i);
        }
        EXPECT_EQ(in->framesIn(), 36u);
        EXPECT_EQ(in->framesOut(), encoded.size());
        ASSERT_EQ(encoded.size(), std::size_t(36 / c.every));
        for (std::size_t k = 1; k < encoded.size(); ++k)
            EXPECT_EQ(encoded[k] - encoded[k - 1], c.every);
        in->stop();
    }
}

TEST_F(DeckLinkInputTest, JpegShowsThePictureAtTheOutputSize) {
    struct Case {
        const char* card;
        std::int32_t w, h;
        double quality;
        const char* format;
    };
    // Cam sends 4:2:2 at 1080p, Rgb sends RGB 4:4:4 at 720p (after the input follows it).
    for (const Case c : {Case{"Cam", 640, 360, 0.8, "1920x1080 59.94"}, Case{"Cam", 1280, 720, 0.3, "1920x1080 59.94"},
                         Case{"Rgb", 480, 270, 0.95, "1280x720 59.94"}}) {
        SCOPED_TRACE(std::string(c.card) + " " + std::to_string(c.w));
        Received got;
        auto in = QXDeckLinkInput::initWithName(c.card, -1, c.w, c.h, 60, c.quality, got.callback());
        ASSERT_TRUE(in);
        in->setClock(clock.clock());
        step(c.card, 3);
        EXPECT_EQ(in->format(), c.format);
        EXPECT_TRUE(in->signal());
        EXPECT_EQ(in->lastError(), std::nullopt);
        ASSERT_GE(got.pictures(), 1u);
        const auto jpeg = got.at(got.size() - 1);
        ASSERT_TRUE(jpeg);
        const Decoded d = decodeJpeg(*jpeg);
        EXPECT_EQ(d.w, c.w);
        EXPECT_EQ(d.h, c.h);
        expectTestPictureColours(d, c.quality < 0.5 ? 16 : 10);
        in->stop();
    }
}

TEST_F(DeckLinkInputTest, LostSignalIsReportedAtOnceThenEveryThirtyFrames) {
    auto in = open("Flaky");
    ASSERT_TRUE(in);
    // Frames 6 to 75 carry no picture.
    std::vector<int> lostReports;
    int picturesAfterReturn = 0;
    for (int i = 1; i <= 90; ++i) {
        const std::size_t before = received.size();
        step("Flaky", 1);
        for (std::size_t k = before; k < received.size(); ++k) {
            if (!received.at(k))
                lostReports.push_back(i);
            else if (i > 75)
                ++picturesAfterReturn;
        }
        if (i == 40) {
            EXPECT_FALSE(in->signal());
        }
    }
    EXPECT_EQ(lostReports, (std::vector<int>{6, 31, 61}));
    EXPECT_TRUE(in->signal());
    EXPECT_EQ(picturesAfterReturn, 15);
    EXPECT_EQ(in->framesIn(), 90u);
}

// The format goes to the multiview's clients as it stands: a user's decimal-comma locale must
// not turn "59.94" into "59,94".
TEST_F(DeckLinkInputTest, FormatKeepsTheDecimalDotUnderACommaLocale) {
    qx::test::CommaLocale comma;
    ASSERT_TRUE(comma.active()) << comma.error();
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.2f", 59.94);
    ASSERT_STREQ(probe, "59,94"); // the locale really writes commas in this process
    auto in = open("Switcher", 60, 320, 180);
    ASSERT_TRUE(in);
    step("Switcher", 2);
    EXPECT_EQ(in->format(), "1920x1080 59.94");
    step("Switcher", 5); // 720p from frame 7
    EXPECT_EQ(in->format(), "1280x720 59.94");
    in->stop();
}

// Unplugged, or its driver restarted: frames stop without a word, so the wrapper must be able to
// tell that its card is gone, and the card must open again once it is back.
TEST_F(DeckLinkInputTest, ACardTakenAwayLeavesTheListStopsItsFramesAndOpensAgainOnceBack) {
    auto in = open("Rgb", 60, 320, 180);
    ASSERT_TRUE(in);
    step("Rgb", 2);
    ASSERT_GE(received.pictures(), 1u);
    EXPECT_TRUE(in->cardPresent());

    ASSERT_TRUE(sim::takeAway("Rgb"));
    EXPECT_FALSE(in->cardPresent());
    const std::size_t before = received.size();
    step("Rgb", 3);
    EXPECT_EQ(received.size(), before); // nothing at all, not even "no signal"
    for (const auto& d : QXDeckLinkInput::devices())
        EXPECT_NE(d.name, "Rgb");
    in->stop();
    in.reset();
    std::string error;
    EXPECT_EQ(QXDeckLinkInput::initWithName("Rgb", -1, 320, 180, 60, 0.8, {}, &error), nullptr);
    EXPECT_EQ(error, "Rgb isn't on this computer.");

    ASSERT_TRUE(sim::bringBack("Rgb"));
    Received again;
    auto back = QXDeckLinkInput::initWithName("Rgb", -1, 320, 180, 60, 0.8, again.callback(), &error);
    ASSERT_TRUE(back) << error;
    back->setClock(clock.clock());
    EXPECT_TRUE(back->cardPresent());
    step("Rgb", 3);
    EXPECT_GE(again.pictures(), 1u);
    back->stop();
}

TEST(DeckLinkInputUnplugged, AScriptedUnplugLastsItsTimeThenTheCardIsBack) {
    qx::test::useVirtualCards(R"({"cards": [
      {"name": "Wobbly", "input": {"timing": "manual", "script": [{"after": 2, "unplugMs": 400}]}}]})");
    Received got;
    auto in = QXDeckLinkInput::initWithName("Wobbly", -1, 320, 180, 60, 0.8, got.callback());
    ASSERT_TRUE(in);
    ASSERT_TRUE(sim::step("Wobbly", 2));
    EXPECT_EQ(in->framesIn(), 2u);
    EXPECT_TRUE(in->cardPresent());
    ASSERT_TRUE(sim::step("Wobbly", 2)); // the third frame time takes the card away
    EXPECT_EQ(in->framesIn(), 2u);
    EXPECT_FALSE(in->cardPresent());
    EXPECT_TRUE(QXDeckLinkInput::devices().empty());
    EXPECT_TRUE(qx::test::waitUntil([&] { return in->cardPresent(); }, std::chrono::seconds(5)));
    in->stop();
}

TEST_F(DeckLinkInputTest, AnInputWithoutSignalSaysSoWithItsFirstFrame) {
    auto in = open("Dark");
    ASSERT_TRUE(in);
    std::vector<int> lostReports;
    for (int i = 1; i <= 62; ++i) {
        const std::size_t before = received.size();
        step("Dark", 1);
        if (received.size() > before)
            lostReports.push_back(i);
    }
    EXPECT_EQ(lostReports, (std::vector<int>{1, 31, 61}));
    EXPECT_EQ(received.pictures(), 0u);
    EXPECT_FALSE(in->signal());
    EXPECT_EQ(in->format(), "");
}

TEST_F(DeckLinkInputTest, FormatChangesReEnableTheInputForWhatWasDetected) {
    auto in = open("Switcher", 60, 320, 180);
    ASSERT_TRUE(in);
    step("Switcher", 2);
    EXPECT_EQ(in->format(), "1920x1080 59.94");
    EXPECT_EQ(sim::inputSnapshot("Switcher")->pixelFormat, bmdFormat8BitYUV);

    step("Switcher", 2); // the signal turns RGB 4:4:4 before frame 4
    auto s = *sim::inputSnapshot("Switcher");
    EXPECT_EQ(s.pixelFormat, bmdFormat8BitARGB);
    EXPECT_EQ(s.mode, bmdModeHD1080p5994);
    EXPECT_EQ(s.flags, bmdVideoInputEnableFormatDetection);
    EXPECT_TRUE(s.streaming);
    const std::size_t before = received.pictures();
    step("Switcher", 1);
    EXPECT_EQ(received.pictures(), before + 1); // permuted frames still make pictures
    expectTestPictureColours(decodeJpeg(*received.at(received.size() - 1)), 10);

    step("Switcher", 2); // 720p 4:2:2 from frame 7
    s = *sim::inputSnapshot("Switcher");
    EXPECT_EQ(s.mode, bmdModeHD720p5994);
    EXPECT_EQ(s.pixelFormat, bmdFormat8BitYUV);
    EXPECT_EQ(in->format(), "1280x720 59.94");
    expectTestPictureColours(decodeJpeg(*received.at(received.size() - 1)), 10);
    EXPECT_EQ(in->lastError(), std::nullopt);
}

TEST_F(DeckLinkInputTest, AnUnexpectedPixelFormatIsReportedAndClearedByTheNextGoodFrame) {
    auto in = open("Glitchy");
    ASSERT_TRUE(in);
    step("Glitchy", 2);
    EXPECT_EQ(received.pictures(), 2u);
    step("Glitchy", 1);
    EXPECT_EQ(in->lastError(), std::optional<std::string>("Unexpected picture format from the card."));
    EXPECT_EQ(received.pictures(), 2u);
    EXPECT_TRUE(in->signal()); // a bad frame is not a lost signal
    step("Glitchy", 1);
    EXPECT_EQ(in->lastError(), std::nullopt);
    EXPECT_EQ(received.pictures(), 3u);
}

TEST_F(DeckLinkInputTest, StopTwiceAndTeardownReleaseEverything) {
    auto in = open("Cam");
    ASSERT_TRUE(in);
    step("Cam", 2);
    in->stop();
    in->stop();
    EXPECT_FALSE(sim::step("Cam", 1)); // no streams any more
    EXPECT_EQ(in->framesIn(), 2u);
    EXPECT_EQ(in->name(), "Cam");
    in.reset();
    EXPECT_EQ(sim::refCounts("Cam")->card, 1u);
    EXPECT_EQ(sim::refCounts("Cam")->input, 1u);
    EXPECT_FALSE(sim::inputSnapshot("Cam")->callbackSet);
}

// Another app holding the input: the second opener is told the card is busy, and its failed open
// (which stops and disables what it opened) leaves the first one's capture running.
TEST_F(DeckLinkInputTest, AnInputInUseIsBusyForASecondOpener) {
    auto first = open("Cam");
    ASSERT_TRUE(first);
    step("Cam", 2);
    std::string error;
    EXPECT_EQ(QXDeckLinkInput::initWithName("Cam", -1, 640, 360, 60, 0.8, [](auto) {}, &error), nullptr);
    EXPECT_EQ(error, "Cam is busy. Another app may be using it, or it's set as an output in Desktop Video Setup.");

    const auto s = sim::inputSnapshot("Cam");
    EXPECT_TRUE(s->enabled && s->streaming && s->callbackSet);
    step("Cam", 2);
    EXPECT_EQ(first->framesIn(), 4u);
    EXPECT_EQ(sim::refCounts("Cam")->input, 2u); // the card's own and the first opener's

    first.reset();
    auto second = open("Cam");
    ASSERT_TRUE(second) << "a freed input opens again";
    step("Cam", 1);
    EXPECT_EQ(second->framesIn(), 1u);
}

TEST_F(DeckLinkInputTest, GotFrameDropsFramesWithoutBytesAndRefusesShortRows) {
    auto in = open("Cam");
    ASSERT_TRUE(in);
    sim::VideoFrame frame(64, 36, 64 * 2, bmdFormat8BitYUV, 0);
    sim::drawTestPicture(frame.bytes().data(), 64, 36, 64 * 2, bmdFormat8BitYUV, 0);
    frame.setBytesAvailable(false);
    clock.now = clock.now.load() + 1;
    in->gotFrame(&frame);
    EXPECT_EQ(in->lastError(), std::nullopt); // dropped silently
    EXPECT_EQ(received.pictures(), 0u);

    sim::VideoFrame shortRows(64, 36, 16, bmdFormat8BitYUV, 0);
    clock.now = clock.now.load() + 1;
    in->gotFrame(&shortRows);
    EXPECT_EQ(in->lastError(), std::optional<std::string>("Couldn't read the picture."));

    frame.setBytesAvailable(true);
    clock.now = clock.now.load() + 1;
    in->gotFrame(&frame); // a small frame is scaled up to the output size
    EXPECT_EQ(in->lastError(), std::nullopt);
    ASSERT_EQ(received.pictures(), 1u);
    const Decoded d = decodeJpeg(*received.at(0));
    EXPECT_EQ(d.w, 640);
    EXPECT_EQ(d.h, 360);
    EXPECT_EQ(in->framesIn(), 3u);
}

// The quality setting reaches the encoder: the same picture comes out larger, and closer to the
// source, the higher the quality.
TEST_F(DeckLinkInputTest, HigherQualityGivesLargerJpegs) {
    sim::VideoFrame frame(1920, 1080, 1920 * 2, bmdFormat8BitYUV, 0);
    sim::drawTestPicture(frame.bytes().data(), 1920, 1080, 1920 * 2, bmdFormat8BitYUV, 37);
    std::vector<std::size_t> sizes;
    for (const double quality : {0.3, 0.6, 0.95}) {
        SCOPED_TRACE(quality);
        Received got;
        auto in = QXDeckLinkInput::initWithName("Cam", -1, 640, 360, 60, quality, got.callback());
        ASSERT_TRUE(in);
        in->setClock(clock.clock());
        clock.now = clock.now.load() + 1;
        in->gotFrame(&frame);
        ASSERT_EQ(got.pictures(), 1u);
        sizes.push_back(got.at(0)->size());
        in->stop();
    }
    EXPECT_LT(sizes[0], sizes[1]);
    EXPECT_LT(sizes[1], sizes[2]);
}

// A 4:2:2 row holds whole pixel pairs, so a row of an odd width needs the bytes of one more pixel.
TEST_F(DeckLinkInputTest, OddWidthYuvRowsMustHoldTheirLastPixelPair) {
    struct Case {
        std::int32_t rowBytes;
        bool accepted;
    };
    auto in = open("Cam");
    ASSERT_TRUE(in);
    constexpr std::int32_t w = 65, h = 9;
    for (const Case c : {Case{w * 2, false}, Case{w * 2 + 2, true}}) {
        SCOPED_TRACE(c.rowBytes);
        // Bytes exactly rowBytes x h: the last row's final pair lies at the very end.
        sim::VideoFrame frame(w, h, c.rowBytes, bmdFormat8BitYUV, 0);
        std::fill(frame.bytes().begin(), frame.bytes().end(), std::uint8_t(128));
        const std::size_t before = received.pictures();
        clock.now = clock.now.load() + 1;
        in->gotFrame(&frame);
        if (c.accepted) {
            EXPECT_EQ(in->lastError(), std::nullopt);
            EXPECT_EQ(received.pictures(), before + 1);
        } else {
            EXPECT_EQ(in->lastError(), std::optional<std::string>("Couldn't read the picture."));
            EXPECT_EQ(received.pictures(), before);
        }
    }
}

// Frames keep arriving on the card's thread while the input is stopped or its last reference is
// dropped on another thread. Run under ASan/TSan, a use after free or a race shows there.
TEST_F(DeckLinkInputTest, TeardownWhileFramesArriveIsSafe) {
    std::atomic<int> lateCalls{0};
    for (int round = 0; round < 6; ++round) {
        std::atomic<bool> over{false};
        std::atomic<int> frames{0};
        std::string error;
        auto in = QXDeckLinkInput::initWithName(
            "Live", -1, 320, 180, 60, 0.5,
            [&](std::optional<std::span<const std::uint8_t>> jpeg) {
                if (over.load())
                    ++lateCalls;
                if (jpeg && !jpeg->empty())
                    ++frames;
            },
            &error);
        ASSERT_TRUE(in) << error;
        ASSERT_TRUE(qx::test::waitUntil([&] { return frames.load() >= 2; }, std::chrono::seconds(10)));
        std::thread other([&, in = std::move(in)]() mutable {
            if (round % 2) {
                in->stop(); // once stop returns, no callback may start
                over = true;
                in.reset();
            } else {
                // Dropping the last reference: a frame already in flight holds the input until
                // it is done, then the teardown stops the card on the card's own thread.
                in.reset();
            }
        });
        other.join();
        ASSERT_TRUE(qx::test::waitUntil([] { return !sim::inputSnapshot("Live")->streaming; },
                                        std::chrono::seconds(5)));
        over = true;
        qx::test::spin(std::chrono::milliseconds(40)); // a few more frame times: nothing may come
    }
    EXPECT_EQ(lateCalls.load(), 0);
    EXPECT_EQ(sim::refCounts("Live")->card, 1u);
    EXPECT_EQ(sim::refCounts("Live")->input, 1u);
}

TEST_F(DeckLinkInputTest, TheFrameCallbackMayDropTheLastReference) {
    std::shared_ptr<QXDeckLinkInput> held;
    std::mutex lock;
    std::atomic<int> calls{0};
    std::string error;
    held = QXDeckLinkInput::initWithName(
        "Live", -1, 320, 180, 60, 0.5,
        [&](std::optional<std::span<const std::uint8_t>>) {
            ++calls;
            std::shared_ptr<QXDeckLinkInput> last;
            std::lock_guard l(lock);
            last.swap(held); // teardown runs here, on the card's thread, after this returns
        },
        &error);
    ASSERT_TRUE(held) << error;
    ASSERT_TRUE(qx::test::waitUntil(
        [&] {
            std::lock_guard l(lock);
            return !held;
        },
        std::chrono::seconds(10)));
    qx::test::spin(std::chrono::milliseconds(60));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(qx::test::waitUntil([] { return !sim::inputSnapshot("Live")->streaming; }, std::chrono::seconds(2)));
    EXPECT_EQ(sim::refCounts("Live")->card, 1u);
}

// Two stops at once: the test's thread stops the input while onFrame, on the card's thread, stops
// it too. The first stop waits for the running frame to end, so the second must not wait for the
// first.
TEST_F(DeckLinkInputTest, StopFromTheFrameCallbackWhileAnotherThreadStops) {
    std::shared_ptr<QXDeckLinkInput> in;
    std::atomic<bool> inCallback{false}, otherStopping{false}, callbackStopped{false};
    std::atomic<int> calls{0};
    std::string error;
    in = QXDeckLinkInput::initWithName(
        "Live", -1, 320, 180, 60, 0.5,
        [&](std::optional<std::span<const std::uint8_t>>) {
            if (calls++ != 0)
                return;
            inCallback = true;
            qx::test::waitUntil([&] { return otherStopping.load(); }, std::chrono::seconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the other stop is under way
            in->stop();
            callbackStopped = true;
        },
        &error);
    ASSERT_TRUE(in) << error;
    ASSERT_TRUE(qx::test::waitUntil([&] { return inCallback.load(); }, std::chrono::seconds(10)));

    auto stopped = std::async(std::launch::async, [&] {
        otherStopping = true;
        in->stop();
    });
    if (stopped.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the two stops wait for each other";
        std::fflush(nullptr);
        std::_Exit(1); // the threads cannot be freed; end the process instead of hanging
    }
    EXPECT_TRUE(callbackStopped.load());
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(sim::inputSnapshot("Live")->streaming);
    in.reset();
    EXPECT_EQ(sim::refCounts("Live")->card, 1u);
    EXPECT_EQ(sim::refCounts("Live")->input, 1u);
}
