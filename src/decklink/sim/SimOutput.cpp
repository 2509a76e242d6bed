/*
 * Plays the part of a card's output: it accepts frames, holds the caller to the mode's frame rate
 * and remembers what was shown last. EnableVideoOutput fixes the mode and restarts the pacing
 * clock; DisplayVideoFrameSync then checks a frame against that mode, waits for its slot and
 * records it. The record and the counters are guarded by one mutex, under which snapshot() copies
 * them out. cableToInput uses none of that state and converts pixels between buffers its caller
 * supplies.
 */
#include "decklink/sim/SimOutput.h"

#include "decklink/sim/SimPicture.h"
#include "decklink/sim/SimPresence.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace qx::decklink::sim {

// A frame an output showed (BGRA or ARGB bytes) as an input of the same size receives it: 4:2:2
// Y'CbCr (BT.709, video range; chroma from the mean of each pixel pair) or ARGB.
void cableToInput(const std::uint8_t* src, std::int32_t srcRowBytes, BMDPixelFormat srcFormat, std::uint8_t* dst,
                  std::int32_t dstRowBytes, BMDPixelFormat dstFormat, std::int32_t width, std::int32_t height) {
    const bool argb = srcFormat == bmdFormat8BitARGB;
    // Byte offsets of red, green and blue within a 4-byte pixel: 1, 2, 3 for ARGB and 2, 1, 0 for
    // BGRA. A source format other than ARGB is read as BGRA.
    const int ri = argb ? 1 : 2, gi = argb ? 2 : 1, bi = argb ? 3 : 0;
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* in = src + std::size_t(y) * std::size_t(srcRowBytes);
        std::uint8_t* out = dst + std::size_t(y) * std::size_t(dstRowBytes);
        if (dstFormat == bmdFormat8BitARGB) {
            for (std::int32_t x = 0; x < width; ++x, in += 4, out += 4) {
                out[0] = 255, out[1] = in[ri], out[2] = in[gi], out[3] = in[bi];
            }
            continue;
        }
        // Two source pixels (8 bytes) become one 4-byte group: Cb, Y0, Cr, Y1. An odd width leaves
        // its last column unwritten: width 5 converts pixels 0 to 3.
        for (std::int32_t x = 0; x + 1 < width; x += 2, in += 8, out += 4) {
            const int r0 = in[ri], g0 = in[gi], b0 = in[bi];
            const int r1 = in[4 + ri], g1 = in[4 + gi], b1 = in[4 + bi];
            const int r = (r0 + r1 + 1) / 2, g = (g0 + g1 + 1) / 2, b = (b0 + b1 + 1) / 2;
            // Fixed point, 8 fractional bits: the BT.709 matrix scaled to video range.
            out[0] = std::uint8_t((-26 * r - 87 * g + 112 * b + 32896) >> 8);
            // The weights add up to 220, so white gives (220 * 255 + 128) >> 8 = 219, plus 16 is
            // 235; black gives 16.
            out[1] = std::uint8_t(((47 * r0 + 157 * g0 + 16 * b0 + 128) >> 8) + 16);
            // 32896 is 128 * 256 + 128: the chroma centre plus half a unit for rounding. It also
            // keeps the sum positive before the shift, even for full green and blue without red.
            out[2] = std::uint8_t((112 * r - 102 * g - 10 * b + 32896) >> 8);
            out[3] = std::uint8_t(((47 * r1 + 157 * g1 + 16 * b1 + 128) >> 8) + 16);
        }
    }
}

HRESULT SimOutput::DoesSupportVideoMode(BMDVideoConnection, BMDDisplayMode mode, BMDPixelFormat format,
                             BMDVideoOutputConversionMode, BMDSupportedVideoModeFlags,
                             BMDDisplayMode* actual, bool* supported) {
    bool ok = modeInfo(mode) != nullptr && (format == bmdFormat8BitBGRA || format == bmdFormat8BitARGB);
    // A configured map narrows the choice but cannot widen it: the mode must be known and the
    // format one of these two first.
    if (ok && !config_.modes.empty()) {
        const auto it = config_.modes.find(mode);
        ok = it != config_.modes.end() && it->second.count(format) != 0;
    }
    if (actual)
        *actual = ok ? mode : 0;
    if (supported)
        *supported = ok;
    // An unsupported mode is still a successful call; the answer lies in supported and actual.
    return S_OK;
}

HRESULT SimOutput::GetDisplayMode(BMDDisplayMode mode, IDeckLinkDisplayMode** result) {
    if (!result)
        return E_INVALIDARG;
    *result = nullptr;
    const ModeInfo* info = modeInfo(mode);
    if (!config_.modeInfo || !info)
        return E_FAIL;
    *result = new SimDisplayMode(info);
    // The object is born with one reference, which passes to the caller to release.
    return S_OK;
}

HRESULT SimOutput::EnableVideoOutput(BMDDisplayMode mode, BMDVideoOutputFlags) {
    if (presence::isAway(card_))
        return E_FAIL;
    std::lock_guard lock(m_);
    if (config_.busy || enabled_)
        return E_ACCESSDENIED;
    if (!modeInfo(mode))
        return E_INVALIDARG;
    enabled_ = true;
    mode_ = mode;
    // The first frame after an enable is due at once. The counters and the last frame are not
    // reset and run on across enables.
    nextDue_ = SteadyClock::now();
    return S_OK;
}

HRESULT SimOutput::CreateVideoFrame(std::int32_t w, std::int32_t h, std::int32_t rowBytes, BMDPixelFormat format,
                         BMDFrameFlags, IDeckLinkMutableVideoFrame** outFrame) {
    if (!outFrame)
        return E_INVALIDARG;
    *outFrame = nullptr;
    if (w <= 0 || h <= 0 || rowBytes < rowBytesFor(w, format) ||
        (format != bmdFormat8BitBGRA && format != bmdFormat8BitARGB && format != bmdFormat8BitYUV))
        return E_INVALIDARG;
    std::int64_t serial = 0;
    {
        std::lock_guard lock(m_);
        // The limit counts frames ever made, not those alive, so releasing frames does not make
        // room. With a limit of 2, serials 0 and 1 are handed out and the third call fails.
        if (config_.frameLimit >= 0 && made_ >= config_.frameLimit)
            return E_OUTOFMEMORY;
        serial = made_++;
    }
    *outFrame = new SimMutableFrame(w, h, rowBytes, format, &framesAlive_, serial);
    return S_OK;
}

HRESULT SimOutput::DisplayVideoFrameSync(IDeckLinkVideoFrame* frame) {
    if (!frame)
        return E_INVALIDARG;
    if (presence::isAway(card_))
        return E_FAIL;
    SteadyClock::time_point due;
    {
        std::lock_guard lock(m_);
        const ModeInfo* info = modeInfo(mode_);
        if (!enabled_ || config_.rejectFrames || !info || frame->GetWidth() != info->width ||
            frame->GetHeight() != info->height)
            return E_FAIL;
        const auto now = SteadyClock::now();
        // A late caller gets no burst to catch up. With a 40 ms period and a slot at 100 ms, a
        // call at 90 waits until 100 and the next slot is 140; a call at 170 goes at once and the
        // next slot is 210.
        due = std::max(now, nextDue_);
        nextDue_ = due + framePeriod(info);
    }
    // Sleeps without the lock, so that snapshot(), readLastFrame() and a disable need not wait out
    // a frame period. The slot was already reserved above, so concurrent callers get different
    // ones.
    if (config_.pace)
        std::this_thread::sleep_until(due);
    void* bytes = nullptr;
    if (frame->GetBytes(&bytes) != S_OK || !bytes)
        return E_FAIL;
    std::lock_guard lock(m_);
    ++shown_;
    // shown_ already counts this frame: an entry with after = 3 fires on the third frame, which is
    // itself still recorded and answered with S_OK.
    for (const auto& [after, ms] : config_.unplugs)
        if (after == shown_)
            presence::takeAway(card_, std::chrono::milliseconds(ms));
    // The frame may be the caller's own implementation of the interface, which has no serial; it
    // is recorded as -1.
    const auto* own = dynamic_cast<SimMutableFrame*>(frame);
    lastSerial_ = own ? own->serial : -1;
    w_ = std::int32_t(frame->GetWidth());
    h_ = std::int32_t(frame->GetHeight());
    rowBytes_ = std::int32_t(frame->GetRowBytes());
    format_ = frame->GetPixelFormat();
    if (config_.keepLastFrame) {
        const auto* p = static_cast<const std::uint8_t*>(bytes);
        // Copied, because the caller may redraw or release its frame as soon as this call returns.
        last_.assign(p, p + std::size_t(rowBytes_) * std::size_t(h_));
    }
    return S_OK;
}

OutputSnapshot SimOutput::snapshot() {
    std::lock_guard lock(m_);
    OutputSnapshot s;
    s.enabled = enabled_;
    s.mode = mode_;
    s.framesShown = shown_;
    s.width = w_, s.height = h_, s.rowBytes = rowBytes_;
    s.pixelFormat = format_;
    s.lastFrame = last_;
    s.framesAlive = framesAlive_.load();
    s.lastFrameSerial = lastSerial_;
    return s;
}

} // namespace qx::decklink::sim
