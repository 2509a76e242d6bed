// 4:2:2 frames are converted and scaled a band of rows at a time, and RGB frames are scaled before
// their channels are reordered: both must give exactly the pixels of converting the whole frame
// first and then scaling it. A band that left out a row the scaler reads would show what the
// scratch buffer held before (here another picture), or read outside it (ASan).
#include "decklink/ImageOps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace dl = qx::decklink;

namespace {

// Source width and height first, then the size to scale to.
struct Sizes {
    std::int32_t w, h, dw, dh;
};

// The fixed seed gives the same bytes on each run, so a failing size fails again. Values run from
// 16 to 235 (16 plus a remainder of 0 to 219).
std::vector<std::uint8_t> noise(std::size_t n, std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v)
        b = std::uint8_t(16 + gen() % 220);
    return v;
}

class Conversion : public ::testing::TestWithParam<Sizes> {};

TEST_P(Conversion, BandedYuvConversionMatchesTheWholeFrame) {
    const auto [w, h, dw, dh] = GetParam();
    // Two 4:2:2 pixels share four bytes, so an odd width rounds up to a whole pair: 1919 gives 960
    // pairs, 3840 bytes, and 3852 with the padding. Code that took width times two as the stride
    // would drift further off with each row.
    const std::size_t srcStride = std::size_t(w + 1) / 2 * 4 + 12; // padded rows, as cards give
    const auto src = noise(srcStride * std::size_t(h), 7);
    const std::size_t fullStride = std::size_t(w) * 4, dstStride = std::size_t(dw) * 4;

    std::vector<std::uint8_t> planar, full(fullStride * std::size_t(h)), expected(dstStride * std::size_t(dh));
    ASSERT_TRUE(dl::uyvyToBgra(src.data(), srcStride, full.data(), fullStride, w, h, planar));
    ASSERT_TRUE(dl::scaleBgra(full.data(), fullStride, w, h, expected.data(), dstStride, dw, dh,
                              dl::ScaleQuality::Default));

    // Eight source-wide BGRA rows from another seed, so that anything left in the buffer differs
    // from the picture.
    std::vector<std::uint8_t> band = noise(fullStride * 8, 99), got(dstStride * std::size_t(dh));
    ASSERT_EQ(dl::uyvyToBgraScaled(src.data(), srcStride, w, h, got.data(), dstStride, dw, dh, band, planar),
              dl::PictureFault::None);
    // Exact bytes, alpha included: rounding at the edge of a band may not differ by even one.
    EXPECT_TRUE(got == expected);
}

TEST_P(Conversion, RgbFramesScaleFirstWithTheSamePixels) {
    const auto [w, h, dw, dh] = GetParam();
    const std::size_t srcStride = std::size_t(w) * 4 + 8, fullStride = std::size_t(w) * 4,
                      dstStride = std::size_t(dw) * 4;
    const auto src = noise(srcStride * std::size_t(h), 3);

    std::vector<std::uint8_t> full(fullStride * std::size_t(h)), expected(dstStride * std::size_t(dh));
    // Reversing the four bytes turns A, R, G, B into B, G, R, A. Doing this before or after
    // scaling gives equal bytes as long as the scaler treats the four channels alike.
    ASSERT_TRUE(dl::reverseChannels(src.data(), srcStride, full.data(), fullStride, w, h));
    ASSERT_TRUE(dl::scaleBgra(full.data(), fullStride, w, h, expected.data(), dstStride, dw, dh,
                              dl::ScaleQuality::Default));

    std::vector<std::uint8_t> got(dstStride * std::size_t(dh));
    ASSERT_EQ(dl::argbToBgraScaled(src.data(), srcStride, w, h, got.data(), dstStride, dw, dh), dl::PictureFault::None);
    EXPECT_TRUE(got == expected);
}

// The sizes cover shrinking, enlarging, odd dimensions, equal sizes, and one direction growing
// while the other shrinks. In 64x1000 to 64x33 an output row stands for about 30 source rows, far
// more than the eight the band buffer starts with.
INSTANTIATE_TEST_SUITE_P(Sizes, Conversion,
                         ::testing::Values(Sizes{1920, 1080, 1280, 720}, Sizes{1920, 1080, 640, 360},
                                           Sizes{3840, 2160, 1280, 720}, Sizes{1919, 1079, 1280, 720},
                                           Sizes{1280, 720, 1920, 1080}, Sizes{720, 486, 1280, 720},
                                           Sizes{1280, 720, 1280, 720}, Sizes{100, 3, 7, 50},
                                           Sizes{3, 100, 50, 7}, Sizes{64, 1000, 64, 33}),
                         [](const auto& info) {
                             // The name becomes part of the test's name, so it must be unique and
                             // made of letters and digits, as in 1920x1080to1280x720.
                             const Sizes& s = info.param;
                             return std::to_string(s.w) + "x" + std::to_string(s.h) + "to" + std::to_string(s.dw) +
                                    "x" + std::to_string(s.dh);
                         });

TEST(ConversionFaults, EachStepSaysWhatFailed) {
    std::vector<std::uint8_t> dst(16), band, planar;
    const std::uint8_t src[16] = {};
    EXPECT_EQ(dl::uyvyToBgraScaled(nullptr, 8, 2, 2, dst.data(), 8, 1, 1, band, planar), dl::PictureFault::Read);
    EXPECT_EQ(dl::uyvyToBgraScaled(src, 8, 2, 2, dst.data(), 8, 0, 1, band, planar), dl::PictureFault::Read);
    // A missing destination counts as Size when 2x2 must shrink to 1x1, but as Read in the next
    // line, where the sizes are equal and nothing needs scaling.
    EXPECT_EQ(dl::argbToBgraScaled(src, 8, 2, 2, nullptr, 8, 1, 1), dl::PictureFault::Size);
    EXPECT_EQ(dl::argbToBgraScaled(src, 8, 2, 2, nullptr, 8, 2, 2), dl::PictureFault::Read);
    EXPECT_EQ(dl::argbToBgraScaled(src, 8, 2, 2, dst.data(), 8, 1, 1), dl::PictureFault::None);
}

} // namespace
