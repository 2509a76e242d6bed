#include "decklink/ImageOps.h"

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>
#include <turbojpeg.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace qx::decklink {

namespace {

constexpr std::uint8_t kReverse[16] = {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12};
constexpr std::int32_t kStripRows = 16;
// Destination rows per band of uyvyToBgraScaled: from 1080p to 720p about 50 source rows (380 KB
// of BGRA), which stays in a core's cache between the conversion and the scaler.
constexpr std::int32_t kBandRows = 32;

bool fitsInt(std::size_t v) {
    return v <= std::size_t(INT_MAX);
}

} // namespace

void copyRows(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst, std::size_t dstStride,
              std::size_t rowBytes, std::int32_t h) {
    if (srcStride == rowBytes && dstStride == rowBytes) {
        std::memcpy(dst, src, rowBytes * std::size_t(std::max(0, h)));
        return;
    }
    for (std::int32_t i = 0; i < h; ++i)
        std::memcpy(dst + std::size_t(i) * dstStride, src + std::size_t(i) * srcStride, rowBytes);
}

bool reverseChannels(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst, std::size_t dstStride,
                     std::int32_t w, std::int32_t h) {
    if (!src || !dst || w <= 0 || h <= 0 || !fitsInt(srcStride) || !fitsInt(dstStride))
        return false;
    return libyuv::ARGBShuffle(src, int(srcStride), dst, int(dstStride), kReverse, w, h) == 0;
}

bool uyvyToBgra(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst, std::size_t dstStride,
                std::int32_t w, std::int32_t h, std::vector<std::uint8_t>& planar) {
    if (!src || !dst || w <= 0 || h <= 0 || !fitsInt(srcStride) || !fitsInt(dstStride))
        return false;
    // libyuv has no packed 4:2:2 call that takes a matrix, so go through planar 4:2:2 a strip of
    // rows at a time: the strip stays in cache between the two passes.
    const std::size_t yStride = std::size_t(w);
    const std::size_t cStride = std::size_t(w + 1) / 2;
    const std::size_t need = (yStride + 2 * cStride) * kStripRows;
    if (planar.size() < need)
        planar.resize(need);
    std::uint8_t* y = planar.data();
    std::uint8_t* u = y + yStride * kStripRows;
    std::uint8_t* v = u + cStride * kStripRows;
    for (std::int32_t row = 0; row < h; row += kStripRows) {
        const std::int32_t rows = std::min(kStripRows, h - row);
        const std::uint8_t* s = src + std::size_t(row) * srcStride;
        std::uint8_t* d = dst + std::size_t(row) * dstStride;
        if (libyuv::UYVYToI422(s, int(srcStride), y, int(yStride), u, int(cStride), v, int(cStride), w, rows) != 0)
            return false;
        if (libyuv::I422ToARGBMatrix(y, int(yStride), u, int(cStride), v, int(cStride), d, int(dstStride),
                                     &libyuv::kYuvH709Constants, w, rows) != 0)
            return false;
    }
    return true;
}

bool scaleBgra(const std::uint8_t* src, std::size_t srcStride, std::int32_t sw, std::int32_t sh, std::uint8_t* dst,
               std::size_t dstStride, std::int32_t dw, std::int32_t dh, ScaleQuality quality) {
    if (!src || !dst || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || !fitsInt(srcStride) || !fitsInt(dstStride))
        return false;
    const auto filter = quality == ScaleQuality::High ? libyuv::kFilterBox : libyuv::kFilterBilinear;
    return libyuv::ARGBScale(src, int(srcStride), sw, sh, dst, int(dstStride), dw, dh, filter) == 0;
}

PictureFault uyvyToBgraScaled(const std::uint8_t* src, std::size_t srcStride, std::int32_t w, std::int32_t h,
                              std::uint8_t* dst, std::size_t dstStride, std::int32_t dw, std::int32_t dh,
                              std::vector<std::uint8_t>& band, std::vector<std::uint8_t>& planar) {
    if (!src || !dst || w <= 0 || h <= 0 || dw <= 0 || dh <= 0 || !fitsInt(srcStride) || !fitsInt(dstStride))
        return PictureFault::Read;
    if (w == dw && h == dh)
        return uyvyToBgra(src, srcStride, dst, dstStride, w, h, planar) ? PictureFault::None : PictureFault::Read;
    const std::size_t bandStride = std::size_t(w) * 4;
    if (!fitsInt(bandStride))
        return PictureFault::Read;
    for (std::int32_t top = 0; top < dh; top += kBandRows) {
        const std::int32_t rows = std::min(kBandRows, dh - top);
        // The scaler reads, for destination rows top .. top + rows - 1, the source rows around
        // top * h / dh .. (top + rows) * h / dh and the one below each for the blend; one row
        // more above and two below cover its rounding.
        const std::int32_t first = std::int32_t(std::max<std::int64_t>(0, std::int64_t(top) * h / dh - 1));
        const std::int32_t end =
            std::int32_t(std::min<std::int64_t>(h, (std::int64_t(top + rows) * h + dh - 1) / dh + 2));
        const std::size_t need = bandStride * std::size_t(end - first);
        if (band.size() < need)
            band.resize(need);
        if (!uyvyToBgra(src + std::size_t(first) * srcStride, srcStride, band.data(), bandStride, w, end - first,
                        planar))
            return PictureFault::Read;
        // The scaler addresses rows of the whole picture; the band holds rows first .. end - 1 of
        // it, so it is handed the address the whole picture would start at. It reads only there.
        const auto* picture = reinterpret_cast<const std::uint8_t*>(reinterpret_cast<std::uintptr_t>(band.data()) -
                                                                    std::uintptr_t(first) * bandStride);
        if (libyuv::ARGBScaleClip(picture, int(bandStride), w, h, dst, int(dstStride), dw, dh, 0, top, dw, rows,
                                  libyuv::kFilterBilinear) != 0)
            return PictureFault::Size;
    }
    return PictureFault::None;
}

PictureFault argbToBgraScaled(const std::uint8_t* src, std::size_t srcStride, std::int32_t w, std::int32_t h,
                              std::uint8_t* dst, std::size_t dstStride, std::int32_t dw, std::int32_t dh) {
    if (w == dw && h == dh)
        return reverseChannels(src, srcStride, dst, dstStride, w, h) ? PictureFault::None : PictureFault::Read;
    if (!scaleBgra(src, srcStride, w, h, dst, dstStride, dw, dh, ScaleQuality::Default))
        return PictureFault::Size;
    return reverseChannels(dst, dstStride, dst, dstStride, dw, dh) ? PictureFault::None : PictureFault::Read;
}

int jpegQuality(double quality) {
    if (!std::isfinite(quality))
        return 60;
    return int(std::clamp(std::lround(quality * 100.0), 1L, 100L));
}

JpegEncoder::JpegEncoder(std::int32_t w, std::int32_t h) : _w(w), _h(h) {
    _handle = tjInitCompress();
    const unsigned long size = tjBufSize(w, h, TJSAMP_420);
    if (_handle && size != static_cast<unsigned long>(-1)) {
        _buf = tjAlloc(int(size));
        if (_buf)
            _capacity = size;
    }
}

JpegEncoder::~JpegEncoder() {
    if (_buf)
        tjFree(_buf);
    if (_handle)
        tjDestroy(_handle);
}

std::span<const std::uint8_t> JpegEncoder::encode(const std::uint8_t* bgrx, std::size_t stride, int quality100) {
    if (!_handle || !_buf || !bgrx || !fitsInt(stride))
        return {};
    unsigned long size = _capacity;
    // NOREALLOC: the buffer is big enough for the worst case, so encoding never allocates.
    if (tjCompress2(_handle, bgrx, _w, int(stride), _h, TJPF_BGRX, &_buf, &size, TJSAMP_420, quality100,
                    TJFLAG_NOREALLOC) != 0)
        return {};
    return {_buf, std::size_t(size)};
}

} // namespace qx::decklink
