#pragma once

#include <QSize>
#include <QString>

class QScreen;
class QWidget;

// The two ways an output window stands on the desktop. Each call changes the window's kind
// when it differs (which may make the window system re-create the native window: callers that
// hold the window's QWindow take it again afterwards), places it and shows it; none of them
// hides or minimises it. A window shown for the first time is raised and may take the focus, as
// any new window; one already shown is placed anew without being raised or activated (what the
// user works in, the dashboard, stays in front and keeps the keyboard).
namespace qx::platform::WindowPlacement {

// Frameless, above other windows (and the desktop's panels, where the window manager allows),
// covering the display `on` exactly. On Wayland the compositor decides where a window goes; it is
// asked for full screen on that display's output, and where it put the window shows in the
// window's screen (QWidget::screen) once its surface has entered an output.
void fullScreen(QWidget* window, QScreen* on);

// An ordinary titled window: content `size`, centred in the available area of `screen` (the
// primary screen when null), its content held at the ratio of `size` by the window manager. On
// Wayland the compositor places it (a client cannot); it is given the size, and `screen` as the
// screen it is meant for.
void ordinary(QWidget* window, const QString& title, const QSize& size, QScreen* screen);

// The content aspect ratio the window manager holds a window to (0/0 when none), as the window
// system has it: for tests.
QSize heldAspect(const QWidget* window);

} // namespace qx::platform::WindowPlacement
