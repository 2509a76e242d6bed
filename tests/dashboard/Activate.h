#pragma once

#include "TestEnv.h"

#include <QApplication>
#include <QWidget>

// Test processes running side by side share one X server without a window manager, so another
// process's window can take the keyboard focus at any moment. Steps that need the focus make the
// window active (and the widget focused) again right before they run.
inline bool makeActive(QWidget* window, QWidget* focus = nullptr) {
    using namespace std::chrono_literals;
    window->raise();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    if (focus)
        focus->setFocus(Qt::OtherFocusReason);
    return qx::test::waitUntil(
        [&] {
            const QWidget* f = QApplication::focusWidget();
            return window->isActiveWindow() && (!focus || (f && (f == focus || focus->isAncestorOf(f) ||
                                                                 f == focus->focusProxy())));
        },
        5s);
}
