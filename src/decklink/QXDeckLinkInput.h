#pragma once

#include "decklink/QXDeckLinkDevice.h"
#include "decklink/sdk/DeckLinkAPI.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qx {

class QXInputCallback;
class JpegEncoder;

// Captures one DeckLink video input: opens the card by name (or position), lets it detect the
// incoming format and follows changes, and turns frames into JPEG pictures of a fixed size at a
// limited rate, handed to onFrame on the card's callback thread.
//
// Threads: devices, initWithName and stop on the caller's queue; formatChanged and gotFrame on
// the card's callback thread; the read-only properties from any thread.
class QXDeckLinkInput : public std::enable_shared_from_this<QXDeckLinkInput> {
public:
    // Called on the card's thread with one JPEG picture, or with nullopt when the signal is lost
    // (at once, then every 30 frames while it stays lost). The bytes are valid only during the
    // call: copy them to keep them. It must not wait for a thread that may be calling stop()
    // (stop waits for a running callback); posting the bytes to a queue is the way.
    using OnFrame = std::function<void(std::optional<std::span<const std::uint8_t>> jpeg)>;
    // A clock in seconds for the rate limit (monotonic by default).
    using Clock = std::function<double()>;

    static constexpr std::int32_t kMinWidth = 320;
    static constexpr std::int32_t kMinHeight = 180;
    static constexpr double kMaxFps = 60.0;
    static constexpr double kGapSlack = 0.004;
    static constexpr double kMinQuality = 0.3;
    static constexpr double kMaxQuality = 0.95;

    // Cards that can take video in, in iteration order; index counts every card.
    static std::vector<QXDeckLinkDevice> devices();

    // Opens the card whose display name equals name (first in iteration order), or, when name is
    // empty, the card at position index (-1: none). Returns a running input, or null with a
    // user-facing message placed in *error when error is given.
    static std::shared_ptr<QXDeckLinkInput> initWithName(const std::string& name, std::int64_t index,
                                                         std::int32_t width, std::int32_t height,
                                                         double fps, double quality, OnFrame onFrame,
                                                         std::string* error = nullptr);

    // Stops. When the last reference goes while a frame is being handled on the card's thread,
    // that frame finishes first (its onFrame call included) and the teardown then runs there; call
    // stop() first to be sure that no onFrame call starts afterwards.
    ~QXDeckLinkInput();

    QXDeckLinkInput(const QXDeckLinkInput&) = delete;
    QXDeckLinkInput& operator=(const QXDeckLinkInput&) = delete;

    // Card events (card thread), forwarded by QXInputCallback.
    void formatChanged(IDeckLinkDisplayMode* mode, BMDDetectedVideoInputFormatFlags flags);
    void gotFrame(IDeckLinkVideoInputFrame* frame);

    // Stops capture and releases the card; no onFrame call starts after it returns (unless it is
    // called from onFrame itself). Safe to call more than once, and from several threads: called
    // from onFrame while another thread is stopping, it returns at once and leaves the rest to
    // that thread, which is waiting for this frame to end.
    void stop();

    std::string name() const { return _name; }
    std::string format() const;
    std::uint64_t framesIn() const { return _in.load(std::memory_order_relaxed); }
    std::uint64_t framesOut() const { return _out.load(std::memory_order_relaxed); }
    bool signal() const { return _signal.load(std::memory_order_relaxed); }
    std::optional<std::string> lastError() const;
    // Whether the card is still on the driver's list (false once it was unplugged). Any thread;
    // it walks the card list, so callers ask now and then, not per frame.
    bool cardPresent() const;

    // The settings after clamping.
    std::int32_t outWidth() const { return _outW; }
    std::int32_t outHeight() const { return _outH; }
    double minGap() const { return _minGap; }
    double quality() const { return _quality; }

    // Replaces the rate limit's clock. Set it before frames arrive (tests drive time with it).
    void setClock(Clock clock);

private:
    QXDeckLinkInput() = default;
    void setLastError(std::optional<std::string> text);
    void setFormat(std::string text);

    IDeckLink* _device = nullptr;
    IDeckLinkInput* _input = nullptr;
    QXInputCallback* _cb = nullptr;
    OnFrame _onFrame;
    std::string _name;
    std::string _format;
    std::optional<std::string> _lastError;
    std::int32_t _outW = kMinWidth;
    std::int32_t _outH = kMinHeight;
    double _minGap = 1.0 - kGapSlack;
    double _quality = 0.6;
    double _lastOut = 0;
    std::atomic<std::uint64_t> _in{0};
    std::atomic<std::uint64_t> _out{0};
    std::atomic<bool> _signal{false};
    std::vector<std::uint8_t> _band;   // BGRA rows of a 4:2:2 frame, a band at a time; grows only
    std::vector<std::uint8_t> _planar; // 4:2:2 planes of one row, for the YCbCr conversion
    std::vector<std::uint8_t> _small;  // the scaled picture, _outW x _outH x 4
    std::unique_ptr<JpegEncoder> _jpeg;
    Clock _clock;
    std::mutex _clockLock; // guards _clock: setClock may come while the card's thread runs
    mutable std::mutex _textLock; // guards _format and _lastError
    std::mutex _controlLock;      // guards _stopping; held while a format change re-enables
    bool _stopping = false;
    std::mutex _stopLock;         // serialises stop()
};

// The card's input callback: forwards its events to the owning input while that exists.
// Reference counted (starts at 1); Release at 0 destroys it.
class QXInputCallback final : public IDeckLinkInputCallback {
public:
    explicit QXInputCallback(std::weak_ptr<QXDeckLinkInput> owner);

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT VideoInputFormatChanged(BMDVideoInputFormatChangedEvents events, IDeckLinkDisplayMode* mode,
                                    BMDDetectedVideoInputFormatFlags flags) override;
    HRESULT VideoInputFrameArrived(IDeckLinkVideoInputFrame* frame,
                                   IDeckLinkAudioInputPacket* audio) override;

    // Drops the owner: later events reach nobody.
    void clearOwner();

private:
    ~QXInputCallback() override;
    std::weak_ptr<QXDeckLinkInput> owner();

    std::mutex _lock;
    std::weak_ptr<QXDeckLinkInput> _owner;
    std::atomic<ULONG> _refs{1};
};

} // namespace qx
