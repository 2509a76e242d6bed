#pragma once

#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace qx {

class SerialQueue;

// Where an SDI output's pictures come from: a screen's page drawn offscreen inside the application
// (screens/PageFrameSource), or a mapped window read back from the X server (WindowFrameSource).
// The output starts a source, takes its pictures on its frame queue and stops it; the source says
// when it has started, when it could not start and when it stopped by itself.
//
// Threads: start, stop and alive on the main thread. `frame` runs on the queue given to start, one
// picture at a time, at least 1/maxPerSecond apart; the other handlers may be called from any
// thread. A call already on its way when stop runs may still arrive: the output tells the calls of
// each start apart and drops those of an earlier one. A source is started again (after a stop) for
// each new attempt of its output.
class SDIFrameSource : public QObject {
public:
    // One picture, 32-bit BGRA, valid during the call only.
    struct Frame {
        const std::uint8_t* pixels = nullptr;
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::size_t bytesPerRow = 0;
    };
    struct Handlers {
        std::function<void(const Frame&)> frame;
        std::function<void()> started;
        // Could not start; the text is for users.
        std::function<void(const QString&)> failed;
        // Ran, and stopped for good; the text is for users. Nothing follows.
        std::function<void(const QString&)> stopped;
    };

    using QObject::QObject;
    ~SDIFrameSource() override = default;

    // Starts delivering pictures of (about) width x height device pixels: the first, then every
    // changed one, newest first, never queued. Returns at once.
    virtual void start(SerialQueue& queue, std::int32_t width, std::int32_t height, int maxPerSecond,
                       Handlers handlers) = 0;
    // Ends the pictures: no new call begins once this has returned (see above for one on its way);
    // work the output posts to the queue after this runs after the last picture.
    virtual void stop() = 0;
    // Whether there is still something to start again (false once its window or page is gone).
    virtual bool alive() const = 0;
};

} // namespace qx
