// The virtual input card's test picture: it must show a live signal as live. Every frame differs
// from the one before it (a moving block and a frame counter), in each pixel format the card
// gives, and a new opener of the input does not see the same first pictures as the last one.
#include "SimFixture.h"

#include "decklink/QXDeckLinkInput.h"
#include "decklink/sim/SimDriver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

using qx::QXDeckLinkInput;
namespace sim = qx::decklink::sim;

namespace {

struct Picture {
    std::int32_t w, h, rowBytes;
    BMDPixelFormat format;
    std::vector<std::uint8_t> bytes;

    Picture(std::int32_t width, std::int32_t height, BMDPixelFormat f, std::uint64_t frame)
        : w(width), h(height), rowBytes(f == bmdFormat8BitYUV ? width * 2 : width * 4), format(f),
          bytes(std::size_t(rowBytes) * std::size_t(height)) {
        sim::drawTestPicture(bytes.data(), w, h, rowBytes, format, frame);
    }
    // Whether rows [y0, y1) are byte for byte those of another picture.
    bool sameRows(const Picture& o, std::int32_t y0, std::int32_t y1) const {
        return std::memcmp(bytes.data() + std::size_t(y0) * std::size_t(rowBytes),
                           o.bytes.data() + std::size_t(y0) * std::size_t(rowBytes),
                           std::size_t(y1 - y0) * std::size_t(rowBytes)) == 0;
    }
};

TEST(SimTestPicture, EachFrameDiffersFromTheNextAndFromTheOneAHundredLaterOnlyInTheBottomStrip) {
    struct Case {
        std::int32_t w, h;
        BMDPixelFormat format;
        const char* name;
    };
    const Case cases[] = {{1920, 1080, bmdFormat8BitYUV, "1080 4:2:2"},
                          {1280, 720, bmdFormat8BitYUV, "720 4:2:2"},
                          {1920, 1080, bmdFormat8BitARGB, "1080 ARGB"},
                          {1280, 720, bmdFormat8BitBGRA, "720 BGRA"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int32_t stripTop = c.h - c.h / 8;
        // 100 frames on, the block is back where it was: only the counter tells them apart.
        for (const std::uint64_t frame : {std::uint64_t(0), std::uint64_t(41), std::uint64_t(999998)}) {
            SCOPED_TRACE(frame);
            const Picture now(c.w, c.h, c.format, frame);
            for (const std::uint64_t later : {frame + 1, frame + 100}) {
                const Picture next(c.w, c.h, c.format, later);
                EXPECT_TRUE(now.sameRows(next, 0, stripTop)) << later << ": the bars stay";
                EXPECT_FALSE(now.sameRows(next, stripTop, c.h)) << later << ": the strip changes";
            }
        }
    }
}

// A card description with one input whose frames come only when the test steps them.
const char* kCards = R"({"cards": [{"name": "Cam", "model": "Recorder", "input": {"timing": "manual"}}]})";

struct Pictures {
    std::mutex lock;
    std::vector<std::vector<std::uint8_t>> jpegs;
    QXDeckLinkInput::OnFrame callback() {
        return [this](std::optional<std::span<const std::uint8_t>> jpeg) {
            std::lock_guard l(lock);
            if (jpeg)
                jpegs.emplace_back(jpeg->begin(), jpeg->end());
        };
    }
};

// The signal runs on while nobody captures it, as a camera's does: a capture opened afresh (a
// new viewer after the last one left, a snapshot taken later) must not start from the very
// picture the previous capture started from, or every look at the stream shows the same still.
TEST(SimTestPicture, ANewOpenerOfTheInputDoesNotSeeThePicturesOfTheLastOneAgain) {
    qx::test::useVirtualCards(kCards);
    std::vector<std::vector<std::uint8_t>> firsts;
    for (int open = 0; open < 2; ++open) {
        Pictures got;
        double now = 1000;
        auto in = QXDeckLinkInput::initWithName("Cam", -1, 640, 360, 60, 0.8, got.callback());
        ASSERT_TRUE(in);
        in->setClock([&now] { return now; });
        for (int i = 0; i < 3; ++i) {
            now += 1.0;
            ASSERT_TRUE(sim::step("Cam", 1));
        }
        in->stop();
        ASSERT_EQ(got.jpegs.size(), 3u);
        EXPECT_TRUE(got.jpegs[0] != got.jpegs[1]) << "open " << open << ": frames 1 and 2 alike";
        EXPECT_TRUE(got.jpegs[1] != got.jpegs[2]) << "open " << open << ": frames 2 and 3 alike";
        firsts.push_back(got.jpegs[0]);
    }
    EXPECT_TRUE(firsts[0] != firsts[1]) << "the second open started from the first one's picture";
}

} // namespace
