#include "sdi/WindowFrameSource.h"

#include "sdi/SdiTexts.h"

#include "platform/SerialQueue.h"
#include "platform/WindowCapture.h"

#include <QMetaObject>

#include <atomic>

namespace qx {

namespace {

constexpr int kLookups = 20;
constexpr int kLookupGapMs = 150;

} // namespace

// One start's work; the queue's steps hold it, so it outlives a source destroyed meanwhile.
struct WindowFrameSource::Run {
    SerialQueue* queue = nullptr;
    Handlers handlers;
    int maxPerSecond = 60;
    std::atomic<bool> over{false};
    std::unique_ptr<platform::WindowCapture> capture; // queue only

    // Queue only: lookup `attempt` of the window; steps are queued timers, so a stop posted
    // meanwhile never waits for the search.
    static void lookup(const std::shared_ptr<Run>& run, std::uint64_t windowId, int attempt) {
        if (run->over)
            return;
        if (!run->capture) {
            run->capture = platform::WindowCapture::open();
            if (!run->capture) {
                run->handlers.failed(QString(sdiTexts().cannotCapture));
                return;
            }
        }
        if (run->capture->isShown(windowId)) {
            run->begin(windowId);
            return;
        }
        run->queue->after(kLookupGapMs, [run, windowId, attempt] {
            if (run->over)
                return;
            if (attempt + 1 >= kLookups)
                run->handlers.failed(QString(sdiTexts().notFound));
            else
                lookup(run, windowId, attempt + 1);
        });
    }

    void begin(std::uint64_t windowId) {
        QString error;
        const bool ok = capture->start(
            windowId, maxPerSecond,
            [this](const platform::WindowCapture::Frame& f) {
                if (!over)
                    handlers.frame(Frame{f.pixels, f.width, f.height, f.bytesPerRow});
            },
            [this](const QString& reason) {
                if (!over)
                    handlers.stopped(reason);
            },
            &error);
        if (!ok) {
            capture.reset();
            handlers.failed(error);
            return;
        }
        handlers.started();
    }
};

WindowFrameSource::WindowFrameSource(QWindow* window, QObject* parent) : SDIFrameSource(parent), window_(window) {}

WindowFrameSource::~WindowFrameSource() { stop(); }

void WindowFrameSource::start(SerialQueue& queue, std::int32_t, std::int32_t, int maxPerSecond, Handlers handlers) {
    stop();
    auto run = std::make_shared<Run>();
    run->queue = &queue;
    run->handlers = std::move(handlers);
    run->maxPerSecond = maxPerSecond;
    run_ = run;
    // The window is read once the caller has returned: one destroyed right after the start ends
    // the attempt quietly. A window without a native window yet has nothing on the display to find
    // (asking for its id would create one).
    QMetaObject::invokeMethod(
        this,
        [this, run] {
            QWindow* w = window_;
            if (run->over || !w)
                return;
            const std::uint64_t id = w->handle() ? std::uint64_t(w->winId()) : 0;
            run->queue->post([run, id] { Run::lookup(run, id, 0); });
        },
        Qt::QueuedConnection);
}

void WindowFrameSource::stop() {
    const std::shared_ptr<Run> run = std::exchange(run_, nullptr);
    if (!run)
        return;
    run->over = true;
    run->queue->post([run] { run->capture.reset(); });
}

} // namespace qx
