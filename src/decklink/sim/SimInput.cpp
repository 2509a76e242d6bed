#include "decklink/sim/SimInput.h"

#include "decklink/sim/SimPicture.h"
#include "decklink/sim/SimPresence.h"

#include <algorithm>
#include <chrono>

namespace qx::decklink::sim {

void releaseCallback(IDeckLinkInputCallback* callback) {
    if (callback)
        callback->Release();
}

VideoFrame::VideoFrame(std::int32_t width, std::int32_t height, std::int32_t rowBytes, BMDPixelFormat format,
                       BMDFrameFlags flags)
    : _w(width), _h(height), _rowBytes(rowBytes), _format(format), _flags(flags),
      _bytes(std::size_t(std::max(0, rowBytes)) * std::size_t(std::max(0, height))) {}

HRESULT VideoFrame::QueryInterface(REFIID, void** out) {
    if (out)
        *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT VideoFrame::GetBytes(void** buffer) {
    if (!buffer)
        return E_INVALIDARG;
    *buffer = _available ? _bytes.data() : nullptr;
    return _available ? S_OK : E_FAIL;
}

HRESULT SimInput::EnableVideoInput(BMDDisplayMode mode, BMDPixelFormat format, BMDVideoInputFlags flags) {
    if (presence::isAway(_card))
        return E_FAIL;
    std::lock_guard lock(_m);
    if (_config.busy)
        return E_ACCESSDENIED;
    if (!modeInfo(mode) || (format != bmdFormat8BitYUV && format != bmdFormat8BitARGB))
        return E_INVALIDARG;
    if (!_enabled) {
        // A fresh start: the script and the first format report begin again.
        _delivered = 0;
        _announce = true;
        _signalMode = _config.signalMode;
        _signalRgb = _config.signalRgb;
        _lostLeft = _wrongLeft = 0;
    }
    _enabled = true;
    _mode = mode;
    _format = format;
    _flags = flags;
    ++_enables;
    return S_OK;
}

HRESULT SimInput::StartStreams() {
    if (presence::isAway(_card))
        return E_FAIL;
    std::lock_guard lock(_m);
    if (_config.startFails || !_enabled)
        return E_FAIL;
    _streaming = true;
    _nextDue = SteadyClock::now();
    if (!_thread.joinable())
        _thread = std::thread([this] { run(); });
    _cv.notify_all();
    return S_OK;
}

bool SimInput::step(int n) {
    std::unique_lock lock(_m);
    if (!_config.manual || !_streaming || n <= 0)
        return false;
    _stepsLeft += std::uint64_t(n);
    _cv.notify_all();
    // A pause inside a callback (a format change re-enabling the input) is no stop.
    _cv.wait(lock, [&] { return _stepsLeft == 0 || (!_streaming && !_inCallback); });
    const bool done = _stepsLeft == 0;
    _stepsLeft = 0;
    return done;
}

InputSnapshot SimInput::snapshot() {
    std::lock_guard lock(_m);
    InputSnapshot s;
    s.enabled = _enabled;
    s.streaming = _streaming;
    s.callbackSet = _callback != nullptr;
    s.mode = _mode;
    s.pixelFormat = _format;
    s.flags = _flags;
    s.framesDelivered = _delivered;
    s.enables = _enables;
    return s;
}

SimInput::~SimInput() {
    // The driver keeps its inputs for the life of the process, so this only runs if that
    // changes; the thread must not outlive the object.
    {
        std::lock_guard lock(_m);
        _quit = true;
        _cv.notify_all();
    }
    if (_thread.joinable() && _thread.get_id() != std::this_thread::get_id())
        _thread.join();
    else if (_thread.joinable())
        _thread.detach();
    if (_cable)
        _cable->Release();
}

// Prepares the frame to deliver now from the enabled mode and format and the signal's state.
VideoFrame* SimInput::prepareFrame() {
    const std::uint64_t signalFrame = _signalFrame++;
    const ModeInfo* enabled = modeInfo(_mode);
    if (_wrongLeft > 0) {
        --_wrongLeft;
        return frameFor(_wrong, enabled, bmdFormat10BitYUV, 0, false);
    }
    const bool lost = _lostLeft > 0 || !signalMode();
    if (_lostLeft > 0)
        --_lostLeft;
    // Without a signal, or before the input follows the signal's format, the card gives
    // frames without a picture.
    if (lost || signalMode() != enabled || (_signalRgb != (_format == bmdFormat8BitARGB)))
        return frameFor(_blank, enabled, bmdFormat8BitYUV, bmdFrameHasNoInputSource, false);
    VideoFrame* frame = frameFor(_picture, enabled, _format, 0, true);
    if (_cabledMode) {
        _cable->readLastFrame([&](const std::uint8_t* bytes, std::int32_t w, std::int32_t h, std::int32_t rowBytes,
                                  BMDPixelFormat format) {
            if (w == enabled->width && h == enabled->height)
                cableToInput(bytes, rowBytes, format, frame->bytes().data(), std::int32_t(frame->GetRowBytes()),
                             _format, w, h);
        });
        _pictureFromCable = true;
        return frame;
    }
    // Back from the cable's picture: the whole test picture is drawn again, not just its strip.
    drawRows(frame->bytes().data(), enabled->width, enabled->height, std::int32_t(frame->GetRowBytes()),
             _format, signalFrame, _pictureFromCable ? 0 : enabled->height - enabled->height / 8);
    _pictureFromCable = false;
    return frame;
}

VideoFrame* SimInput::frameFor(std::unique_ptr<VideoFrame>& slot, const ModeInfo* mode, BMDPixelFormat format,
                     BMDFrameFlags flags, bool draw) {
    if (!slot || slot->GetWidth() != mode->width || slot->GetHeight() != mode->height ||
        slot->GetPixelFormat() != format) {
        slot = std::make_unique<VideoFrame>(mode->width, mode->height, rowBytesFor(mode->width, format),
                                            format, flags);
        if (draw)
            drawRows(slot->bytes().data(), mode->width, mode->height, std::int32_t(slot->GetRowBytes()),
                     format, 0, 0);
    }
    slot->setFlags(flags);
    return slot.get();
}

void SimInput::run() {
    std::unique_lock lock(_m);
    while (true) {
        _cv.wait(lock, [&] { return _quit || ready(); });
        if (_quit)
            return;
        if (!_config.manual) {
            if (_nextDue < SteadyClock::now() - std::chrono::milliseconds(100))
                _nextDue = SteadyClock::now(); // fell far behind (paused): do not catch up
            const auto due = _nextDue;
            if (_cv.wait_until(lock, due, [&] { return _quit || !ready(); }))
                continue;
            _nextDue = due + framePeriod(signalMode() ? signalMode() : modeInfo(_mode));
        }

        // The script speaks in frames since the input was enabled.
        for (const ScriptEvent& e : _config.script) {
            if (e.after != _delivered)
                continue;
            _lostLeft += e.loseSignal;
            _wrongLeft += e.wrongFormat;
            if (e.unplugMs)
                presence::takeAway(_card, std::chrono::milliseconds(e.unplugMs));
            if (e.mode) {
                _signalMode = e.mode;
                _signalRgb = e.rgb;
                _announce = true;
            }
        }
        IDeckLinkInputCallback* cb = _callback;
        if (cb)
            cb->AddRef();
        _inCallback = true;

        // The cabled output starting, stopping or changing its mode changes the signal.
        if (const ModeInfo* cabled = _cable ? _cable->playingMode() : nullptr; cabled != _cabledMode) {
            _cabledMode = cabled;
            _announce = true;
        }
        // A card that is away delivers nothing at all, not even frames without a picture.
        const bool away = presence::isAway(_card);
        const bool announce = !away && _announce && signalMode() && _lostLeft == 0 &&
                              (_flags & bmdVideoInputEnableFormatDetection);
        if (announce && cb) {
            _announce = false;
            auto* mode = new SimDisplayMode(signalMode());
            const BMDDetectedVideoInputFormatFlags detected =
                _signalRgb ? bmdDetectedVideoInputRGB444 : bmdDetectedVideoInputYCbCr422;
            lock.unlock();
            cb->VideoInputFormatChanged(bmdVideoInputDisplayModeChanged | bmdVideoInputColorspaceChanged, mode,
                                        detected);
            mode->Release();
            lock.lock();
        }
        if (!away && _streaming && _enabled && modeInfo(_mode)) {
            VideoFrame* frame = prepareFrame();
            lock.unlock();
            if (cb)
                cb->VideoInputFrameArrived(frame, nullptr);
            lock.lock();
        }
        ++_delivered;
        if (_stepsLeft > 0)
            --_stepsLeft;
        _inCallback = false;
        _cv.notify_all();
        if (cb) {
            lock.unlock();
            cb->Release();
            lock.lock();
        }
    }
}

} // namespace qx::decklink::sim
