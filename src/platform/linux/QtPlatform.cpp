/*
 * Selects Qt's platform plugin through QT_QPA_PLATFORM, which must be set before QGuiApplication
 * is constructed; forget undoes this, given what apply returned.
 */
#include "platform/QtPlatform.h"

#include <QtGlobal>

namespace qx::platform::QtPlatform {

QByteArray choose(const Session& session) {
    // Empty means the variable is left alone: a value already set wins.
    if (!session.requested.isEmpty() || !session.wayland)
        return {};
    // Qt tries the list in order, so xcb is the fallback.
    return session.x11 ? "wayland;xcb" : "wayland";
}

QByteArray apply() {
    // A compositor on the default socket may leave WAYLAND_DISPLAY unset; the session type says.
    const bool wayland =
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == QByteArrayLiteral("wayland");
    const Session session{qgetenv("QT_QPA_PLATFORM"), wayland, !qEnvironmentVariableIsEmpty("DISPLAY")};
    const QByteArray platform = choose(session);
    if (!platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform);
    return platform;
}

// A value changed since apply stays.
void forget(const QByteArray& applied) {
    if (!applied.isEmpty() && qgetenv("QT_QPA_PLATFORM") == applied)
        qunsetenv("QT_QPA_PLATFORM");
}

} // namespace qx::platform::QtPlatform
