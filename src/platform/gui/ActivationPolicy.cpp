#include "platform/gui/ActivationPolicy.h"

#include "platform/gui/StatusItem.h"

#include <QApplication>
#include <QWidget>
#include <QWindow>

namespace qx::platform {

bool isTitled(Qt::WindowFlags flags) {
    if (flags.testFlag(Qt::FramelessWindowHint))
        return false;
    switch (flags & Qt::WindowType_Mask) {
    case Qt::Window:
    case Qt::Dialog:
    case Qt::Sheet:
    case Qt::Drawer:
    case Qt::Tool:
        return true;
    default:
        return false;
    }
}

namespace {

// The window that stands in for the status item where the desktop has no tray: it belongs to the
// menu bar, not to the application's windows, like the status item it replaces.
bool isStatusStandIn(const QWindow* window) {
    const auto widgets = QApplication::topLevelWidgets();
    for (const QWidget* widget : widgets) {
        if (widget->windowHandle() == window)
            return StatusItem::isStatusWindow(widget);
    }
    return false;
}

} // namespace

bool anyTitledWindowVisible() {
    const auto windows = QGuiApplication::topLevelWindows();
    for (const QWindow* window : windows) {
        if (window->isVisible() && isTitled(window->flags()) && !isStatusStandIn(window))
            return true;
    }
    return false;
}

ActivationPolicy policyAfterDashboardClosed() {
    return anyTitledWindowVisible() ? ActivationPolicy::Regular : ActivationPolicy::Accessory;
}

} // namespace qx::platform
