#pragma once

#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace qx::platform {

// Copies the pixels of one window of this application while it changes: the first picture, then
// each changed one, as 32-bit BGRA frames at the window's size, even while the window is covered
// or lies outside every display (it must stay mapped). On Linux: X11 Composite keeps the window's
// pixels off screen, MIT-SHM reads them into memory shared with the display, and Damage tells a
// changed window from an idle one, so an idle window costs nothing.
//
// Threads: made, used and destroyed on one thread, which runs a Qt event loop; frames and the
// stop are delivered on it.
class WindowCapture {
public:
    // One picture, valid during the call only.
    struct Frame {
        const std::uint8_t* pixels = nullptr;
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::size_t bytesPerRow = 0;
    };
    using FrameHandler = std::function<void(const Frame&)>;
    // Once, when copying ends for good (the window was destroyed, the display went away); no
    // frame follows. The text is for users.
    using StopHandler = std::function<void(const QString& reason)>;

    struct Stats {
        std::uint64_t frames = 0;               // pictures handed over
        std::chrono::nanoseconds captureTime{}; // all the capture's own work: events, reads
        std::chrono::nanoseconds handOverTime{}; // time spent in onFrame
    };

    // Opens the means of capture; null when this session cannot capture windows at all (the
    // "denied" case, see ScreenCapture::windowCaptureAvailable), with the reason in why.
    static std::unique_ptr<WindowCapture> open(QString* why = nullptr);
    ~WindowCapture(); // stops
    WindowCapture(const WindowCapture&) = delete;
    WindowCapture& operator=(const WindowCapture&) = delete;

    // One lookup: whether the window exists and is shown (mapped, with its parents): a window
    // that is not renders nothing to copy.
    bool isShown(std::uint64_t windowId);

    // Starts copying the window. At most maxPerSecond pictures a second; never more than one at a
    // time: changes made while onFrame runs are read once it returns, as one newest picture.
    // False, with a text for users in error, when it cannot start.
    bool start(std::uint64_t windowId, int maxPerSecond, FrameHandler onFrame, StopHandler onStop, QString* error);

    Stats stats() const;

    struct Impl;

private:
    explicit WindowCapture(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace qx::platform
