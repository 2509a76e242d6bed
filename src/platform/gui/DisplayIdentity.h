#pragma once

#include <QByteArray>
#include <QString>

class QScreen;

namespace qx::platform {

// What the window system tells about the physical display behind a screen, for a number that
// stays the same for the same display across restarts. On X11: the EDID block of the screen's
// first RandR output, the name of that output ("HDMI-1"), and the name of the RandR monitor that
// Qt made the screen from. On Wayland the compositor hands out no EDID: the output is the
// connector the compositor names ("DP-1"), and make, model and serial are what it reports of the
// display (the serial is often not reported). Under XWayland the RandR output, named by XWayland
// in the compositor's order, is replaced by the compositor's output at the same place, with its
// connector, make and model. Any of them may be empty (a virtual monitor has no
// output, a virtual output no EDID).
struct DisplayIdentity {
    QByteArray edid;
    QString output;
    QString monitor;
    QString make{};
    QString model{};
    QString serial{};
};

// The identity of a screen. Asked of the window system once per screen and kept until the set
// of screens changes.
DisplayIdentity displayIdentity(const QScreen* screen);

} // namespace qx::platform
