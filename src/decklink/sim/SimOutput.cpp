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
        for (std::int32_t x = 0; x + 1 < width; x += 2, in += 8, out += 4) {
            const int r0 = in[ri], g0 = in[gi], b0 = in[bi];
            const int r1 = in[4 + ri], g1 = in[4 + gi], b1 = in[4 + bi];
            const int r = (r0 + r1 + 1) / 2, g = (g0 + g1 + 1) / 2, b = (b0 + b1 + 1) / 2;
            // Fixed point, 8 fractional bits: the BT.709 matrix scaled to video range.
            out[0] = std::uint8_t((-26 * r - 87 * g + 112 * b + 32896) >> 8);
            out[1] = std::uint8_t(((47 * r0 + 157 * g0 + 16 * b0 + 128) >> 8) + 16);
            out[2] = std::uint8_t((112 * r - 102 * g - 10 * b + 32896) >> 8);
            out[3] = std::uint8_t(((47 * r1 + 157 * g1 + 16 * b1 + 128) >> 8) + 16);
        }
    }
}

HRESULT SimOutput::DoesSupportVideoMode(BMDVideoConnection, BMDDisplayMode mode, BMDPixelFormat format,
                             BMDVideoOutputConversionMode, BMDSupportedVideoModeFlags,
                             BMDDisplayMode* actual, bool* supported) {
    bool ok = modeInfo(mode) != nullptr && (format == bmdFormat8BitBGRA || format == bmdFormat8BitARGB);
    if (ok && !_config.modes.empty()) {
        const auto it = _config.modes.find(mode);
        ok = it != _config.modes.end() && it->second.count(format) != 0;
    }
    if (actual)
        *actual = ok ? mode : 0;
    if (supported)
        *supported = ok;
    return S_OK;
}

HRESULT SimOutput::GetDisplayMode(BMDDisplayMode mode, IDeckLinkDisplayMode** result) {
    if (!result)
        return E_INVALIDARG;
    *result = nullptr;
    const ModeInfo* info = modeInfo(mode);
    if (!_config.modeInfo || !info)
        return E_FAIL;
    *result = new SimDisplayMode(info);
    return S_OK;
}

HRESULT SimOutput::EnableVideoOutput(BMDDisplayMode mode, BMDVideoOutputFlags) {
    if (presence::isAway(_card))
        return E_FAIL;
    std::lock_guard lock(_m);
    if (_config.busy || _enabled)
        return E_ACCESSDENIED;
    if (!modeInfo(mode))
        return E_INVALIDARG;
    _enabled = true;
    _mode = mode;
    _nextDue = SteadyClock::now();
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
        std::lock_guard lock(_m);
        if (_config.frameLimit >= 0 && _made >= _config.frameLimit)
            return E_OUTOFMEMORY;
        serial = _made++;
    }
    *outFrame = new SimMutableFrame(w, h, rowBytes, format, &_framesAlive, serial);
    return S_OK;
}

HRESULT SimOutput::DisplayVideoFrameSync(IDeckLinkVideoFrame* frame) {
    if (!frame)
        return E_INVALIDARG;
    if (presence::isAway(_card))
        return E_FAIL;
    SteadyClock::time_point due;
    {
        std::lock_guard lock(_m);
        const ModeInfo* info = modeInfo(_mode);
        if (!_enabled || _config.rejectFrames || !info || frame->GetWidth() != info->width ||
            frame->GetHeight() != info->height)
            return E_FAIL;
        const auto now = SteadyClock::now();
        due = std::max(now, _nextDue);
        _nextDue = due + framePeriod(info);
    }
    if (_config.pace)
        std::this_thread::sleep_until(due);
    void* bytes = nullptr;
    if (frame->GetBytes(&bytes) != S_OK || !bytes)
        return E_FAIL;
    std::lock_guard lock(_m);
    ++_shown;
    for (const auto& [after, ms] : _config.unplugs)
        if (after == _shown)
            presence::takeAway(_card, std::chrono::milliseconds(ms));
    const auto* own = dynamic_cast<SimMutableFrame*>(frame);
    _lastSerial = own ? own->serial : -1;
    _w = std::int32_t(frame->GetWidth());
    _h = std::int32_t(frame->GetHeight());
    _rowBytes = std::int32_t(frame->GetRowBytes());
    _format = frame->GetPixelFormat();
    if (_config.keepLastFrame) {
        const auto* p = static_cast<const std::uint8_t*>(bytes);
        _last.assign(p, p + std::size_t(_rowBytes) * std::size_t(_h));
    }
    return S_OK;
}

OutputSnapshot SimOutput::snapshot() {
    std::lock_guard lock(_m);
    OutputSnapshot s;
    s.enabled = _enabled;
    s.mode = _mode;
    s.framesShown = _shown;
    s.width = _w, s.height = _h, s.rowBytes = _rowBytes;
    s.pixelFormat = _format;
    s.lastFrame = _last;
    s.framesAlive = _framesAlive.load();
    s.lastFrameSerial = _lastSerial;
    return s;
}

} // namespace qx::decklink::sim
