/*
 * Plays a virtual signal into the client's callback from a thread of the input's own.
 * EnableVideoInput and StartStreams set the state under m_; run() then waits for the next frame
 * time or step, applies the script, reports a format change and delivers a frame. The lock is
 * dropped around both callbacks so that the client can call back into the input. step() waits on
 * the same condition variable until run() has worked off its frames.
 */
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

// Negative sizes count as zero, and both factors are widened before multiplying so that a large
// frame does not overflow 32 bits.
VideoFrame::VideoFrame(std::int32_t width, std::int32_t height, std::int32_t rowBytes, BMDPixelFormat format,
                       BMDFrameFlags flags)
    : w_(width), h_(height), rowBytes_(rowBytes), format_(format), flags_(flags),
      bytes_(std::size_t(std::max(0, rowBytes)) * std::size_t(std::max(0, height))) {}

HRESULT VideoFrame::QueryInterface(REFIID, void** out) {
    if (out)
        *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT VideoFrame::GetBytes(void** buffer) {
    if (!buffer)
        return E_INVALIDARG;
    *buffer = available_ ? bytes_.data() : nullptr;
    return available_ ? S_OK : E_FAIL;
}

HRESULT SimInput::EnableVideoInput(BMDDisplayMode mode, BMDPixelFormat format, BMDVideoInputFlags flags) {
    if (presence::isAway(card_))
        return E_FAIL;
    std::lock_guard lock(m_);
    if (config_.busy)
        return E_ACCESSDENIED;
    if (!modeInfo(mode) || (format != bmdFormat8BitYUV && format != bmdFormat8BitARGB))
        return E_INVALIDARG;
    // Enabling an input that is already enabled, as a client does to follow a format change, skips
    // this reset and keeps its place in the script.
    if (!enabled_) {
        // A fresh start: the script and the first format report begin again.
        delivered_ = 0;
        announce_ = true;
        signalMode_ = config_.signalMode;
        signalRgb_ = config_.signalRgb;
        lostLeft_ = wrongLeft_ = 0;
    }
    enabled_ = true;
    mode_ = mode;
    format_ = format;
    flags_ = flags;
    ++enables_;
    return S_OK;
}

HRESULT SimInput::StartStreams() {
    if (presence::isAway(card_))
        return E_FAIL;
    std::lock_guard lock(m_);
    if (config_.startFails || !enabled_)
        return E_FAIL;
    streaming_ = true;
    // Makes the first frame due at once. The thread is started by the first successful call and
    // serves later starts too.
    nextDue_ = SteadyClock::now();
    if (!thread_.joinable())
        thread_ = std::thread([this] { run(); });
    cv_.notify_all();
    return S_OK;
}

bool SimInput::step(int n) {
    std::unique_lock lock(m_);
    if (!config_.manual || !streaming_ || n <= 0)
        return false;
    stepsLeft_ += std::uint64_t(n);
    cv_.notify_all();
    // A pause inside a callback (a format change re-enabling the input) is no stop.
    cv_.wait(lock, [&] { return stepsLeft_ == 0 || (!streaming_ && !inCallback_); });
    // False means streaming stopped first. The steps left over are then dropped, so they do not
    // play on the next start.
    const bool done = stepsLeft_ == 0;
    stepsLeft_ = 0;
    return done;
}

InputSnapshot SimInput::snapshot() {
    std::lock_guard lock(m_);
    InputSnapshot s;
    s.enabled = enabled_;
    s.streaming = streaming_;
    s.callbackSet = callback_ != nullptr;
    s.mode = mode_;
    s.pixelFormat = format_;
    s.flags = flags_;
    s.framesDelivered = delivered_;
    s.enables = enables_;
    return s;
}

SimInput::~SimInput() {
    // The driver keeps its inputs for the life of the process, so this only runs if that
    // changes; the thread must not outlive the object.
    {
        // The lock must be released before the join below, because run() needs it to wake and see
        // quit_.
        std::lock_guard lock(m_);
        quit_ = true;
        cv_.notify_all();
    }
    // A thread cannot join itself, so when the destructor runs on the input's own thread, that
    // thread is detached instead.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
    else if (thread_.joinable())
        thread_.detach();
    if (cable_)
        cable_->Release();
}

// Prepares the frame to deliver now from the enabled mode and format and the signal's state.
VideoFrame* SimInput::prepareFrame() {
    // Advances for lost and wrong frames too, so the number in the picture jumps ahead after a
    // gap.
    const std::uint64_t signalFrame = signalFrame_++;
    const ModeInfo* enabled = modeInfo(mode_);
    // Wrong frames go first and leave lostLeft_ alone: with 2 wrong and 60 lost pending, 2 wrong
    // frames are followed by 60 without a picture. EnableVideoInput refuses this 10-bit format, so
    // it cannot match what the client asked for.
    if (wrongLeft_ > 0) {
        --wrongLeft_;
        return frameFor(wrong_, enabled, bmdFormat10BitYUV, 0, false);
    }
    // Taken before the count goes down, so the last lost frame is still blank.
    const bool lost = lostLeft_ > 0 || !signalMode();
    if (lostLeft_ > 0)
        --lostLeft_;
    // Without a signal, or before the input follows the signal's format, the card gives
    // frames without a picture.
    if (lost || signalMode() != enabled || (signalRgb_ != (format_ == bmdFormat8BitARGB)))
        return frameFor(blank_, enabled, bmdFormat8BitYUV, bmdFrameHasNoInputSource, false);
    // A new slot gets the full picture here. Later frames redraw only the strip: at height 1080
    // that starts at row 1080 - 135 = 945.
    VideoFrame* frame = frameFor(picture_, enabled, format_, 0, true);
    if (cabledMode_) {
        cable_->readLastFrame([&](const std::uint8_t* bytes, std::int32_t w, std::int32_t h, std::int32_t rowBytes,
                                  BMDPixelFormat format) {
            // A shown frame of another size is not copied, which leaves the slot's previous
            // picture in place.
            if (w == enabled->width && h == enabled->height)
                cableToInput(bytes, rowBytes, format, frame->bytes().data(), std::int32_t(frame->GetRowBytes()),
                             format_, w, h);
        });
        pictureFromCable_ = true;
        return frame;
    }
    // Back from the cable's picture: the whole test picture is drawn again, not just its strip.
    drawRows(frame->bytes().data(), enabled->width, enabled->height, std::int32_t(frame->GetRowBytes()),
             format_, signalFrame, pictureFromCable_ ? 0 : enabled->height - enabled->height / 8);
    pictureFromCable_ = false;
    return frame;
}

// Reuses the slot while size and format match. The slot owns the frame and reference counting on
// it does nothing, so a receiver must copy what it needs before its callback returns.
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
    std::unique_lock lock(m_);
    while (true) {
        cv_.wait(lock, [&] { return quit_ || ready(); });
        if (quit_)
            return;
        if (!config_.manual) {
            if (nextDue_ < SteadyClock::now() - std::chrono::milliseconds(100))
                nextDue_ = SteadyClock::now(); // fell far behind (paused): do not catch up
            // Kept in a local because the wait releases the lock, and StartStreams may set
            // nextDue_ meanwhile.
            const auto due = nextDue_;
            if (cv_.wait_until(lock, due, [&] { return quit_ || !ready(); }))
                continue;
            // Counts from the due time rather than from now, so small delays do not add up.
            nextDue_ = due + framePeriod(signalMode() ? signalMode() : modeInfo(mode_));
        }

        // The script speaks in frames since the input was enabled.
        for (const ScriptEvent& e : config_.script) {
            // delivered_ grows by one per pass, so equality picks out a single pass. With "after"
            // 120 and "loseSignal" 60, frames 121 to 180 have no picture. Counts are added, so
            // overlapping events lengthen each other.
            if (e.after != delivered_)
                continue;
            lostLeft_ += e.loseSignal;
            wrongLeft_ += e.wrongFormat;
            // Comes before the presence check below, so this pass already delivers nothing.
            if (e.unplugMs)
                presence::takeAway(card_, std::chrono::milliseconds(e.unplugMs));
            if (e.mode) {
                signalMode_ = e.mode;
                signalRgb_ = e.rgb;
                announce_ = true;
            }
        }
        // The extra reference keeps the callback alive if the client replaces it while the lock is
        // dropped.
        IDeckLinkInputCallback* cb = callback_;
        if (cb)
            cb->AddRef();
        // Tells step() that streaming paused from here on may be a restart within the callback,
        // not a stop.
        inCallback_ = true;

        // The cabled output starting, stopping or changing its mode changes the signal.
        if (const ModeInfo* cabled = cable_ ? cable_->playingMode() : nullptr; cabled != cabledMode_) {
            cabledMode_ = cabled;
            announce_ = true;
        }
        // A card that is away delivers nothing at all, not even frames without a picture.
        const bool away = presence::isAway(card_);
        // While the card is away, the signal is lost or detection is off, announce_ stays set and
        // the report goes out on a later pass.
        const bool announce = !away && announce_ && signalMode() && lostLeft_ == 0 &&
                              (flags_ & bmdVideoInputEnableFormatDetection);
        if (announce && cb) {
            // Cleared before unlocking, so that a new request made during the callback is not
            // wiped out.
            announce_ = false;
            auto* mode = new SimDisplayMode(signalMode());
            const BMDDetectedVideoInputFormatFlags detected =
                signalRgb_ ? bmdDetectedVideoInputRGB444 : bmdDetectedVideoInputYCbCr422;
            lock.unlock();
            cb->VideoInputFormatChanged(bmdVideoInputDisplayModeChanged | bmdVideoInputColorspaceChanged, mode,
                                        detected);
            mode->Release();
            lock.lock();
        }
        // Checked after the format callback, in which the client may have stopped or disabled the
        // input.
        if (!away && streaming_ && enabled_ && modeInfo(mode_)) {
            VideoFrame* frame = prepareFrame();
            lock.unlock();
            if (cb)
                cb->VideoInputFrameArrived(frame, nullptr);
            lock.lock();
        }
        // Counts passes that sent no frame as well, so the script moves on while the card is away.
        ++delivered_;
        if (stepsLeft_ > 0)
            --stepsLeft_;
        inCallback_ = false;
        cv_.notify_all();
        // Released without the lock, since dropping the last reference may run client code that
        // calls the input.
        if (cb) {
            lock.unlock();
            cb->Release();
            lock.lock();
        }
    }
}

} // namespace qx::decklink::sim
