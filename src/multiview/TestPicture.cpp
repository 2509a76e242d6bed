/*
 * Paints a synthetic frame into a caller-supplied pixel buffer and compresses it to JPEG in
 * memory. The picture depends only on size and tick, so equal inputs give equal pixels. Painting
 * runs back to front: background, tiles, then the bar, which blends with what is already there.
 * The encoder keeps one TurboJPEG handle per thread, the only state that outlives a call.
 */
#include "multiview/TestPicture.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qx::mv {

namespace {

std::uint8_t level(double v) { return std::uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

// Fills the pixels whose centres lie inside [x0, x1) x [y0, y1).
void fillRect(std::uint8_t* px, int w, int h, int stride, double x0, double y0, double x1, double y1, std::uint8_t r,
              std::uint8_t g, std::uint8_t b) {
    // Rounding the edges and clipping them to the picture lets callers pass fractional or outside
    // bounds; an inverted rectangle draws nothing.
    const int ix0 = std::max(0, int(std::lround(x0)));
    const int iy0 = std::max(0, int(std::lround(y0)));
    const int ix1 = std::min(w, int(std::lround(x1)));
    const int iy1 = std::min(h, int(std::lround(y1)));
    for (int y = iy0; y < iy1; ++y) {
        std::uint8_t* row = px + std::ptrdiff_t(y) * stride;
        for (int x = ix0; x < ix1; ++x) {
            row[4 * x + 0] = b;
            row[4 * x + 1] = g;
            row[4 * x + 2] = r;
            row[4 * x + 3] = 0xff;
        }
    }
}

struct TjHandle {
    tjhandle h = tjInitCompress();
    ~TjHandle() {
        if (h)
            tjDestroy(h);
    }
};

} // namespace

int testPictureBarLeft(int w, std::int64_t tick) {
    // The second modulo keeps negative ticks in 0..99: -1 gives 99. At width 1280, tick 25 puts
    // the bar at 320.
    const std::int64_t m = ((tick % 100) + 100) % 100;
    return int(std::lround(double(m) / 100.0 * w));
}

void drawTestPicture(std::uint8_t* px, int w, int h, int stride, std::int64_t tick) {
    const std::uint8_t bg = level(0.08);
    fillRect(px, w, h, stride, 0, 0, w, h, bg, bg, bg);

    const double cw = w / 4.0;
    const double ch = h / 4.0;
    struct Tile {
        // A span counts grid cells both across and down, so 2 covers a quarter of the picture.
        int row, col, span;
    };
    static constexpr Tile tiles[] = {{0, 0, 2}, {0, 2, 2}, {2, 0, 1}, {2, 1, 1}, {2, 2, 1},
                                     {2, 3, 1}, {3, 0, 1}, {3, 1, 1}, {3, 2, 1}, {3, 3, 1}};
    for (const Tile& t : tiles) {
        const int k = (4 * t.row + t.col) % 7;
        const double x0 = t.col * cw + 3, y0 = t.row * ch + 3;
        const double x1 = (t.col + t.span) * cw - 3, y1 = (t.row + t.span) * ch - 3;
        fillRect(px, w, h, stride, x0, y0, x1, y1, level(0.2 + 0.5 * k / 7.0), level(0.3), level(0.6 - 0.4 * k / 7.0));
    }

    // White at 0.8 opacity over whatever is below.
    const int left = testPictureBarLeft(w, tick);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = px + std::ptrdiff_t(y) * stride;
        for (int x = std::max(0, left); x < std::min(w, left + 6); ++x) {
            // Cannot overflow a byte: 255 gives 204 + 51 = 255, and the background's 20 gives 208.
            for (int c = 0; c < 3; ++c)
                row[4 * x + c] = std::uint8_t(std::lround(0.8 * 255 + 0.2 * row[4 * x + c]));
        }
    }
}

QByteArray encodeJpegBgrx(const std::uint8_t* bgrx, int w, int h, int stride, double quality) {
    thread_local TjHandle tj;
    if (!tj.h || w <= 0 || h <= 0)
        return {};
    // Starting from null makes TurboJPEG allocate the output, so each path below must release it
    // with tjFree, after the bytes are copied.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int q = std::clamp(int(std::lround(quality * 100.0)), 1, 100);
    if (tjCompress2(tj.h, bgrx, w, stride, h, TJPF_BGRX, &out, &size, TJSAMP_420, q, TJFLAG_FASTDCT) != 0) {
        tjFree(out);
        return {};
    }
    QByteArray jpeg(reinterpret_cast<const char*>(out), qsizetype(size));
    tjFree(out);
    return jpeg;
}

QByteArray makeTestPictureJpeg(int w, int h, std::int64_t tick) {
    // Must precede the allocation, where a negative size would convert to a huge unsigned one.
    if (w <= 0 || h <= 0)
        return {};
    const int stride = w * 4;
    std::vector<std::uint8_t> px(std::size_t(stride) * std::size_t(h));
    drawTestPicture(px.data(), w, h, stride, tick);
    return encodeJpegBgrx(px.data(), w, h, stride, 0.6);
}

} // namespace qx::mv
