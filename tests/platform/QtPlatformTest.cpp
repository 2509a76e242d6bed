// The window-system platform the application asks Qt for, by session.
#include "platform/QtPlatform.h"

#include <gtest/gtest.h>

using namespace qx::platform;

// Each session is given by position: the user's own platform value, whether Wayland is there,
// whether an X display is there. An empty result means nothing is to be set, so {"xcb", true,
// true} gives empty although Wayland alone would give "wayland;xcb".
TEST(QtPlatform, ChosenBySession) {
    struct Case {
        const char* what;
        QtPlatform::Session session;
        QByteArray expected;
    } cases[] = {
        {"X11 session: Qt's own choice", {{}, false, true}, {}},
        {"Wayland with XWayland: Wayland first, XWayland as the fallback", {{}, true, true}, "wayland;xcb"},
        {"Wayland without XWayland", {{}, true, false}, "wayland"},
        {"the user's choice stands on Wayland", {"xcb", true, true}, {}},
        {"the user's choice stands on X11", {"offscreen", false, true}, {}},
        {"no session at all: Qt's own choice", {{}, false, false}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QtPlatform::choose(c.session), c.expected) << c.what;
}

TEST(QtPlatform, AppliedForTheApplicationObjectOnly) {
    qunsetenv("QT_QPA_PLATFORM");
    qputenv("WAYLAND_DISPLAY", "qx-test-socket");
    // With no X display there is no fallback to add, hence plain "wayland" below.
    qunsetenv("DISPLAY");
    const QByteArray applied = QtPlatform::apply();
    EXPECT_EQ(applied, "wayland");
    EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), "wayland");
    QtPlatform::forget(applied);
    EXPECT_FALSE(qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) << "programs started later make their own choice";

    // What the user set is neither replaced nor taken away.
    qputenv("QT_QPA_PLATFORM", "xcb");
    EXPECT_TRUE(QtPlatform::apply().isEmpty());
    // The variable holds "xcb", not the value passed here, so it has to survive.
    QtPlatform::forget("wayland");
    EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), "xcb");

    // A session type of wayland without a socket name counts as Wayland.
    qunsetenv("QT_QPA_PLATFORM");
    // The socket name has to go first, or it alone could explain the result.
    qunsetenv("WAYLAND_DISPLAY");
    qputenv("XDG_SESSION_TYPE", "wayland");
    EXPECT_EQ(QtPlatform::apply(), "wayland");
    // The last apply was not paired with forget, so its setting is cleared by hand.
    qunsetenv("QT_QPA_PLATFORM");
    qunsetenv("XDG_SESSION_TYPE");
}
