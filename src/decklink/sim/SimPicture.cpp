#include "decklink/sim/SimPicture.h"

#include "decklink/sim/SimDriver.h"

#include <algorithm>
#include <cstring>

namespace qx::decklink::sim {

std::int32_t rowBytesFor(std::int32_t width, BMDPixelFormat format) {
    switch (format) {
    case bmdFormat8BitYUV: return width * 2;
    case bmdFormat10BitYUV: return ((width + 47) / 48) * 128;
    default: return width * 4;
    }
}

namespace {

struct YCbCr {
    std::uint8_t y, cb, cr;
};

YCbCr toYCbCr709(Rgb c) {
    const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    const double ey = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    auto clamp8 = [](double v) { return std::uint8_t(std::clamp(v + 0.5, 0.0, 255.0)); };
    return {clamp8(16 + 219 * ey), clamp8(128 + 224 * (b - ey) / 1.8556), clamp8(128 + 224 * (r - ey) / 1.5748)};
}

// Where the moving parts of the test picture sit: a strip along the bottom (1/8 of the height)
// holding a block that crosses its track once every 100 frames and, at its right end, the frame
// number in seven-segment digits. Everything above the strip is the same in every frame.
struct StripLayout {
    static constexpr int kDigits = 6; // the frame number modulo 1,000,000

    std::int32_t top, height;
    std::int32_t trackWidth, blockWidth;
    // The counter; digitHeight is 0 when the picture is too small to hold it.
    std::int32_t digitsLeft, digitsTop, digitWidth, digitHeight, stroke, gap;

    StripLayout(std::int32_t width, std::int32_t pictureHeight) {
        height = pictureHeight / 8;
        top = pictureHeight - height;
        digitHeight = height * 3 / 5;
        digitWidth = digitHeight / 2;
        stroke = std::max(1, digitHeight / 8);
        gap = std::max(1, digitWidth / 3);
        const std::int32_t margin = height / 5;
        const std::int32_t counterWidth = kDigits * digitWidth + (kDigits - 1) * gap;
        if (digitHeight < 5 || counterWidth + 2 * margin > width / 2) {
            digitHeight = 0;
            trackWidth = width;
        } else {
            digitsLeft = width - margin - counterWidth;
            digitsTop = top + (height - digitHeight) / 2;
            trackWidth = digitsLeft - margin;
        }
        blockWidth = std::max(2, width / 20);
    }

    std::int32_t blockLeft(std::uint64_t frame) const {
        return std::int32_t(std::int64_t(frame % 100) * std::max(0, trackWidth - blockWidth) / 99);
    }
};

constexpr Rgb kStripWhite{235, 235, 235};
constexpr Rgb kStripBlack{0, 0, 0};

// Pixel x of the test picture at row y, without the counter: the bars above, the strip with the
// block below.
Rgb testPixel(std::int32_t x, std::int32_t y, std::int32_t width, const StripLayout& strip, std::uint64_t frame) {
    if (y < strip.top)
        return kBarColours[std::size_t(std::min<std::int64_t>(7, std::int64_t(x) * 8 / width))];
    const std::int32_t left = strip.blockLeft(frame);
    return (x >= left && x < left + strip.blockWidth) ? kStripWhite : kStripBlack;
}

// Fills columns [x0, x1) of rows [y0, y1) with one colour in the frame's own pixel format. 4:2:2
// pixels come in pairs sharing their colour difference, so the columns widen to whole pairs.
void fillRect(std::uint8_t* bytes, std::int32_t rowBytes, BMDPixelFormat format, std::int32_t x0, std::int32_t y0,
              std::int32_t x1, std::int32_t y1, Rgb c) {
    if (format == bmdFormat8BitYUV) {
        const YCbCr v = toYCbCr709(c);
        x0 &= ~1;
        x1 = (x1 + 1) & ~1;
        for (std::int32_t y = y0; y < y1; ++y) {
            std::uint8_t* p = bytes + std::size_t(y) * std::size_t(rowBytes) + std::size_t(x0) * 2;
            for (std::int32_t x = x0; x < x1; x += 2, p += 4)
                p[0] = v.cb, p[1] = v.y, p[2] = v.cr, p[3] = v.y;
        }
    } else if (format == bmdFormat8BitARGB || format == bmdFormat8BitBGRA) {
        const std::uint8_t px[4] = {format == bmdFormat8BitARGB ? std::uint8_t(255) : c.b,
                                    format == bmdFormat8BitARGB ? c.r : c.g,
                                    format == bmdFormat8BitARGB ? c.g : c.r,
                                    format == bmdFormat8BitARGB ? c.b : std::uint8_t(255)};
        for (std::int32_t y = y0; y < y1; ++y) {
            std::uint8_t* p = bytes + std::size_t(y) * std::size_t(rowBytes) + std::size_t(x0) * 4;
            for (std::int32_t x = x0; x < x1; ++x, p += 4)
                std::memcpy(p, px, 4);
        }
    }
}

// The frame number in seven-segment digits over the strip's right end: a few dozen small
// rectangles, so every frame differs from the one before even where the block's track repeats.
void drawCounter(std::uint8_t* bytes, std::int32_t rowBytes, BMDPixelFormat format, const StripLayout& strip,
                 std::uint64_t frame) {
    if (strip.digitHeight == 0)
        return;
    // Segments a to g, as bits 0 to 6, lit for each digit.
    static constexpr std::uint8_t kLit[10] = {0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f};
    const std::int32_t w = strip.digitWidth, h = strip.digitHeight, t = strip.stroke, mid = h / 2;
    struct Box {
        std::int32_t x0, y0, x1, y1;
    };
    const Box segments[7] = {{0, 0, w, t},       {w - t, 0, w, mid + t / 2}, {w - t, mid - t / 2, w, h},
                             {0, h - t, w, h},   {0, mid - t / 2, t, h},     {0, 0, t, mid + t / 2},
                             {0, mid - t / 2, w, mid - t / 2 + t}};
    std::uint64_t rest = frame;
    for (int i = StripLayout::kDigits - 1; i >= 0; --i, rest /= 10) {
        const std::int32_t left = strip.digitsLeft + i * (w + strip.gap);
        for (int s = 0; s < 7; ++s) {
            if (kLit[rest % 10] & (1 << s)) {
                const Box& b = segments[s];
                fillRect(bytes, rowBytes, format, left + b.x0, strip.digitsTop + b.y0, left + b.x1,
                         strip.digitsTop + b.y1, kStripWhite);
            }
        }
    }
}

} // namespace

void drawRows(std::uint8_t* bytes, std::int32_t width, std::int32_t height, std::int32_t rowBytes,
              BMDPixelFormat format, std::uint64_t frame, std::int32_t firstRow) {
    const StripLayout strip(width, height);
    for (std::int32_t y = firstRow; y < height; ++y) {
        std::uint8_t* row = bytes + std::size_t(y) * std::size_t(rowBytes);
        // Rows within the bars, and rows within the strip, are all alike: draw one, copy the rest.
        if (y != firstRow && y != strip.top) {
            std::memcpy(row, row - rowBytes, std::size_t(rowBytes));
            continue;
        }
        if (format == bmdFormat8BitYUV) {
            for (std::int32_t x = 0; x + 1 < width; x += 2) {
                const YCbCr a = toYCbCr709(testPixel(x, y, width, strip, frame));
                const YCbCr b = toYCbCr709(testPixel(x + 1, y, width, strip, frame));
                std::uint8_t* p = row + std::size_t(x) * 2;
                p[0] = std::uint8_t((a.cb + b.cb + 1) / 2);
                p[1] = a.y;
                p[2] = std::uint8_t((a.cr + b.cr + 1) / 2);
                p[3] = b.y;
            }
        } else if (format == bmdFormat8BitARGB || format == bmdFormat8BitBGRA) {
            for (std::int32_t x = 0; x < width; ++x) {
                const Rgb c = testPixel(x, y, width, strip, frame);
                std::uint8_t* p = row + std::size_t(x) * 4;
                if (format == bmdFormat8BitARGB) {
                    p[0] = 255, p[1] = c.r, p[2] = c.g, p[3] = c.b;
                } else {
                    p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 255;
                }
            }
        } else {
            std::memset(row, 0x40, std::size_t(rowBytes));
        }
    }
    if (firstRow <= strip.top)
        drawCounter(bytes, rowBytes, format, strip, frame);
}

void drawTestPicture(std::uint8_t* bytes, std::int32_t width, std::int32_t height, std::int32_t rowBytes,
                     BMDPixelFormat format, std::uint64_t frame) {
    drawRows(bytes, width, height, rowBytes, format, frame, 0);
}

} // namespace qx::decklink::sim
