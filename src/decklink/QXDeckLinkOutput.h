#pragma once

#include "decklink/DisplayModes.h"
#include "decklink/QXDeckLinkDevice.h"
#include "decklink/sdk/DeckLinkAPI.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qx {

// 'BGRA': the only pixel format sendPixelBuffer takes.
constexpr std::uint32_t kQXPixelFormat32BGRA = DeckLinkFourCC("BGRA");

// A borrowed view of one picture (the stand-in for a CVPixelBuffer): 32-bit pixels, rows of
// bytesPerRow bytes. The caller keeps the pixels alive and unchanged during the call.
struct QXPixelBuffer {
    const std::uint8_t* base = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::size_t bytesPerRow = 0;
    std::uint32_t pixelFormat = kQXPixelFormat32BGRA;
};

// Plays pictures out of one SDI output of a DeckLink card: opens the card in one display mode,
// shows black, then shows each BGRA picture at once (copied, stretched or reordered into one of
// three card frames made at opening).
//
// Threads: open, sendBlack, devices, driverVersion on the caller's (main) thread; sendPixelBuffer
// and stop serialised by the caller's frame queue. name/mode/width/height/framesSent/lastError may
// be read from any thread at any time.
class QXDeckLinkOutput {
public:
    // The driver's API version; nullopt when no driver is installed or it does not answer.
    static std::optional<std::string> driverVersion();
    // Cards that can play out video, in iteration order; index counts every card.
    static std::vector<QXDeckLinkDevice> devices();
    // Mode names ("1080p5994", ...) to display modes (decklink::kDisplayModes); built once.
    static const std::map<std::string, BMDDisplayMode>& modeTable();
    static constexpr const char* kDefaultMode = decklink::kDefaultDisplayMode;

    // Opens the card found by name (exact display name) or else by index (-1: none) in the named
    // mode (unknown names open 1080p5994). On failure returns null and, when error is given,
    // places a user-facing message there.
    static std::shared_ptr<QXDeckLinkOutput> initWithName(const std::string& name, std::int64_t index,
                                                          const std::string& mode,
                                                          std::string* error = nullptr);

    ~QXDeckLinkOutput(); // stops

    QXDeckLinkOutput(const QXDeckLinkOutput&) = delete;
    QXDeckLinkOutput& operator=(const QXDeckLinkOutput&) = delete;

    // Shows one picture (expected 32-bit BGRA). The outcome is in framesSent and lastError.
    void sendPixelBuffer(const QXPixelBuffer* buffer);
    void sendPixelBuffer(const QXPixelBuffer& buffer) { sendPixelBuffer(&buffer); }
    // Shows one opaque black frame.
    void sendBlack();
    // Releases the frames, disables the output and releases the card. Safe to call twice.
    void stop();

    std::string name() const { return _name; }
    std::string mode() const { return _mode; }
    std::int32_t width() const { return _w; }
    std::int32_t height() const { return _h; }
    std::uint64_t framesSent() const { return _sent.load(std::memory_order_relaxed); }
    std::optional<std::string> lastError() const;
    // Whether the card is still on the driver's list (false once it was unplugged). Any thread;
    // it walks the card list, so callers ask now and then, not per frame.
    bool cardPresent() const;
    // The card frames' pixel format: bmdFormat8BitBGRA, or bmdFormat8BitARGB when the card only
    // has that in this mode.
    BMDPixelFormat pixelFormat() const { return _format; }

private:
    QXDeckLinkOutput() = default;
    void setLastError(std::optional<std::string> text);

    IDeckLink* _device = nullptr;
    IDeckLinkOutput* _output = nullptr;
    IDeckLinkMutableVideoFrame* _frames[3] = {nullptr, nullptr, nullptr};
    std::int32_t _next = 0;
    BMDPixelFormat _format = bmdFormat8BitBGRA;
    std::string _name;
    std::string _mode;
    mutable std::mutex _errorLock;
    std::optional<std::string> _lastError;
    std::int32_t _w = 0;
    std::int32_t _h = 0;
    std::atomic<std::uint64_t> _sent{0};
};

} // namespace qx
