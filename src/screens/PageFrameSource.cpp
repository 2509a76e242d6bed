#include "screens/PageFrameSource.h"

#include "sdi/SdiTexts.h"

#include "platform/SerialQueue.h"

#include <QImage>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace qx {

namespace {

using Clock = std::chrono::steady_clock;

// The engine makes its widget once the page's first document commits: looked for every 50 ms, for
// 3 s at most.
constexpr int kLookMs = 50;
constexpr int kLooks = 60;

} // namespace

// One start's hand-over to the frame queue: the newest picture waits in one slot, and at most one
// delivery is posted at a time, so a slow sink gets the newest picture and no queue forms. Held by
// the queue's work, so it outlives a source destroyed meanwhile.
struct PageFrameSource::Run : std::enable_shared_from_this<Run> {
    SerialQueue* queue = nullptr;
    Handlers handlers;
    Clock::duration gap{};
    std::atomic<bool> over{false};

    std::mutex lock;
    QImage newest;
    bool posted = false;

    Clock::time_point lastSent{}; // queue only

    void offer(QImage picture) {
        std::lock_guard guard(lock);
        newest = std::move(picture);
        if (posted)
            return;
        posted = true;
        queue->post([run = shared_from_this()] { run->deliver(); });
    }

    // Queue only. Pictures reach the sink at least `gap` apart: a later wait goes back to the
    // queue (a stop posted meanwhile runs first), the last millisecond or two is slept out.
    void deliver() {
        if (over)
            return;
        const auto due = lastSent + gap;
        const auto now = Clock::now();
        if (now < due) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - now);
            if (wait.count() >= 2) {
                queue->after(int(wait.count()) - 1, [run = shared_from_this()] { run->deliver(); });
                return;
            }
            std::this_thread::sleep_until(due);
        }
        QImage picture;
        {
            std::lock_guard guard(lock);
            picture = std::move(newest);
            newest = QImage();
            posted = false;
        }
        if (picture.isNull() || over)
            return;
        lastSent = Clock::now();
        handlers.frame(Frame{picture.constBits(), picture.width(), picture.height(), std::size_t(picture.bytesPerLine())});
    }
};

PageFrameSource::PageFrameSource(QWebEngineView* view, QObject* parent) : SDIFrameSource(parent), view_(view) {
    look_.setInterval(kLookMs);
    connect(&look_, &QTimer::timeout, this, &PageFrameSource::lookForWidget);
    pace_.setSingleShot(true);
    pace_.setTimerType(Qt::PreciseTimer);
    connect(&pace_, &QTimer::timeout, this, &PageFrameSource::grab);
    if (view) {
        connect(view, &QObject::destroyed, this, [this] { end(QString(sdiTexts().screenClosed)); });
        connect(view->page(), &QWebEnginePage::renderProcessTerminated, this, [this] {
            rendererEnded_ = true;
            end(QString(sdiTexts().pageEnded));
        });
    }
}

PageFrameSource::~PageFrameSource() { stop(); }

void PageFrameSource::start(SerialQueue& queue, std::int32_t, std::int32_t, int maxPerSecond, Handlers handlers) {
    stop();
    auto run = std::make_shared<Run>();
    run->queue = &queue;
    run->handlers = std::move(handlers);
    run->gap = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / std::max(1, maxPerSecond);
    run_ = std::move(run);
    if (rendererEnded_ && view_) {
        // The page's renderer ended: it draws nothing until it is loaded again.
        rendererEnded_ = false;
        view_->reload();
    }
    looks_ = 0;
    look_.start();
    lookForWidget();
}

void PageFrameSource::stop() {
    const std::shared_ptr<Run> run = std::exchange(run_, nullptr);
    look_.stop();
    pace_.stop();
    for (const QMetaObject::Connection& c : std::exchange(connections_, {}))
        disconnect(c);
    widget_ = nullptr;
    if (run)
        run->over = true;
}

void PageFrameSource::end(const QString& reason) {
    if (!run_)
        return;
    const auto stopped = run_->handlers.stopped;
    stop();
    stopped(reason);
}

void PageFrameSource::lookForWidget() {
    if (!run_ || widget_)
        return;
    QQuickWidget* widget = nullptr;
    if (view_) {
        widget = qobject_cast<QQuickWidget*>(view_->focusProxy());
        if (!widget)
            widget = view_->findChild<QQuickWidget*>();
    }
    if (!widget || !widget->quickWindow()) {
        if (++looks_ >= kLooks) {
            const auto failed = run_->handlers.failed;
            stop();
            failed(QString(sdiTexts().notFound));
        }
        return;
    }
    look_.stop();
    widget_ = widget;
    // Emitted on this thread, inside the widget's render: the read-back waits for the event loop.
    connections_ << connect(widget->quickWindow(), &QQuickWindow::afterRendering, this, &PageFrameSource::rendered,
                            Qt::DirectConnection);
    // The engine makes a new widget when its renderer starts again; the next start finds that one.
    connections_ << connect(widget, &QObject::destroyed, this, [this] { end(QString(sdiTexts().pageEnded)); });
    run_->handlers.started();
    pace_.start(0); // the first picture, whatever has changed
}

void PageFrameSource::rendered() {
    if (grabbing_ || !run_ || pace_.isActive())
        return; // a read of our own, or one is due already
    // Read at the next turn of the event loop, every frame: the frame queue keeps pictures 1/60 s
    // apart, newest first. Holding the read back to 1/60 s here as well lost one frame in ten
    // (frames the engine hands over in pairs; measured in bench/sdi).
    pace_.start(0);
}

void PageFrameSource::grab() {
    if (!run_ || !widget_)
        return;
    const auto start = Clock::now();
    // The widget's own paint of the picture it has just rendered, into a picture of ours: no
    // second render of the scene (grabFramebuffer renders it all again, 3-5 ms a frame).
    const qreal scale = widget_->devicePixelRatioF();
    const QSize size = widget_->size() * scale;
    QImage* target = nullptr;
    for (QImage& picture : pool_) {
        // One the frame queue has let go of (or never had), of the right size.
        if (picture.isDetached() && picture.size() == size) {
            target = &picture;
            break;
        }
    }
    if (!target) {
        for (QImage& picture : pool_) {
            if (picture.isNull() || picture.isDetached() || picture.size() != size) {
                picture = QImage(size, QImage::Format_ARGB32_Premultiplied);
                picture.fill(Qt::black); // what a widget that has not rendered yet leaves
                target = &picture;
                break;
            }
        }
    }
    if (!target)
        return; // every picture is still with the frame queue: the next render brings one
    target->setDevicePixelRatio(scale);
    grabbing_ = true;
    widget_->render(target, QPoint(), QRegion(), QWidget::DrawChildren);
    grabbing_ = false;
    ++stats_.grabs;
    stats_.grabTime += Clock::now() - start;
    // Shared with the frame queue until it has sent it (ARGB32 premultiplied: blue first in
    // memory, and opaque: the page's background is black).
    run_->offer(*target);
}

} // namespace qx
