/*
 * Stores a window's geometry by watching its events: a move, resize or state change starts a timer
 * that ends in save(), and a close calls save() directly. restore() reads the key that save()
 * writes, so two windows under one name would overwrite each other's frame.
 */
#include "dashboard/FrameAutosave.h"

#include "platform/UserDefaults.h"

#include <QEvent>
#include <QWidget>

namespace qx {

namespace {
constexpr int saveDelayMs = 400;
}

FrameAutosave::FrameAutosave(QWidget* window, const QString& name) : QObject(window), window_(window), name_(name) {
    pending_.setSingleShot(true);
    pending_.setInterval(saveDelayMs);
    connect(&pending_, &QTimer::timeout, this, &FrameAutosave::save);
    window->installEventFilter(this);
}

QString FrameAutosave::key(const QString& name) { return QStringLiteral("windowFrames/") + name; }

bool FrameAutosave::restore() {
    if (!window_)
        return false;
    const QByteArray saved = UserDefaults::value(key(name_)).toByteArray();
    return !saved.isEmpty() && window_->restoreGeometry(saved);
}

void FrameAutosave::save() {
    pending_.stop();
    // A frame is only worth keeping once the window has been on screen.
    if (window_ && window_->testAttribute(Qt::WA_WState_Created) && window_->isVisible())
        UserDefaults::setValue(key(name_), window_->saveGeometry());
}

bool FrameAutosave::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowStateChange:
            // Starting a running timer begins its wait again: moves at 0, 100 and 200 ms give one
            // save at 600 ms.
            if (window_->isVisible())
                pending_.start();
            break;
        // The filter runs before the window handles the close, so the window is still visible and
        // save() stores its frame.
        case QEvent::Close:
            save();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace qx
