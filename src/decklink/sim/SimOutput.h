/*
 * Declares the simulated output, its settings and the frames it hands out. Frames come from
 * CreateVideoFrame, are filled by the caller through GetBytes and go back in through
 * DisplayVideoFrameSync, which needs the output enabled. The output keeps a copy of the last one
 * shown unless told not to. The far end of a cable reads that state through playingMode and
 * readLastFrame and can convert the bytes with cableToInput. Frames and output share a counter of
 * living frames, so a snapshot can tell how many are still held.
 */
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
    // Makes each enable fail with E_ACCESSDENIED, as if something else held the output.
    bool busy = false;
    // When false, GetDisplayMode fails even for known modes.
    bool modeInfo = true;
    // Negative means no limit; 0 refuses the very first frame.
    std::int64_t frameLimit = -1;
    bool rejectFrames = false;
    // When false, frames are taken as fast as they come, without the wait for their slot.
    bool pace = true;
    bool keepLastFrame = true;
    // Frames shown, then how long the card is away: {"after": N, "unplugMs": M}.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> unplugs;
};

class SimOutput;

// Holds a bare pointer to its output's counter and no reference to the output, so the output must
// outlive its frames.
class SimMutableFrame final : public RefCounted<IDeckLinkMutableVideoFrame> {
public:
    // The pixel buffer starts zeroed and is sized by the row stride, padding included.
    SimMutableFrame(std::int32_t w, std::int32_t h, std::int32_t rowBytes, BMDPixelFormat format,
                    std::atomic<std::int64_t>* alive, std::int64_t serial)
        : serial(serial), w_(w), h_(h), rowBytes_(rowBytes), format_(format),
          bytes_(std::size_t(rowBytes) * std::size_t(h)), alive_(alive) {
        ++*alive_;
    }
    HRESULT QueryInterface(REFIID, void** out) override {
        if (out)
            *out = nullptr;
        return E_NOINTERFACE;
    }
    long GetWidth() override { return w_; }
    long GetHeight() override { return h_; }
    long GetRowBytes() override { return rowBytes_; }
    BMDPixelFormat GetPixelFormat() override { return format_; }
    BMDFrameFlags GetFlags() override { return bmdFrameFlagDefault; }
    // Gives out the frame's own storage, not a copy; the pointer lasts as long as the frame does.
    HRESULT GetBytes(void** buffer) override {
        if (!buffer)
            return E_INVALIDARG;
        *buffer = bytes_.data();
        return S_OK;
    }
    const std::int64_t serial;

private:
    // Private, so a frame can only go through Release, and the count drops exactly once.
    ~SimMutableFrame() override { --*alive_; }
    std::int32_t w_, h_, rowBytes_;
    BMDPixelFormat format_;
    std::vector<std::uint8_t> bytes_;
    std::atomic<std::int64_t>* alive_;
};

class SimOutput final : public RefCounted<IDeckLinkOutput> {
public:
    explicit SimOutput(OutputConfig config) : config_(std::move(config)) {}
    void belongsTo(const void* card) { card_ = card; }

    HRESULT QueryInterface(REFIID iid, void** out) override { return answerAs(IID_IDeckLinkOutput, iid, out); }

    HRESULT DoesSupportVideoMode(BMDVideoConnection, BMDDisplayMode mode, BMDPixelFormat format,
                                 BMDVideoOutputConversionMode, BMDSupportedVideoModeFlags,
                                 BMDDisplayMode* actual, bool* supported) override;

    HRESULT GetDisplayMode(BMDDisplayMode mode, IDeckLinkDisplayMode** result) override;

    HRESULT EnableVideoOutput(BMDDisplayMode mode, BMDVideoOutputFlags) override;

    // Leaves mode_ and last_ alone: afterwards playingMode() gives null, while readLastFrame()
    // still finds the old picture. Does not wait for a DisplayVideoFrameSync that is asleep.
    HRESULT DisableVideoOutput() override {
        std::lock_guard lock(m_);
        enabled_ = false;
        return S_OK;
    }

    HRESULT CreateVideoFrame(std::int32_t w, std::int32_t h, std::int32_t rowBytes, BMDPixelFormat format,
                             BMDFrameFlags, IDeckLinkMutableVideoFrame** outFrame) override;

    HRESULT DisplayVideoFrameSync(IDeckLinkVideoFrame* frame) override;

    // What a cable from this output carries: the mode while the output is enabled (else null).
    const ModeInfo* playingMode() {
        std::lock_guard lock(m_);
        return enabled_ ? modeInfo(mode_) : nullptr;
    }

    // Calls fn with the last frame shown (bytes, width, height, row bytes, pixel format) under the
    // output's lock; false when there is none.
    template <class Fn>
    bool readLastFrame(Fn fn) {
        std::lock_guard lock(m_);
        // last_ stays empty until a frame is shown, and for good when keepLastFrame is off. The
        // size test keeps fn from reading past the copy.
        if (last_.empty() || h_ <= 0 || last_.size() < std::size_t(rowBytes_) * std::size_t(h_))
            return false;
        // The pointer is good only during the call. fn must not call back into this output's
        // locking methods, since m_ is not recursive.
        fn(last_.data(), w_, h_, rowBytes_, format_);
        return true;
    }

    OutputSnapshot snapshot();

private:
    ~SimOutput() override = default;
    // Const, so it is read without m_ in places.
    const OutputConfig config_;
    std::mutex m_;
    bool enabled_ = false;
    BMDDisplayMode mode_ = 0;
    // The earliest time the next frame may be shown.
    SteadyClock::time_point nextDue_;
    std::int64_t made_ = 0;
    std::uint64_t shown_ = 0;
    std::int64_t lastSerial_ = -1;
    std::int32_t w_ = 0, h_ = 0, rowBytes_ = 0;
    BMDPixelFormat format_ = 0;
    std::vector<std::uint8_t> last_;
    // Atomic rather than guarded by m_, because a frame's destructor lowers it on whichever thread
    // releases last, without taking the lock.
    std::atomic<std::int64_t> framesAlive_{0};
    const void* card_ = nullptr; // its card's presence key, set before any use
};

// Width and height hold for both buffers, as nothing is scaled; each side has its own row stride.
void cableToInput(const std::uint8_t* src, std::int32_t srcRowBytes, BMDPixelFormat srcFormat, std::uint8_t* dst,
                  std::int32_t dstRowBytes, BMDPixelFormat dstFormat, std::int32_t width, std::int32_t height);

} // namespace qx::decklink::sim
