#pragma once

// The simulated output, and the cable that carries what it shows to an input.

#include "decklink/sdk/DeckLinkAPI.h"
#include "decklink/sim/SimDriver.h"
#include "decklink/sim/SimInternal.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace qx::decklink::sim {

struct OutputConfig {
    std::map<BMDDisplayMode, std::set<BMDPixelFormat>> modes; // empty map: every mode, both formats
    bool busy = false;
    bool modeInfo = true;
    std::int64_t frameLimit = -1;
    bool rejectFrames = false;
    bool pace = true;
    bool keepLastFrame = true;
    // Frames shown, then how long the card is away: {"after": N, "unplugMs": M}.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> unplugs;
};

class SimOutput;

class SimMutableFrame final : public RefCounted<IDeckLinkMutableVideoFrame> {
public:
    SimMutableFrame(std::int32_t w, std::int32_t h, std::int32_t rowBytes, BMDPixelFormat format,
                    std::atomic<std::int64_t>* alive, std::int64_t serial)
        : serial(serial), _w(w), _h(h), _rowBytes(rowBytes), _format(format),
          _bytes(std::size_t(rowBytes) * std::size_t(h)), _alive(alive) {
        ++*_alive;
    }
    HRESULT QueryInterface(REFIID, void** out) override {
        if (out)
            *out = nullptr;
        return E_NOINTERFACE;
    }
    long GetWidth() override { return _w; }
    long GetHeight() override { return _h; }
    long GetRowBytes() override { return _rowBytes; }
    BMDPixelFormat GetPixelFormat() override { return _format; }
    BMDFrameFlags GetFlags() override { return bmdFrameFlagDefault; }
    HRESULT GetBytes(void** buffer) override {
        if (!buffer)
            return E_INVALIDARG;
        *buffer = _bytes.data();
        return S_OK;
    }
    const std::int64_t serial;

private:
    ~SimMutableFrame() override { --*_alive; }
    std::int32_t _w, _h, _rowBytes;
    BMDPixelFormat _format;
    std::vector<std::uint8_t> _bytes;
    std::atomic<std::int64_t>* _alive;
};

class SimOutput final : public RefCounted<IDeckLinkOutput> {
public:
    explicit SimOutput(OutputConfig config) : _config(std::move(config)) {}
    void belongsTo(const void* card) { _card = card; }

    HRESULT QueryInterface(REFIID iid, void** out) override { return answerAs(IID_IDeckLinkOutput, iid, out); }

    HRESULT DoesSupportVideoMode(BMDVideoConnection, BMDDisplayMode mode, BMDPixelFormat format,
                                 BMDVideoOutputConversionMode, BMDSupportedVideoModeFlags,
                                 BMDDisplayMode* actual, bool* supported) override;

    HRESULT GetDisplayMode(BMDDisplayMode mode, IDeckLinkDisplayMode** result) override;

    HRESULT EnableVideoOutput(BMDDisplayMode mode, BMDVideoOutputFlags) override;

    HRESULT DisableVideoOutput() override {
        std::lock_guard lock(_m);
        _enabled = false;
        return S_OK;
    }

    HRESULT CreateVideoFrame(std::int32_t w, std::int32_t h, std::int32_t rowBytes, BMDPixelFormat format,
                             BMDFrameFlags, IDeckLinkMutableVideoFrame** outFrame) override;

    HRESULT DisplayVideoFrameSync(IDeckLinkVideoFrame* frame) override;

    // What a cable from this output carries: the mode while the output is enabled (else null).
    const ModeInfo* playingMode() {
        std::lock_guard lock(_m);
        return _enabled ? modeInfo(_mode) : nullptr;
    }

    // Calls fn with the last frame shown (bytes, width, height, row bytes, pixel format) under the
    // output's lock; false when there is none.
    template <class Fn>
    bool readLastFrame(Fn fn) {
        std::lock_guard lock(_m);
        if (_last.empty() || _h <= 0 || _last.size() < std::size_t(_rowBytes) * std::size_t(_h))
            return false;
        fn(_last.data(), _w, _h, _rowBytes, _format);
        return true;
    }

    OutputSnapshot snapshot();

private:
    ~SimOutput() override = default;
    const OutputConfig _config;
    std::mutex _m;
    bool _enabled = false;
    BMDDisplayMode _mode = 0;
    SteadyClock::time_point _nextDue;
    std::int64_t _made = 0;
    std::uint64_t _shown = 0;
    std::int64_t _lastSerial = -1;
    std::int32_t _w = 0, _h = 0, _rowBytes = 0;
    BMDPixelFormat _format = 0;
    std::vector<std::uint8_t> _last;
    std::atomic<std::int64_t> _framesAlive{0};
    const void* _card = nullptr; // its card's presence key, set before any use
};

void cableToInput(const std::uint8_t* src, std::int32_t srcRowBytes, BMDPixelFormat srcFormat, std::uint8_t* dst,
                  std::int32_t dstRowBytes, BMDPixelFormat dstFormat, std::int32_t width, std::int32_t height);

} // namespace qx::decklink::sim
