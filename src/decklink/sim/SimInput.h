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
    explicit SimInput(InputConfig config) : config_(std::move(config)) {
        signalMode_ = config_.signalMode;
        signalRgb_ = config_.signalRgb;
    }

    HRESULT QueryInterface(REFIID iid, void** out) override { return answerAs(IID_IDeckLinkInput, iid, out); }

    void belongsTo(const void* card) { card_ = card; }

    // A cable from an output: while that output is enabled, its mode is this input's signal and
    // what it shows is this input's picture; while it is not, the input has its own signal.
    void cableFrom(SimOutput* output) {
        output->AddRef();
        std::lock_guard lock(m_);
        if (cable_)
            cable_->Release();
        cable_ = output;
    }

    HRESULT EnableVideoInput(BMDDisplayMode mode, BMDPixelFormat format, BMDVideoInputFlags flags) override;

    HRESULT DisableVideoInput() override {
        std::unique_lock lock(m_);
        enabled_ = false;
        streaming_ = false;
        cv_.notify_all();
        waitIdle(lock);
        return S_OK;
    }

    HRESULT StartStreams() override;

    HRESULT StopStreams() override {
        std::unique_lock lock(m_);
        streaming_ = false;
        cv_.notify_all();
        waitIdle(lock);
        return S_OK;
    }

    HRESULT PauseStreams() override {
        std::unique_lock lock(m_);
        streaming_ = false;
        cv_.notify_all();
        waitIdle(lock);
        return S_OK;
    }

    HRESULT FlushStreams() override { return S_OK; }

    HRESULT SetCallback(IDeckLinkInputCallback* callback) override {
        releaseCallback(exchangeCallback(m_, callback_, callback));
        return S_OK;
    }

    bool step(int n);

    // One opener at a time holds the input, as with a real card: from its first enable until it
    // disables the input or lets go of it. Each opener has a handle of its own (SimInputHandle).
    bool claim(const void* opener) {
        std::lock_guard lock(m_);
        if (owner_ && owner_ != opener)
            return false;
        owner_ = opener;
        return true;
    }
    bool owns(const void* opener) {
        std::lock_guard lock(m_);
        return owner_ == opener;
    }
    void letGo(const void* opener) {
        std::lock_guard lock(m_);
        if (owner_ == opener)
            owner_ = nullptr;
    }
    bool enabled() {
        std::lock_guard lock(m_);
        return enabled_;
    }

    InputSnapshot snapshot();

private:
    ~SimInput() override;

    const ModeInfo* signalMode() const { return cabledMode_ ? cabledMode_ : signalMode_; }

    bool onOwnThread() const { return thread_.joinable() && thread_.get_id() == std::this_thread::get_id(); }

    // Waits until no callback runs, unless called from the callback itself.
    void waitIdle(std::unique_lock<std::mutex>& lock) {
        if (!onOwnThread())
            cv_.wait(lock, [&] { return !inCallback_; });
    }

    bool ready() const { return streaming_ && enabled_ && (!config_.manual || stepsLeft_ > 0); }

    VideoFrame* prepareFrame();

    VideoFrame* frameFor(std::unique_ptr<VideoFrame>& slot, const ModeInfo* mode, BMDPixelFormat format,
                         BMDFrameFlags flags, bool draw);

    void run();

    const InputConfig config_;
    std::mutex m_;
    std::condition_variable cv_;
    std::thread thread_;
    IDeckLinkInputCallback* callback_ = nullptr;
    const void* owner_ = nullptr;
    bool enabled_ = false;
    bool streaming_ = false;
    bool inCallback_ = false;
    bool quit_ = false;
    bool announce_ = false;
    BMDDisplayMode mode_ = 0;
    BMDPixelFormat format_ = 0;
    BMDVideoInputFlags flags_ = 0;
    const ModeInfo* signalMode_ = nullptr;
    bool signalRgb_ = false;
    SimOutput* cable_ = nullptr;            // the output cabled to this input (a reference held)
    const ModeInfo* cabledMode_ = nullptr;  // the cabled output's mode while it plays
    bool pictureFromCable_ = false;         // picture_ holds what the cable carried
    std::uint64_t delivered_ = 0;
    // The number of the signal's next frame, which the test picture shows. Unlike delivered_ it
    // runs on across enables, as a real source runs whoever opens the input: a picture counted
    // from each open would show the same first frames to every new viewer, the same still picture
    // to every snapshot.
    std::uint64_t signalFrame_ = 0;
    std::uint64_t enables_ = 0;
    std::uint64_t lostLeft_ = 0;
    std::uint64_t wrongLeft_ = 0;
    std::uint64_t stepsLeft_ = 0;
    SteadyClock::time_point nextDue_;
    std::unique_ptr<VideoFrame> picture_, blank_, wrong_;
    const void* card_ = nullptr; // its card's presence key, set before any use
};

// What one opener of an input gets: its calls reach the shared input only while it holds it, so a
// second opener finds the input busy and cannot stop or reconfigure the first one's capture.
class SimInputHandle final : public RefCounted<IDeckLinkInput> {
public:
    explicit SimInputHandle(SimInput* input) : input_(input) { input_->AddRef(); }

    HRESULT QueryInterface(REFIID iid, void** out) override { return answerAs(IID_IDeckLinkInput, iid, out); }

    HRESULT EnableVideoInput(BMDDisplayMode mode, BMDPixelFormat format, BMDVideoInputFlags flags) override {
        if (!input_->claim(this))
            return E_ACCESSDENIED;
        const HRESULT result = input_->EnableVideoInput(mode, format, flags);
        if (result == S_OK) {
            std::lock_guard lock(m_);
            input_->SetCallback(callback_);
        } else if (!input_->enabled()) {
            input_->letGo(this);
        }
        return result;
    }

    HRESULT DisableVideoInput() override {
        if (!input_->owns(this))
            return E_ACCESSDENIED;
        const HRESULT result = input_->DisableVideoInput();
        input_->SetCallback(nullptr);
        input_->letGo(this);
        return result;
    }

    HRESULT StartStreams() override { return input_->owns(this) ? input_->StartStreams() : E_ACCESSDENIED; }
    HRESULT StopStreams() override { return input_->owns(this) ? input_->StopStreams() : E_ACCESSDENIED; }
    HRESULT PauseStreams() override { return input_->owns(this) ? input_->PauseStreams() : E_ACCESSDENIED; }
    HRESULT FlushStreams() override { return input_->owns(this) ? input_->FlushStreams() : E_ACCESSDENIED; }

    HRESULT SetCallback(IDeckLinkInputCallback* callback) override {
        releaseCallback(exchangeCallback(m_, callback_, callback, [&] {
            if (input_->owns(this))
                input_->SetCallback(callback);
        }));
        return S_OK;
    }

private:
    ~SimInputHandle() override {
        // An opener that goes away without disabling the input frees it, as a closing app does.
        if (input_->owns(this)) {
            input_->StopStreams();
            DisableVideoInput();
        }
        if (callback_)
            callback_->Release();
        input_->Release();
    }

    SimInput* const input_;
    std::mutex m_;
    IDeckLinkInputCallback* callback_ = nullptr;
};

} // namespace qx::decklink::sim
