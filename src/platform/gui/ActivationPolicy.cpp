#include "platform/gui/ActivationPolicy.h"

#include <QGuiApplication>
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

bool anyTitledWindowVisible() {
    const auto windows = QGuiApplication::topLevelWindows();
    for (const QWindow* window : windows) {
        if (window->isVisible() && isTitled(window->flags()))
            return true;
    }
    return false;
}

ActivationPolicy policyAfterDashboardClosed() {
    return anyTitledWindowVisible() ? ActivationPolicy::Regular : ActivationPolicy::Accessory;
}

} // namespace qx::platform
