#pragma once

#include <QRect>
#include <QSize>
#include <QString>

class QScreen;
class QWidget;

// The three ways an output window stands on the desktop. Each call changes the window's kind
// when it differs (which may make the window system re-create the native window: callers that
// hold the window's QWindow take it again afterwards), places it and shows it; none of them
// hides or minimises it. A window shown for the first time is raised and may take the focus, as
// any new window; one already shown is placed anew without being raised or activated (what the
// user works in, the dashboard, stays in front and keeps the keyboard).
namespace qx::platform::WindowPlacement {

// Frameless, above other windows (and the desktop's panels, where the window manager allows),
// covering `area` exactly. Areas are in Qt's device-independent coordinates.
void fullScreen(QWidget* window, const QRect& area);

// An ordinary titled window: content `size`, centred in the available area of `screen` (the
// primary screen when null), its content held at the ratio of `size` by the window manager.
void ordinary(QWidget* window, const QString& title, const QSize& size, const QScreen* screen);

// A surface that nobody uses directly: frameless, below every other window, taking no input or
// focus, left out of the taskbar and window switchers, at `area`; mapped like any shown window,
// so its pixels can be copied while it is covered.
void surface(QWidget* window, const QRect& area);

// The content aspect ratio the window manager holds a window to (0/0 when none), as the window
// system has it: for tests.
QSize heldAspect(const QWidget* window);

} // namespace qx::platform::WindowPlacement
