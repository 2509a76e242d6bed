// Linux: no application icon exists, so the policy shows or hides the taskbar entries of the
// windows that follow it. A window without a taskbar entry is made a tool window (the X11 window
// managers leave utility windows out of taskbars and window switchers); changing the window type
// re-creates the native window, so a shown window is shown again in the same place.
#include "platform/gui/ActivationPolicy.h"
#include "platform/gui/StatusItem.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <vector>

namespace qx::platform {

namespace {

ActivationPolicy current = ActivationPolicy::Accessory;

std::vector<QPointer<QWidget>>& followers() {
    static std::vector<QPointer<QWidget>> list;
    return list;
}

// Windows this process minimised for "Hide Quorvix", to bring back with "Show All".
std::vector<QPointer<QWidget>>& hiddenByUs() {
    static std::vector<QPointer<QWidget>> list;
    return list;
}

void apply(QWidget* window, ActivationPolicy policy) {
    const Qt::WindowFlags flags = window->windowFlags();
    const Qt::WindowType wanted = policy == ActivationPolicy::Regular ? Qt::Window : Qt::Tool;
    if ((flags & Qt::WindowType_Mask) == wanted)
        return;
    const bool shown = window->isVisible();
    const QRect frame = window->geometry();
    window->setWindowFlags((flags & ~Qt::WindowType_Mask) | wanted);
    if (shown) {
        window->setGeometry(frame);
        window->show();
    }
}

} // namespace

void setActivationPolicy(ActivationPolicy policy) {
    current = policy;
    auto& list = followers();
    std::erase_if(list, [](const QPointer<QWidget>& w) { return w.isNull(); });
    for (const auto& window : list)
        apply(window, policy);
}

ActivationPolicy activationPolicy() { return current; }

void followActivationPolicy(QWidget* window) {
    if (!window)
        return;
    auto& list = followers();
    if (std::find(list.begin(), list.end(), window) == list.end())
        list.emplace_back(window);
    apply(window, current);
}

void hideApplication() {
    auto& hidden = hiddenByUs();
    hidden.clear();
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget* widget : widgets) {
        // The status item's stand-in window is the menu-bar item, which hiding leaves in place.
        if (widget->isVisible() && !widget->isMinimized() && isTitled(widget->windowFlags()) &&
            !StatusItem::isStatusWindow(widget)) {
            hidden.emplace_back(widget);
            widget->showMinimized();
        }
    }
}

void unhideAllApplications() {
    auto& hidden = hiddenByUs();
    for (const auto& widget : hidden) {
        if (widget && widget->isVisible() && widget->isMinimized())
            widget->setWindowState(widget->windowState() & ~Qt::WindowMinimized);
    }
    hidden.clear();
}

bool canHideOtherApplications() { return false; }

void hideOtherApplications() {}

} // namespace qx::platform
