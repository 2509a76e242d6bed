#pragma once

// The simulated input: its test picture or what its cable carries, delivered on a thread of its
// own, and its script of signal losses and format changes.

#include "decklink/sdk/DeckLinkAPI.h"
#include "decklink/sim/SimDriver.h"
#include "decklink/sim/SimInternal.h"
#include "decklink/sim/SimOutput.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace qx::decklink::sim {

struct ScriptEvent {
    std::uint64_t after = 0;
    std::uint64_t loseSignal = 0;
    std::uint64_t wrongFormat = 0;
    std::uint64_t unplugMs = 0; // the card goes away for this long
    const ModeInfo* mode = nullptr; // a format change when set
    bool rgb = false;
};

// Puts a counted reference to callback into slot under lock (then runs alsoUnderLock) and gives
// back the reference it replaced, to be released once the lock is no longer held.
template <class AlsoUnderLock = void (*)()>
IDeckLinkInputCallback* exchangeCallback(std::mutex& lock, IDeckLinkInputCallback*& slot,
                                         IDeckLinkInputCallback* callback, AlsoUnderLock alsoUnderLock = [] {}) {
    if (callback)
        callback->AddRef();
    std::lock_guard hold(lock);
    IDeckLinkInputCallback* old = std::exchange(slot, callback);
    alsoUnderLock();
    return old;
}


void releaseCallback(IDeckLinkInputCallback* callback);

struct InputConfig {
    const ModeInfo* signalMode = nullptr; // null: no source connected
    bool signalRgb = false;
    bool busy = false;
    bool startFails = false;
    bool manual = false;
    std::vector<ScriptEvent> script;
};

class SimInput final : public RefCounted<IDeckLinkInput> {
public:
    explicit SimInput(InputConfig config) : _config(std::move(config)) {
        _signalMode = _config.signalMode;
        _signalRgb = _config.signalRgb;
    }

    HRESULT QueryInterface(REFIID iid, void** out) override { return answerAs(IID_IDeckLinkInput, iid, out); }

    void belongsTo(const void* card) { _card = card; }

    // A cable from an output: while that output is enabled, its mode is this input's signal and
    // what it shows is this input's picture; while it is not, the input has its own signal.
    void cableFrom(SimOutput* output) {
        output->AddRef();
        std::lock_guard lock(_m);
        if (_cable)
            _cable->Release();
        _cable = output;
    }

    HRESULT EnableVideoInput(BMDDisplayMode mode, BMDPixelFormat format, BMDVideoInputFlags flags) override;

    HRESULT DisableVideoInput() override {
        std::unique_lock lock(_m);
        _enabled = false;
        _streaming = false;
        _cv.notify_all();
        waitIdle(lock);
        return S_OK;
    }

    HRESULT StartStreams() override;

    HRESULT StopStreams() override {
        std::unique_lock lock(_m);
        _streaming = false;
        _cv.notify_all();
        waitIdle(lock);
        return S_OK;
    }

    HRESULT PauseStreams() override {
        std::unique_lock lock(_m);
        _streaming = false;
        _cv.notify_all();
        waitIdle(lock);
        return S_OK;
    }

    HRESULT FlushStreams() override { return S_OK; }

    HRESULT SetCallback(IDeckLinkInputCallback* callback) override {
        releaseCallback(exchangeCallback(_m, _callback, callback));
        return S_OK;
    }

    bool step(int n);

    // One opener at a time holds the input, as with a real card: from its first enable until it
    // disables the input or lets go of it. Each opener has a handle of its own (SimInputHandle).
    bool claim(const void* opener) {
        std::lock_guard lock(_m);
        if (_owner && _owner != opener)
            return false;
        _owner = opener;
        return true;
    }
    bool owns(const void* opener) {
        std::lock_guard lock(_m);
        return _owner == opener;
    }
    void letGo(const void* opener) {
        std::lock_guard lock(_m);
        if (_owner == opener)
            _owner = nullptr;
    }
    bool enabled() {
        std::lock_guard lock(_m);
        return _enabled;
    }

    InputSnapshot snapshot();

private:
    ~SimInput() override;

    const ModeInfo* signalMode() const { return _cabledMode ? _cabledMode : _signalMode; }

    bool onOwnThread() const { return _thread.joinable() && _thread.get_id() == std::this_thread::get_id(); }

    // Waits until no callback runs, unless called from the callback itself.
    void waitIdle(std::unique_lock<std::mutex>& lock) {
        if (!onOwnThread())
            _cv.wait(lock, [&] { return !_inCallback; });
    }

    bool ready() const { return _streaming && _enabled && (!_config.manual || _stepsLeft > 0); }

    VideoFrame* prepareFrame();

    VideoFrame* frameFor(std::unique_ptr<VideoFrame>& slot, const ModeInfo* mode, BMDPixelFormat format,
                         BMDFrameFlags flags, bool draw);

    void run();

    const InputConfig _config;
    std::mutex _m;
    std::condition_variable _cv;
    std::thread _thread;
    IDeckLinkInputCallback* _callback = nullptr;
    const void* _owner = nullptr;
    bool _enabled = false;
    bool _streaming = false;
    bool _inCallback = false;
    bool _quit = false;
    bool _announce = false;
    BMDDisplayMode _mode = 0;
    BMDPixelFormat _format = 0;
    BMDVideoInputFlags _flags = 0;
    const ModeInfo* _signalMode = nullptr;
    bool _signalRgb = false;
    SimOutput* _cable = nullptr;            // the output cabled to this input (a reference held)
    const ModeInfo* _cabledMode = nullptr;  // the cabled output's mode while it plays
    bool _pictureFromCable = false;         // _picture holds what the cable carried
    std::uint64_t _delivered = 0;
    // The number of the signal's next frame, which the test picture shows. Unlike _delivered it
    // runs on across enables, as a real source runs whoever opens the input: a picture counted
    // from each open would show the same first frames to every new viewer, the same still picture
    // to every snapshot.
    std::uint64_t _signalFrame = 0;
    std::uint64_t _enables = 0;
    std::uint64_t _lostLeft = 0;
    std::uint64_t _wrongLeft = 0;
    std::uint64_t _stepsLeft = 0;
    SteadyClock::time_point _nextDue;
    std::unique_ptr<VideoFrame> _picture, _blank, _wrong;
    const void* _card = nullptr; // its card's presence key, set before any use
};

// What one opener of an input gets: its calls reach the shared input only while it holds it, so a
// second opener finds the input busy and cannot stop or reconfigure the first one's capture.
class SimInputHandle final : public RefCounted<IDeckLinkInput> {
public:
    explicit SimInputHandle(SimInput* input) : _input(input) { _input->AddRef(); }

    HRESULT QueryInterface(REFIID iid, void** out) override { return answerAs(IID_IDeckLinkInput, iid, out); }

    HRESULT EnableVideoInput(BMDDisplayMode mode, BMDPixelFormat format, BMDVideoInputFlags flags) override {
        if (!_input->claim(this))
            return E_ACCESSDENIED;
        const HRESULT result = _input->EnableVideoInput(mode, format, flags);
        if (result == S_OK) {
            std::lock_guard lock(_m);
            _input->SetCallback(_callback);
        } else if (!_input->enabled()) {
            _input->letGo(this);
        }
        return result;
    }

    HRESULT DisableVideoInput() override {
        if (!_input->owns(this))
            return E_ACCESSDENIED;
        const HRESULT result = _input->DisableVideoInput();
        _input->SetCallback(nullptr);
        _input->letGo(this);
        return result;
    }

    HRESULT StartStreams() override { return _input->owns(this) ? _input->StartStreams() : E_ACCESSDENIED; }
    HRESULT StopStreams() override { return _input->owns(this) ? _input->StopStreams() : E_ACCESSDENIED; }
    HRESULT PauseStreams() override { return _input->owns(this) ? _input->PauseStreams() : E_ACCESSDENIED; }
    HRESULT FlushStreams() override { return _input->owns(this) ? _input->FlushStreams() : E_ACCESSDENIED; }

    HRESULT SetCallback(IDeckLinkInputCallback* callback) override {
        releaseCallback(exchangeCallback(_m, _callback, callback, [&] {
            if (_input->owns(this))
                _input->SetCallback(callback);
        }));
        return S_OK;
    }

private:
    ~SimInputHandle() override {
        // An opener that goes away without disabling the input frees it, as a closing app does.
        if (_input->owns(this)) {
            _input->StopStreams();
            DisableVideoInput();
        }
        if (_callback)
            _callback->Release();
        _input->Release();
    }

    SimInput* const _input;
    std::mutex _m;
    IDeckLinkInputCallback* _callback = nullptr;
};

} // namespace qx::decklink::sim
