/*
 * Opens a capture card and turns its incoming frames into JPEG pictures of one fixed size at a
 * limited rate. initWithName prepares the settings and buffers, finds the card, attaches a
 * QXInputCallback and starts the streams. From then on the card's thread enters through that
 * callback, which locks its weak reference to the input and forwards to formatChanged or gotFrame.
 * gotFrame runs signal check, rate limit, validation, scaling and encoding in that order before
 * calling onFrame. stop undoes the setup in reverse and also cleans up after a failed start.
 */
#include "decklink/QXDeckLinkInput.h"

#include "decklink/CardList.h"
#include "decklink/DeckLinkText.h"
#include "decklink/DeckLinkTexts.h"
#include "decklink/ImageOps.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace qx {

using decklink::deckLinkTexts;
using decklink::displayName;
using decklink::formatMessage;
using decklink::modelName;

// Re-declared here so that the encoder's type stays out of the public header.
class JpegEncoder : public decklink::JpegEncoder {
public:
    using decklink::JpegEncoder::JpegEncoder;
};

namespace {

// The input whose card event is being handled on this thread. stop() called from inside that
// event (onFrame) must not wait for a stop() on another thread: that one is waiting for this
// event to end.
thread_local const QXDeckLinkInput* tlHandling = nullptr;

// Marks the input for the length of one event. The destructor puts back the earlier value rather
// than null, so a nested event would leave the outer one's mark intact.
class Handling {
public:
    explicit Handling(const QXDeckLinkInput* input) : _previous(tlHandling) { tlHandling = input; }
    ~Handling() { tlHandling = _previous; }
    Handling(const Handling&) = delete;
    Handling& operator=(const Handling&) = delete;

private:
    const QXDeckLinkInput* _previous;
};

// A steady clock, so a change of the system time cannot stall the rate limit or let a burst of
// frames through.
double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

std::vector<QXDeckLinkDevice> QXDeckLinkInput::devices() {
    return decklink::cardsWith<IDeckLinkInput>(IID_IDeckLinkInput);
}

// Everything gotFrame uses (sizes, buffers, encoder, clock, onFrame) is set before StartStreams,
// because frames may arrive on the card's thread before this returns.
std::shared_ptr<QXDeckLinkInput> QXDeckLinkInput::initWithName(const std::string& name, std::int64_t index,
                                                               std::int32_t width, std::int32_t height, double fps,
                                                               double quality, OnFrame onFrame, std::string* error) {
    std::shared_ptr<QXDeckLinkInput> self(new QXDeckLinkInput());
    auto fail = [&](const std::string& message) -> std::shared_ptr<QXDeckLinkInput> {
        if (error)
            *error = message;
        // stop checks each pointer for null, so it can undo a start that failed at any step. The
        // destructor then calls it again and finds nothing left to release.
        self->stop();
        return nullptr;
    };

    self->_outW = std::max(width, kMinWidth);
    self->_outH = std::max(height, kMinHeight);
    // NaN is caught first because clamping would not handle it dependably. For 30 fps the gap is
    // 0.0333 - 0.004 = 0.0293 s: from a 59.94 source the next frame (0.0167 s later) is skipped
    // and the one after (0.0334 s) passes. Without the slack, a frame arriving slightly early
    // would be dropped.
    const double f = std::isnan(fps) ? 1.0 : std::max(std::min(fps, kMaxFps), 1.0);
    self->_minGap = 1.0 / f - kGapSlack;
    self->_quality = std::isnan(quality) ? kMinQuality : std::max(std::min(quality, kMaxQuality), kMinQuality);
    self->_onFrame = std::move(onFrame);
    self->_small.resize(std::size_t(self->_outW) * std::size_t(self->_outH) * 4);
    self->_jpeg = std::make_unique<JpegEncoder>(self->_outW, self->_outH);
    self->_clock = monotonicSeconds;

    IDeckLinkIterator* it = CreateDeckLinkIteratorInstance();
    if (!it)
        return fail(deckLinkTexts().notInstalled.utf8);

    IDeckLink* chosen = nullptr;
    std::int64_t countdown = index;
    IDeckLink* card = nullptr;
    while (it->Next(&card) == S_OK && card) {
        // With no name, index 2 counts 2, 1, 0 and takes the third card; -1 only moves further
        // from 0 and matches none. The extra AddRef keeps the chosen card alive past the Release
        // below.
        if (!chosen && (name.empty() ? countdown == 0 : displayName(card) == name)) {
            card->AddRef();
            chosen = card;
        }
        card->Release();
        card = nullptr;
        --countdown;
    }
    it->Release();
    if (!chosen)
        return fail(formatMessage(deckLinkTexts().inputMissing.utf8,
                                  name.empty() ? deckLinkTexts().anInput.utf8 : name));

    // The reference taken in the loop now belongs to _device, so a later failure releases it
    // through stop.
    self->_device = chosen;
    self->_name = displayName(chosen);

    void* in = nullptr;
    if (chosen->QueryInterface(IID_IDeckLinkInput, &in) != S_OK || !in)
        return fail(formatMessage(deckLinkTexts().cannotTakeIn.utf8, self->_name));
    self->_input = static_cast<IDeckLinkInput*>(in);

    // The callback holds the input weakly; a strong reference would form a cycle and the
    // destructor would not run. Its initial count of 1 belongs to _cb.
    self->_cb = new QXInputCallback(self);
    self->_input->SetCallback(self->_cb);

    // The mode is just a starting point: with format detection on, the card reports a differing
    // signal through formatChanged.
    if (self->_input->EnableVideoInput(bmdModeHD1080p5994, bmdFormat8BitYUV, bmdVideoInputEnableFormatDetection) !=
        S_OK)
        return fail(formatMessage(deckLinkTexts().inputBusy.utf8, self->_name));

    if (self->_input->StartStreams() != S_OK)
        return fail(formatMessage(deckLinkTexts().cannotStart.utf8, self->_name));

    return self;
}

QXDeckLinkInput::~QXDeckLinkInput() {
    stop();
}

void QXDeckLinkInput::setClock(Clock clock) {
    // The card's thread reads the clock with every frame and may already be running.
    std::lock_guard lock(_clockLock);
    _clock = clock ? std::move(clock) : Clock(monotonicSeconds);
}

std::string QXDeckLinkInput::format() const {
    std::lock_guard lock(_textLock);
    return _format;
}

std::optional<std::string> QXDeckLinkInput::lastError() const {
    std::lock_guard lock(_textLock);
    return _lastError;
}

void QXDeckLinkInput::setLastError(std::optional<std::string> text) {
    std::lock_guard lock(_textLock);
    _lastError = std::move(text);
}

void QXDeckLinkInput::setFormat(std::string text) {
    std::lock_guard lock(_textLock);
    _format = std::move(text);
}

void QXDeckLinkInput::formatChanged(IDeckLinkDisplayMode* mode, BMDDetectedVideoInputFormatFlags flags) {
    {
        // Held across the re-enable so that stop() cannot slip in between and have the streams
        // started again behind its back.
        std::lock_guard lock(_controlLock);
        if (_stopping || !_input || !mode)
            return;
        // These are the two pixel formats gotFrame accepts, so a change here needs one there too.
        const BMDPixelFormat pixelFormat =
            (flags & bmdDetectedVideoInputRGB444) ? bmdFormat8BitARGB : bmdFormat8BitYUV;
        _input->PauseStreams();
        _input->EnableVideoInput(mode->GetDisplayMode(), pixelFormat, bmdVideoInputEnableFormatDetection);
        // Drops frames still queued from the old mode before streaming resumes.
        _input->FlushStreams();
        _input->StartStreams();
    }
    BMDTimeValue duration = 0;
    BMDTimeScale scale = 0;
    mode->GetFrameRate(&duration, &scale);
    // For example, 60000 / 1001 gives 59.94.
    const double rate = duration != 0 ? double(scale) / double(duration) : 0.0;
    setFormat(decklink::formatText(mode->GetWidth(), mode->GetHeight(), rate));
}

void QXDeckLinkInput::gotFrame(IDeckLinkVideoInputFrame* frame) {
    if (!frame)
        return;
    const std::uint64_t in = _in.fetch_add(1, std::memory_order_relaxed) + 1;

    if (frame->GetFlags() & bmdFrameHasNoInputSource) {
        // If the signal goes at frame 100, that frame reports it, then 121, 151 and so on, as the
        // count runs over all frames. An input that starts without a signal reports at frame 1.
        if (_signal.load(std::memory_order_relaxed) || in % 30 == 1) {
            _signal.store(false, std::memory_order_relaxed);
            if (_onFrame)
                _onFrame(std::nullopt);
        }
        return;
    }
    _signal.store(true, std::memory_order_relaxed);

    const double now = [this] {
        std::lock_guard lock(_clockLock);
        return _clock();
    }();
    if (_minGap > now - _lastOut)
        return;
    // Set before the conversion, so a frame that fails below still uses up its turn.
    _lastOut = now;

    void* bytes = nullptr;
    if (frame->GetBytes(&bytes) != S_OK || !bytes)
        return;

    const long w = frame->GetWidth();
    const long h = frame->GetHeight();
    const long rowBytes = frame->GetRowBytes();
    const BMDPixelFormat pixelFormat = frame->GetPixelFormat();
    if (pixelFormat != bmdFormat8BitYUV && pixelFormat != bmdFormat8BitARGB) {
        setLastError(deckLinkTexts().unexpectedCardFormat.utf8);
        return;
    }
    // A frame whose rows are shorter than its width says would be read past its end. 4:2:2 rows
    // hold whole pixel pairs (Cb Y' Cr Y'), so an odd width still takes its last pair's 4 bytes.
    const long minRow = pixelFormat == bmdFormat8BitYUV ? (w + 1) / 2 * 4 : w * 4;
    // The limits keep the casts to 32 bits exact, and since minRow is at least 4 here, a negative
    // rowBytes is refused before it is cast to an unsigned size.
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384 || rowBytes < minRow) {
        setLastError(deckLinkTexts().cannotReadPicture.utf8);
        return;
    }
    const auto* src = static_cast<const std::uint8_t*>(bytes);
    const std::size_t smallStride = std::size_t(_outW) * 4;
    const decklink::PictureFault fault =
        pixelFormat == bmdFormat8BitYUV
            ? decklink::uyvyToBgraScaled(src, std::size_t(rowBytes), std::int32_t(w), std::int32_t(h), _small.data(),
                                         smallStride, _outW, _outH, _band, _planar)
            : decklink::argbToBgraScaled(src, std::size_t(rowBytes), std::int32_t(w), std::int32_t(h), _small.data(),
                                         smallStride, _outW, _outH);
    if (fault != decklink::PictureFault::None) {
        const decklink::DeckLinkTexts& t = deckLinkTexts();
        setLastError(fault == decklink::PictureFault::Read ? t.cannotReadPicture.utf8 : t.cannotSizePicture.utf8);
        return;
    }

    const std::span<const std::uint8_t> jpeg =
        _jpeg->encode(_small.data(), smallStride, decklink::jpegQuality(_quality));
    if (jpeg.empty() || !_onFrame)
        return;
    // Counted and cleared first, so onFrame sees values that include this picture. No lock is held
    // during the call, which leaves onFrame free to read lastError or call stop.
    _out.fetch_add(1, std::memory_order_relaxed);
    setLastError(std::nullopt);
    _onFrame(jpeg);
}

void QXDeckLinkInput::stop() {
    {
        // Released before StopStreams, which waits for a running callback: a formatChanged waiting
        // for this lock would otherwise block both threads. Once the flag is set, formatChanged
        // returns without restarting the streams.
        std::lock_guard lock(_controlLock);
        _stopping = true;
    }
    std::unique_lock stopLock(_stopLock, std::defer_lock);
    if (tlHandling == this) {
        // From inside onFrame: if another thread is already stopping, it finishes the job once
        // this event returns, and waiting for it here would wait forever.
        if (!stopLock.try_lock())
            return;
    } else {
        stopLock.lock();
    }
    if (_input) {
        _input->StopStreams(); // returns once no callback runs (unless called from one)
        _input->DisableVideoInput();
        _input->SetCallback(nullptr);
        _input->Release();
        _input = nullptr;
    }
    if (_cb) {
        // Should the driver still hold a reference, the callback outlives this input, and its
        // later events find no owner.
        _cb->clearOwner();
        _cb->Release();
        _cb = nullptr;
    }
    if (_device) {
        _device->Release();
        _device = nullptr;
    }
}

// ---- QXInputCallback -------------------------------------------------------------------------------

QXInputCallback::QXInputCallback(std::weak_ptr<QXDeckLinkInput> owner) : _owner(std::move(owner)) {}

QXInputCallback::~QXInputCallback() = default;

HRESULT QXInputCallback::QueryInterface(REFIID, void** out) {
    if (out)
        *out = nullptr;
    return E_NOINTERFACE;
}

ULONG QXInputCallback::AddRef() {
    return _refs.fetch_add(1) + 1;
}

ULONG QXInputCallback::Release() {
    const ULONG left = _refs.fetch_sub(1) - 1;
    if (left == 0)
        delete this;
    // Returns the local count, since the object may already be gone.
    return left;
}

// Hands out a copy so that _lock is free while the event runs; stop called from onFrame takes the
// same lock in clearOwner.
std::weak_ptr<QXDeckLinkInput> QXInputCallback::owner() {
    std::lock_guard lock(_lock);
    return _owner;
}

void QXInputCallback::clearOwner() {
    std::lock_guard lock(_lock);
    _owner.reset();
}

HRESULT QXInputCallback::VideoInputFormatChanged(BMDVideoInputFormatChangedEvents, IDeckLinkDisplayMode* mode,
                                                 BMDDetectedVideoInputFormatFlags flags) {
    if (auto owner = this->owner().lock()) {
        Handling handling(owner.get());
        owner->formatChanged(mode, flags);
    }
    return S_OK;
}

HRESULT QXInputCallback::VideoInputFrameArrived(IDeckLinkVideoInputFrame* frame, IDeckLinkAudioInputPacket*) {
    if (!frame)
        return S_OK;
    // The strong reference keeps the input alive during the event. stop may release this callback
    // meanwhile, so nothing after the block touches its members.
    if (auto owner = this->owner().lock()) {
        Handling handling(owner.get());
        owner->gotFrame(frame);
    }
    return S_OK;
}

// Goes by _name, which is fixed before the streams start, and so needs neither a lock nor the
// _device pointer that stop clears.
bool QXDeckLinkInput::cardPresent() const {
    return decklink::cardListed(_name);
}

} // namespace qx
