#pragma once

// A connection to the session's X display for window capture, made only where capture works:
// the application's windows are X11 windows, and the display has Composite (0.2 or later, for
// naming a window's pixmap), MIT-SHM and Damage. xcb rather than Xlib: errors come back per
// request on our own connection, where Xlib reports them to one process-wide handler (its default
// ends the process, and Qt replaces it with one that drops every error).

#include <QString>

#include <xcb/xcb.h>

#include <memory>

namespace qx::platform::xcb {

struct ConnectionDeleter {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

struct CaptureSession {
    Connection connection;
    std::uint8_t damageFirstEvent = 0;
    const xcb_setup_t* setup = nullptr;
};

// The session, or nothing with the reason in why (for logs and tests; users see the permission).
std::unique_ptr<CaptureSession> connectForCapture(QString* why = nullptr);

} // namespace qx::platform::xcb
