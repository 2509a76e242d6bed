#pragma once

#include <QByteArray>

// Which of Qt's window-system platforms the application runs on, decided before the application
// object exists (Qt reads QT_QPA_PLATFORM once, as it starts).
namespace qx::platform::QtPlatform {

// What decides it: the platform the user asked for (QT_QPA_PLATFORM; empty when none), whether the
// session is a Wayland session (WAYLAND_DISPLAY, or XDG_SESSION_TYPE) and whether an X server is at hand (DISPLAY: on
// a Wayland session, XWayland).
struct Session {
    QByteArray requested;
    bool wayland = false;
    bool x11 = false;
};

// The platform list to give Qt, or empty to leave Qt's own choice. The user's choice always
// stands. On a Wayland session: Wayland itself (the compositor's output names and its own full
// screen), with XWayland as Qt's fallback where there is one; said explicitly, since Qt's own
// default depends on how it was built (Debian's Qt 6.4 tries "wayland;xcb", Qt's stock default is
// xcb). The SDI copies render their pages offscreen, so nothing needs XWayland's window capture.
// Elsewhere Qt's own choice.
QByteArray choose(const Session& session);

// Reads the session from the environment, and sets QT_QPA_PLATFORM for the application object about
// to be made when `choose` gives a platform. Returns what it set (empty for nothing); the caller
// takes it out of the environment again once the application object exists (`forget`), so the
// programs the application starts make their own choice.
QByteArray apply();
void forget(const QByteArray& applied);

} // namespace qx::platform::QtPlatform
