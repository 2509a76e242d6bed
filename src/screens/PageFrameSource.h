#pragma once

#include "sdi/SDIFrameSource.h"

#include <QImage>
#include <QPointer>
#include <QTimer>

#include <array>
#include <chrono>
#include <memory>

class QQuickWidget;
class QWebEngineView;

namespace qx {

// The pictures of a screen's page as the web engine draws it inside the application: the view is
// shown to Qt and to the engine (so the page stays "visible" and its animation frames run at full
// rate) in a window that is never put on a display, and every scene the engine's Qt Quick widget
// renders (software scene graph) is read on the main thread and handed to the frame queue, newest
// first. No display server is asked for anything: the same on X11, Wayland
// and without a display.
//
// The widget's own render is the signal that a new picture exists (`afterRendering` of its
// offscreen Quick window; the frame-swap signals of that window never fire), so an idle page costs
// nothing; the picture it rendered is then painted into one of ours (`QWidget::render`, a copy of
// its image), not rendered again. The renderer ending (a crash, killed for memory) or the view going away stops the
// source with that reason; the next start reloads a page whose renderer ended.
//
// Main thread only, but for what runs on the frame queue.
class PageFrameSource final : public SDIFrameSource {
    Q_OBJECT
public:
    explicit PageFrameSource(QWebEngineView* view, QObject* parent = nullptr);
    ~PageFrameSource() override; // stops

    void start(SerialQueue& queue, std::int32_t width, std::int32_t height, int maxPerSecond,
               Handlers handlers) override;
    void stop() override;
    bool alive() const override { return !view_.isNull(); }

    struct Stats {
        std::uint64_t grabs = 0;
        std::chrono::nanoseconds grabTime{}; // main thread, the read-backs' own time
    };
    Stats stats() const { return stats_; }

    struct Run;

private:
    void lookForWidget();
    void rendered();
    void grab();
    void end(const QString& reason);

    QPointer<QWebEngineView> view_;
    QPointer<QQuickWidget> widget_;
    std::shared_ptr<Run> run_;
    QTimer look_;  // until the engine's widget is there
    QTimer pace_;  // the next read, at the next turn of the event loop
    int looks_ = 0;
    bool grabbing_ = false;
    bool rendererEnded_ = false;
    Stats stats_;
    QList<QMetaObject::Connection> connections_;
    // The pictures read into, reused once the frame queue has let go of them: one being sent, one
    // waiting in the slot, one being read.
    std::array<QImage, 3> pool_;
};

} // namespace qx
