/*
 * Checks how QXDeckLinkOutput lists, opens, feeds and stops cards, run against simulated cards
 * instead of hardware. Tests first install a driver state, either cards described in JSON or no
 * driver, and a later install replaces the earlier one. They then go through initWithName and
 * sendPixelBuffer and compare two views: what the output object reports, and what the card
 * recorded, read by card name through sim::outputSnapshot and sim::refCounts. An open output holds
 * its card until stop() or destruction, so a test that opens the same card again must let go of it
 * first.
 */
#include "SimFixture.h"

#include "decklink/QXDeckLinkOutput.h"
#include "decklink/sim/SimDriver.h"

#include <gmock/gmock.h>

#include <array>
#include <cstdlib>

using qx::QXDeckLinkDevice;
using qx::QXDeckLinkOutput;
using qx::QXPixelBuffer;
namespace sim = qx::decklink::sim;

namespace {

// Card 0 takes video in only, so indexes of the output cards start at 1. Outputs are unpaced so
// that tests do not wait for frame times.
const char* kCards = R"({
  "driverVersion": "12.9",
  "cards": [
    {"name": "Recorder", "model": "Mini Recorder", "input": {"timing": "manual"}},
    {"name": "Alpha", "model": "Duo A", "output": {"pace": false}},
    {"name": "Beta", "model": "Duo B", "output": {"pace": false}},
    {"name": "Alpha", "model": "Duo C", "output": {"pace": false}},
    {"name": "ArgbOnly", "model": "Old", "output": {"pace": false, "modes": {"1080p5994": ["ARGB"], "720p5994": ["BGRA", "ARGB"]}}},
    {"name": "Busy", "model": "M", "output": {"busy": true}},
    {"name": "NoFrames", "model": "M", "output": {"frameLimit": 1}},
    {"name": "NoModeInfo", "model": "M", "output": {"modeInfo": false, "pace": false}},
    {"name": "Rejecting", "model": "M", "output": {"rejectFrames": true}}
  ]
})";

// The fields follow the byte order of a BGRA pixel in memory, so initialisers read blue first: {0,
// 0, 255, 255} is red.
struct Colour {
    std::uint8_t b, g, r, a;
};

// A BGRA picture in four quadrants: red, green / blue, white.
struct Picture {
    std::int32_t w, h;
    // Bytes from the start of one row to the next, padding included: width 1920 with padding 64
    // gives 7744.
    std::size_t stride;
    std::vector<std::uint8_t> bytes;

    static constexpr std::array<Colour, 4> kQuadrants = {
        Colour{0, 0, 255, 255}, Colour{0, 255, 0, 255}, Colour{255, 0, 0, 255}, Colour{255, 255, 255, 255}};

    // The initialisers depend on declaration order: stride has to be declared before bytes, which
    // is sized from it. Everything starts as 0xEE and only pixels are overwritten, so padding
    // mistaken for pixels shows up as 238, well outside the tolerance around 0 and 255 that the
    // picture test allows.
    Picture(std::int32_t width, std::int32_t height, std::size_t padding = 0)
        : w(width), h(height), stride(std::size_t(width) * 4 + padding), bytes(stride * std::size_t(height), 0xEE) {
        for (std::int32_t y = 0; y < h; ++y)
            for (std::int32_t x = 0; x < w; ++x) {
                // The lower half adds 2 and the right half adds 1. In a 1280x720 picture, x = 640
                // and y = 359 gives 0 * 2 + 1 = 1, which is green.
                const Colour c = kQuadrants[std::size_t((y >= h / 2) * 2 + (x >= w / 2))];
                std::uint8_t* p = &bytes[std::size_t(y) * stride + std::size_t(x) * 4];
                p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = c.a;
            }
    }
    // The result points into bytes and owns nothing, so the Picture has to outlive its use. A
    // temporary Picture inside a call is fine for that call, as it lives until the end of the full
    // statement.
    QXPixelBuffer buffer(std::uint32_t format = qx::kQXPixelFormat32BGRA) const {
        return {bytes.data(), w, h, stride, format};
    }
};

// Steps by the card's own rowBytes, not by width * 4. The pointer leads into s.lastFrame, so it is
// valid only while that snapshot exists, and the coordinates are not checked.
const std::uint8_t* pixelAt(const sim::OutputSnapshot& s, std::int32_t x, std::int32_t y) {
    return &s.lastFrame[std::size_t(y) * std::size_t(s.rowBytes) + std::size_t(x) * 4];
}

// GoogleTest builds a new fixture and runs SetUp before each test body, so kCards is installed
// before the first open.
class DeckLinkOutputTest : public ::testing::Test {
protected:
    void SetUp() override { qx::test::useVirtualCards(kCards); }

    // The default index of -1 matches no card, which leaves the name to decide. A failed open is
    // recorded with its message but does not end the test, so callers assert the result before
    // they dereference it.
    std::shared_ptr<QXDeckLinkOutput> open(const std::string& name, std::int64_t index = -1,
                                           const std::string& mode = "1080p5994") {
        std::string error;
        auto out = QXDeckLinkOutput::initWithName(name, index, mode, &error);
        EXPECT_TRUE(out) << error;
        return out;
    }
};

} // namespace

TEST(DeckLinkOutputNoDriver, EveryCallSaysNotInstalled) {
    qx::test::useNoDriver();
    EXPECT_EQ(QXDeckLinkOutput::driverVersion(), std::nullopt);
    EXPECT_TRUE(QXDeckLinkOutput::devices().empty());
    std::string error;
    EXPECT_EQ(QXDeckLinkOutput::initWithName("Alpha", 0, "1080p5994", &error), nullptr);
    EXPECT_EQ(error, "Blackmagic Desktop Video isn't installed on this computer.");
    // Without a place for the message the failure is still a null result.
    EXPECT_EQ(QXDeckLinkOutput::initWithName("Alpha", 0, "1080p5994"), nullptr);
}

// The JSON breaks off inside the array and cannot be parsed. The outcome has to match that of a
// missing driver, message included.
TEST(DeckLinkOutputNoDriver, UnreadableDescriptionCountsAsNoDriver) {
    qx::test::useVirtualCards("{\"cards\": [");
    EXPECT_EQ(QXDeckLinkOutput::driverVersion(), std::nullopt);
    std::string error;
    EXPECT_EQ(QXDeckLinkOutput::initWithName("", 0, "", &error), nullptr);
    EXPECT_EQ(error, "Blackmagic Desktop Video isn't installed on this computer.");
}

// Both descriptions are readable and have no cards. Only the version key differs, so an absent
// version by itself doesn't mean that the driver is absent.
TEST(DeckLinkOutputDriverVersion, ComesFromTheDriverOrIsAbsent) {
    qx::test::useVirtualCards(R"({"driverVersion": "12.9.1", "cards": []})");
    EXPECT_EQ(QXDeckLinkOutput::driverVersion(), std::optional<std::string>("12.9.1"));
    qx::test::useVirtualCards(R"({"cards": []})");
    EXPECT_EQ(QXDeckLinkOutput::driverVersion(), std::nullopt);
}

TEST_F(DeckLinkOutputTest, DevicesListOutputCardsWithTheirPositionAmongAllCards) {
    const std::vector<QXDeckLinkDevice> expected = {
        {1, "Alpha", "Duo A"}, {2, "Beta", "Duo B"}, {3, "Alpha", "Duo C"},   {4, "ArgbOnly", "Old"},
        {5, "Busy", "M"},      {6, "NoFrames", "M"}, {7, "NoModeInfo", "M"}, {8, "Rejecting", "M"},
    };
    EXPECT_EQ(QXDeckLinkOutput::devices(), expected);
    // The listing gives back every reference it took.
    EXPECT_EQ(sim::refCounts("Alpha")->card, 1u);
    // A count of 1 is the resting value in these tests; the same number is expected after stop()
    // and after a failed open.
    EXPECT_EQ(sim::refCounts("Alpha")->output, 1u);
}

// Failed choices also differ in their message: a name that was asked for is quoted even when an
// index was given too, while an empty name gets the general wording. A card that is found but has
// no output gets a message of its own.
TEST_F(DeckLinkOutputTest, ChoosesTheCardByNameThenByIndex) {
    struct Case {
        std::string name;
        std::int64_t index;
        std::string openedName; // "" with an error
        std::string model;      // model of the opened card, to tell the two "Alpha" apart
        std::string error;
    };
    const Case cases[] = {
        {"Beta", 1, "Beta", "Duo B", ""},                  // a matching name wins over the index
        {"Beta", 2, "Beta", "Duo B", ""},                  // name and index agree: one card, one reference
        {"Nope", 2, "Beta", "Duo B", ""},                  // no match: the index, counting the input card
        {"Alpha", -1, "Alpha", "Duo A", ""},               // two cards share a name: the first
        {"", 3, "Alpha", "Duo C", ""},                     // by index alone
        {"", 99, "", "", "That DeckLink output isn't connected."},
        {"Nope", -1, "", "", "Nope isn't connected."},
        {"Nope", 99, "", "", "Nope isn't connected."},
        {"Recorder", -1, "", "", "Recorder can't play out video."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " / " + std::to_string(c.index));
        // A marker value, which shows that a successful open leaves the caller's string alone.
        std::string error = "untouched";
        auto out = QXDeckLinkOutput::initWithName(c.name, c.index, "1080p5994", &error);
        if (!c.error.empty()) {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(error, c.error);
            continue;
        }
        ASSERT_NE(out, nullptr) << error;
        EXPECT_EQ(error, "untouched");
        EXPECT_EQ(out->name(), c.openedName);
        // The output reports only its name, and two cards are called Alpha. Which one was opened
        // is therefore read from the simulated side, where looking up "Alpha" gives the first of
        // them.
        if (c.model == "Duo A") {
            EXPECT_TRUE(sim::outputSnapshot("Alpha")->enabled);
        }
        if (c.model == "Duo C") {
            EXPECT_FALSE(sim::outputSnapshot("Alpha")->enabled); // the first Alpha stays closed
        }
        if (c.model == "Duo B") {
            EXPECT_TRUE(sim::outputSnapshot("Beta")->enabled);
            EXPECT_FALSE(sim::outputSnapshot("Alpha")->enabled);
        }
        // Three cases in a row open Beta, and an output still in use would be busy for the next
        // one.
        out->stop();
    }
    // Every reference taken while choosing was given back.
    for (const char* name : {"Alpha", "Beta", "Recorder"}) {
        EXPECT_EQ(sim::refCounts(name)->card, 1u) << name;
    }
    EXPECT_EQ(sim::refCounts("Beta")->output, 1u);
    // Recorder has no output to count, so its input is checked: refusing the card must leave no
    // reference behind there either.
    EXPECT_EQ(sim::refCounts("Recorder")->input, 1u);
}

// mode() reports the mode in use and not the text asked for, so "1080p61" comes back as
// "1080p5994".
TEST_F(DeckLinkOutputTest, ModeNamesMapToTheirDisplayModesAndUnknownNamesToTheDefault) {
    struct Case {
        std::string asked, reported;
        BMDDisplayMode code;
        std::int32_t w, h;
    };
    const Case cases[] = {
        {"720p5994", "720p5994", bmdModeHD720p5994, 1280, 720},
        {"1080i50", "1080i50", bmdModeHD1080i50, 1920, 1080},
        {"1080p60", "1080p60", bmdModeHD1080p6000, 1920, 1080},
        {"2160p5994", "2160p5994", bmdMode4K2160p5994, 3840, 2160},
        {"1080p61", "1080p5994", bmdModeHD1080p5994, 1920, 1080},
        {"", "1080p5994", bmdModeHD1080p5994, 1920, 1080},
    };
    // Adding or removing a mode in the table means changing this number as well.
    EXPECT_EQ(QXDeckLinkOutput::modeTable().size(), 11u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        auto out = open("Beta", -1, c.asked);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->mode(), c.reported);
        EXPECT_EQ(out->width(), c.w);
        EXPECT_EQ(out->height(), c.h);
        EXPECT_EQ(sim::outputSnapshot("Beta")->mode, c.code);
        out.reset(); // teardown stops the card
        EXPECT_FALSE(sim::outputSnapshot("Beta")->enabled);
    }
}

TEST_F(DeckLinkOutputTest, OpeningShowsOneOpaqueBlackFrameAndCountsIt) {
    for (const char* card : {"Beta", "ArgbOnly"}) {
        SCOPED_TRACE(card);
        auto out = open(card);
        ASSERT_TRUE(out);
        // The black frame counts as sent, which is why later tests expect 2 after a single
        // picture.
        EXPECT_EQ(out->framesSent(), 1u);
        EXPECT_EQ(out->lastError(), std::nullopt);
        // This is a copy of the card's state at this moment. Later frames don't change it, so a
        // test has to take a new snapshot after each step it wants to see.
        const auto s = *sim::outputSnapshot(card);
        EXPECT_EQ(s.framesShown, 1u);
        // Has to hold before the loop below, which compares four bytes at a time and relies on a
        // whole number of pixels.
        ASSERT_EQ(s.lastFrame.size(), std::size_t(1920 * 4 * 1080));
        const bool argb = std::string(card) == "ArgbOnly";
        EXPECT_EQ(s.pixelFormat, argb ? bmdFormat8BitARGB : bmdFormat8BitBGRA);
        // Opaque means alpha 255, which is the first byte in ARGB and the last in BGRA.
        const std::array<std::uint8_t, 4> black =
            argb ? std::array<std::uint8_t, 4>{255, 0, 0, 0} : std::array<std::uint8_t, 4>{0, 0, 0, 255};
        // Mismatches are counted and checked once, since an expectation for each of the 2,073,600
        // pixels could flood the output with failures.
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < s.lastFrame.size(); i += 4)
            wrong += !std::equal(black.begin(), black.end(), s.lastFrame.begin() + std::ptrdiff_t(i));
        EXPECT_EQ(wrong, 0u);
    }
}

TEST_F(DeckLinkOutputTest, PicturesArriveInTheCardsLayoutCopiedOrStretched) {
    struct Case {
        const char* card;
        std::int32_t w, h;
        std::size_t padding;
        BMDPixelFormat format;
    };
    const Case cases[] = {
        {"Beta", 1920, 1080, 0, bmdFormat8BitBGRA},      // the usual case: one copy
        {"Beta", 1920, 1080, 64, bmdFormat8BitBGRA},     // rows with padding
        {"Beta", 1280, 720, 0, bmdFormat8BitBGRA},       // stretched to the mode's size
        {"ArgbOnly", 1920, 1080, 32, bmdFormat8BitARGB}, // reordered
        {"ArgbOnly", 1280, 720, 0, bmdFormat8BitARGB},   // stretched and reordered
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.card) + " " + std::to_string(c.w) + "+" + std::to_string(c.padding));
        auto out = open(c.card);
        ASSERT_TRUE(out);
        // Opening has already shown the black frame, so the picture is measured as one more than
        // this.
        const std::uint64_t shownBefore = sim::outputSnapshot(c.card)->framesShown;
        const Picture picture(c.w, c.h, c.padding);
        out->sendPixelBuffer(picture.buffer());
        EXPECT_EQ(out->framesSent(), 2u);
        EXPECT_EQ(out->lastError(), std::nullopt);
        const auto s = *sim::outputSnapshot(c.card);
        EXPECT_EQ(s.framesShown, shownBefore + 1);
        EXPECT_EQ(s.width, 1920);
        EXPECT_EQ(s.height, 1080);
        EXPECT_EQ(s.pixelFormat, c.format);
        // Sample the middle of each quadrant and the corners of the full frame.
        const std::pair<std::int32_t, std::int32_t> points[] = {{480, 270}, {1440, 270}, {480, 810}, {1440, 810},
                                                                {0, 0},     {1919, 0},   {0, 1079},  {1919, 1079}};
        // Maps each point to its index in kQuadrants: first the four middles, then the four
        // corners, which would show a stretch that goes wrong at the edges.
        const int quadrantOf[] = {0, 1, 2, 3, 0, 1, 2, 3};
        for (std::size_t i = 0; i < std::size(points); ++i) {
            const auto [x, y] = points[i];
            const Colour want = Picture::kQuadrants[std::size_t(quadrantOf[i])];
            const std::uint8_t* p = pixelAt(s, x, y);
            // For point 1 at (1440, 270) the colour is green, {0, 255, 0, 255} in BGRA, so an ARGB
            // card should hold {255, 0, 255, 0}.
            const std::array<std::uint8_t, 4> expected =
                c.format == bmdFormat8BitARGB ? std::array<std::uint8_t, 4>{want.a, want.r, want.g, want.b}
                                              : std::array<std::uint8_t, 4>{want.b, want.g, want.r, want.a};
            // Stretching may round, so each byte may be off by 2.
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(p[k], expected[std::size_t(k)], 2) << "at " << x << "," << y << " byte " << k;
        }
        out->stop();
    }
}

TEST_F(DeckLinkOutputTest, FallsBackToArgbWhenTheModeLacksBgra) {
    // 720p5994 has BGRA on this card, 1080p5994 only ARGB, 1080p25 neither.
    auto bgra = open("ArgbOnly", -1, "720p5994");
    ASSERT_TRUE(bgra);
    EXPECT_EQ(bgra->pixelFormat(), bmdFormat8BitBGRA);
    // The card has to be released before the next open, or that open would fail as busy and never
    // reach the choice of format.
    bgra.reset();
    auto argb = open("ArgbOnly", -1, "1080p5994");
    ASSERT_TRUE(argb);
    EXPECT_EQ(argb->pixelFormat(), bmdFormat8BitARGB);
    argb.reset();

    std::string error;
    EXPECT_EQ(QXDeckLinkOutput::initWithName("ArgbOnly", -1, "1080p25", &error), nullptr);
    EXPECT_EQ(error, "ArgbOnly doesn't support 1080p25.");
    EXPECT_FALSE(sim::outputSnapshot("ArgbOnly")->enabled);
    EXPECT_EQ(sim::refCounts("ArgbOnly")->card, 1u);
    EXPECT_EQ(sim::refCounts("ArgbOnly")->output, 1u);
}

// NoFrames allows one frame while an open output keeps three, so opening fails partway. The frame
// already made must be freed, hence the check that none are alive.
TEST_F(DeckLinkOutputTest, OpeningFailuresReleaseWhatTheyTook) {
    struct Case {
        const char* card;
        std::string error;
    };
    const Case cases[] = {
        {"Busy", "Busy is busy. Another app (like ProPresenter) may be using it."},
        {"NoFrames", "Couldn't make video frames for the card."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card);
        std::string error;
        EXPECT_EQ(QXDeckLinkOutput::initWithName(c.card, -1, "1080p5994", &error), nullptr);
        EXPECT_EQ(error, c.error);
        const auto s = *sim::outputSnapshot(c.card);
        EXPECT_FALSE(s.enabled);
        EXPECT_EQ(s.framesAlive, 0);
        EXPECT_EQ(sim::refCounts(c.card)->card, 1u);
        EXPECT_EQ(sim::refCounts(c.card)->output, 1u);
    }
}

TEST_F(DeckLinkOutputTest, AnOutputInUseIsBusyForASecondOpener) {
    auto first = open("Beta");
    ASSERT_TRUE(first);
    std::string error;
    EXPECT_EQ(QXDeckLinkOutput::initWithName("Beta", -1, "1080p5994", &error), nullptr);
    EXPECT_EQ(error, "Beta is busy. Another app (like ProPresenter) may be using it.");
    // The failed opener must not have disabled the first one's output.
    EXPECT_TRUE(sim::outputSnapshot("Beta")->enabled);
    // Goes beyond the enabled flag: the first output must still be able to deliver a picture. The
    // count is 2 with the black frame.
    first->sendPixelBuffer(Picture(1920, 1080).buffer());
    EXPECT_EQ(first->framesSent(), 2u);
}

TEST_F(DeckLinkOutputTest, UnreadableModeSizeGivesFullHdFrames) {
    auto out = open("NoModeInfo");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width(), 1920);
    EXPECT_EQ(out->height(), 1080);
    // 7680 bytes a row shows that the card's frames really have this size, not just the reported
    // numbers.
    EXPECT_EQ(sim::outputSnapshot("NoModeInfo")->rowBytes, 1920 * 4);
    EXPECT_EQ(out->framesSent(), 1u);
}

TEST_F(DeckLinkOutputTest, AWrongPictureFormatIsRefusedWithoutUsingAPoolFrame) {
    auto out = open("Beta");
    ASSERT_TRUE(out);
    EXPECT_EQ(sim::outputSnapshot("Beta")->lastFrameSerial, 0); // black took frame 0
    const Picture picture(1920, 1080);
    // Only the format tag is wrong here. Size, stride and pixels are valid, so nothing else can
    // cause the refusal.
    out->sendPixelBuffer(picture.buffer(DeckLinkFourCC("2vuy")));
    EXPECT_EQ(out->lastError(), std::optional<std::string>("Unexpected picture format."));
    EXPECT_EQ(out->framesSent(), 1u);
    out->sendPixelBuffer(picture.buffer());
    EXPECT_EQ(sim::outputSnapshot("Beta")->lastFrameSerial, 1); // not 2: the refusal took none
    EXPECT_EQ(out->lastError(), std::nullopt);                  // a good frame clears the error
    EXPECT_EQ(out->framesSent(), 2u);
    // The pool is used in turn.
    out->sendPixelBuffer(picture.buffer());
    out->sendPixelBuffer(picture.buffer());
    // The serials run 0 for black, then 1 and 2 for pictures, then 0 again, which makes a pool of
    // three reused frames.
    EXPECT_EQ(sim::outputSnapshot("Beta")->lastFrameSerial, 0);
    EXPECT_EQ(sim::outputSnapshot("Beta")->framesAlive, 3);
}

TEST_F(DeckLinkOutputTest, MalformedPicturesAreRefusedNotRead) {
    auto out = open("Beta");
    ASSERT_TRUE(out);
    const Picture picture(1280, 720);
    QXPixelBuffer shortRows = picture.buffer();
    // A row of 1280 pixels needs 5120 bytes. Copying the buffer copies only the pointer, so
    // picture must stay alive through the loop.
    shortRows.bytesPerRow = 100; // rows shorter than the width: reading them would overrun
    QXPixelBuffer noPixels = picture.buffer();
    noPixels.base = nullptr;
    for (const QXPixelBuffer& b : {shortRows, noPixels}) {
        out->sendPixelBuffer(b);
        EXPECT_EQ(out->lastError(), std::optional<std::string>("Couldn't size the picture."));
    }
    out->sendPixelBuffer(nullptr); // nothing at all: ignored
    EXPECT_EQ(out->framesSent(), 1u);
}

// Opening succeeds even though the card refuses the black frame, and that refusal leaves lastError
// empty. Only a refused picture sets it, and framesSent leaves out frames the card didn't take.
TEST_F(DeckLinkOutputTest, AFrameTheCardRejectsIsReported) {
    auto out = open("Rejecting");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->framesSent(), 0u); // not even the black frame was taken
    EXPECT_EQ(out->lastError(), std::nullopt);
    out->sendPixelBuffer(Picture(1920, 1080).buffer());
    EXPECT_EQ(out->lastError(), std::optional<std::string>("The card didn't take the frame."));
    EXPECT_EQ(out->framesSent(), 0u);
}

TEST_F(DeckLinkOutputTest, AfterStopEverythingIsIgnoredAndTheCardIsFree) {
    auto out = open("Beta", -1, "720p5994");
    ASSERT_TRUE(out);
    out->sendPixelBuffer(Picture(1280, 720).buffer());
    out->stop();
    auto s = *sim::outputSnapshot("Beta");
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(s.framesAlive, 0);
    EXPECT_EQ(sim::refCounts("Beta")->card, 1u);
    EXPECT_EQ(sim::refCounts("Beta")->output, 1u);

    out->sendPixelBuffer(Picture(1280, 720).buffer());
    out->sendBlack();
    out->stop(); // twice: nothing more happens
    // One black frame and one picture from before stop(); the calls after it add nothing. The
    // name, mode and size stay readable on a stopped output.
    EXPECT_EQ(out->framesSent(), 2u);
    EXPECT_EQ(sim::outputSnapshot("Beta")->framesShown, 2u);
    EXPECT_EQ(out->name(), "Beta");
    EXPECT_EQ(out->mode(), "720p5994");
    EXPECT_EQ(out->width(), 1280);
    EXPECT_EQ(out->height(), 720);

    // Another opener can have the card now.
    EXPECT_TRUE(open("Beta"));
}

TEST(DeckLinkOutputNameless, AnEmptyNameFindsACardWithoutANameBeforeTheIndex) {
    qx::test::useVirtualCards(R"({"cards": [{"name": "Named", "output": {"pace": false}},
                                             {"model": "Nameless", "output": {"pace": false}}]})");
    EXPECT_EQ(QXDeckLinkOutput::devices(), (std::vector<QXDeckLinkDevice>{{0, "Named", ""}, {1, "", "Nameless"}}));
    // No card has index 99, so success can only come from the empty name matching the card whose
    // description has no name.
    auto out = QXDeckLinkOutput::initWithName("", 99, "1080p5994");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->name(), "");
    EXPECT_FALSE(sim::outputSnapshot("Named")->enabled);
}

TEST(DeckLinkOutputPacing, DisplayWaitsForTheModesFrameTime) {
    // Leaving out "pace": false keeps pacing on, unlike the outputs in kCards that turn it off.
    qx::test::useVirtualCards(R"({"cards": [{"name": "Paced", "output": {}}]})");
    const Picture picture(1920, 1080);
    // The clock starts after the picture has been filled, so that work can't help reach the limit.
    // Only a lower bound is checked, because a loaded machine may take any amount longer.
    const auto start = std::chrono::steady_clock::now();
    auto out = QXDeckLinkOutput::initWithName("Paced", -1, "1080p25");
    ASSERT_TRUE(out);
    for (int i = 0; i < 5; ++i)
        out->sendPixelBuffer(picture.buffer());
    // Five frames after the black one at 25 frames a second take at least 5 x 40 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(out->framesSent(), 6u);
}
