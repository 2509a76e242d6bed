#pragma once

// Pixel work of the card wrappers, on libyuv (conversion, channel order, scaling) and
// libjpeg-turbo (JPEG). "BGRA" is the byte order in memory: blue, green, red, alpha.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qx::decklink {

// Copies h rows of rowBytes bytes between buffers with different strides.
void copyRows(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst, std::size_t dstStride,
              std::size_t rowBytes, std::int32_t h);

// Reverses the four bytes of every pixel (the permutation 3, 2, 1, 0): BGRA <-> ARGB. src and
// dst may be the same buffer. False on bad arguments.
bool reverseChannels(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst, std::size_t dstStride,
                     std::int32_t w, std::int32_t h);

// 8-bit 4:2:2 Cb Y'0 Cr Y'1 (UYVY) to opaque BGRA with the BT.709 matrix and video range.
// planar is scratch space that grows to what a strip of rows needs and is then reused.
bool uyvyToBgra(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst, std::size_t dstStride,
                std::int32_t w, std::int32_t h, std::vector<std::uint8_t>& planar);

enum class ScaleQuality { Default, High };

// Stretches a BGRA picture to another size (aspect ratio not kept).
bool scaleBgra(const std::uint8_t* src, std::size_t srcStride, std::int32_t sw, std::int32_t sh, std::uint8_t* dst,
               std::size_t dstStride, std::int32_t dw, std::int32_t dh, ScaleQuality quality);

// Which step of a conversion with scaling went wrong.
enum class PictureFault { None, Read, Size };

// uyvyToBgra of the whole frame followed by scaleBgra (Default) into dst, with the same pixels,
// but a band of rows at a time through band, a buffer of a few dozen rows: the full-size BGRA
// picture is never written out to memory and read back (at 1080p to 720p that saves about a quarter
// of the frame's time). Same size: converts straight into dst. band and planar are scratch space
// that grows and is then reused.
PictureFault uyvyToBgraScaled(const std::uint8_t* src, std::size_t srcStride, std::int32_t w, std::int32_t h,
                              std::uint8_t* dst, std::size_t dstStride, std::int32_t dw, std::int32_t dh,
                              std::vector<std::uint8_t>& band, std::vector<std::uint8_t>& planar);

// reverseChannels followed by scaleBgra (Default) into dst. Scaling treats the four bytes of a
// pixel alike, so the picture is scaled first and only the small one is reordered.
PictureFault argbToBgraScaled(const std::uint8_t* src, std::size_t srcStride, std::int32_t w, std::int32_t h,
                              std::uint8_t* dst, std::size_t dstStride, std::int32_t dw, std::int32_t dh);

// libjpeg's 1-100 scale for a quality of 0..1.
int jpegQuality(double quality);

// Encodes BGRX pictures (the fourth byte ignored) of one size as baseline 4:2:0 JPEG into a buffer
// made once, big enough for any picture of that size.
class JpegEncoder {
public:
    JpegEncoder(std::int32_t w, std::int32_t h);
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    std::int32_t width() const { return _w; }
    std::int32_t height() const { return _h; }

    // The JPEG bytes (valid until the next call), or an empty span on failure.
    std::span<const std::uint8_t> encode(const std::uint8_t* bgrx, std::size_t stride, int quality100);

private:
    std::int32_t _w, _h;
    void* _handle = nullptr;
    unsigned char* _buf = nullptr;
    unsigned long _capacity = 0;
};

} // namespace qx::decklink
