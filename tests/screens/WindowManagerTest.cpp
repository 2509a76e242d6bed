// Output windows under real X11 window managers (openbox, xfwm4) on a private X server cut into two
// monitors: what the manager is told, and what it then does on a workspace switch.
#include "platform/gui/WindowPlacement.h"

#include "Monitors.h"
#include "TestEnv.h"
#include "WindowManager.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <QWindow>

#include <ostream>

using namespace qx;
using namespace std::chrono_literals;

namespace {

QString windowProperty(const QWidget& w, const char* name) {
    return test::x11Tool(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(w.windowHandle()->winId()),
                                                   QString::fromLatin1(name)});
}

struct Manager {
    test::WindowManagerKind kind;
    // The monitor the full-screen window is put on, and the other one. xfwm4 made windows full
    // screen on the first monitor whatever was asked when the second was an output-less monitor
    // (Xvfb has one output), so it is tested on the first only.
    const char* chosen;
    const char* other;
};

void PrintTo(const Manager& manager, std::ostream* out) { *out << manager.kind.name; }

class WindowManagerTest : public ::testing::TestWithParam<Manager> {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::cutMonitors(2));
        ASSERT_TRUE(wm_.start()) << wm_.error().toStdString();
    }
    test::WindowManager wm_{GetParam().kind};
};

QString geometryOf(const QScreen* s) {
    const QRect g = s->geometry();
    return QStringLiteral("%1 %2 %3 %4 IsViewable").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height());
}

TEST_P(WindowManagerTest, FullScreenIsTheManagersFullScreenOnTheChosenMonitorOnEveryWorkspace) {
    QScreen* right = test::screenNamed(QString::fromLatin1(GetParam().chosen));
    QScreen* left = GetParam().other ? test::screenNamed(QString::fromLatin1(GetParam().other)) : nullptr;
    ASSERT_TRUE(right);
    QWidget w;
    platform::WindowPlacement::fullScreen(&w, right);
    ASSERT_TRUE(test::waitUntil([&] { return test::xwininfo(w) == geometryOf(right); }, 15s)) << test::xwininfo(w).toStdString();

    const QString state = windowProperty(w, "_NET_WM_STATE");
    for (const char* s : {"_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        EXPECT_TRUE(state.contains(QLatin1String(s))) << s << " missing: " << state.toStdString();
    const bool everyWorkspace = windowProperty(w, "_NET_WM_DESKTOP").contains(QLatin1String("4294967295")) ||
                                state.contains(QLatin1String("_NET_WM_STATE_STICKY"));
    EXPECT_TRUE(everyWorkspace) << windowProperty(w, "_NET_WM_DESKTOP").toStdString();

    // A workspace switch leaves the audience's picture where it is.
    ASSERT_TRUE(test::switchWorkspace(1));
    // (An unmapping would come with the switch; a moment more lets a slow manager show it.)
    test::spin(500ms);
    EXPECT_EQ(test::xwininfo(w), geometryOf(right));

    if (!left)
        return;
    // Moved to the other monitor, still full screen there.
    platform::WindowPlacement::fullScreen(&w, left);
    EXPECT_TRUE(test::waitUntil([&] { return test::xwininfo(w) == geometryOf(left); }, 15s)) << test::xwininfo(w).toStdString();
    EXPECT_TRUE(windowProperty(w, "_NET_WM_STATE").contains(QLatin1String("_NET_WM_STATE_FULLSCREEN")));
}

TEST_P(WindowManagerTest, TheOrdinaryWindowAfterFullScreenIsAnOrdinaryWindowAgain) {
    QScreen* right = test::screenNamed(QString::fromLatin1(GetParam().chosen));
    ASSERT_TRUE(right);
    QWidget w;
    platform::WindowPlacement::fullScreen(&w, right);
    ASSERT_TRUE(test::waitUntil([&] { return test::xwininfo(w) == geometryOf(right); }, 15s)) << test::xwininfo(w).toStdString();

    platform::WindowPlacement::ordinary(&w, QStringLiteral("Output"), QSize(960, 540), right);
    ASSERT_TRUE(test::waitUntil([&] {
        return !windowProperty(w, "_NET_WM_STATE").contains(QLatin1String("_NET_WM_STATE_FULLSCREEN"));
    }, 15s));
    const QString state = windowProperty(w, "_NET_WM_STATE");
    EXPECT_FALSE(state.contains(QLatin1String("_NET_WM_STATE_SKIP_TASKBAR"))) << state.toStdString();
    EXPECT_FALSE(state.contains(QLatin1String("_NET_WM_STATE_STICKY"))) << state.toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return windowProperty(w, "_NET_WM_DESKTOP").trimmed().endsWith(QLatin1String("= 0")); }, 15s))
        << windowProperty(w, "_NET_WM_DESKTOP").toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return w.width() == 960 && w.height() == 540; }, 15s))
        << w.width() << "x" << w.height();

    // It stays on its workspace like any window: switching away unmaps it.
    ASSERT_TRUE(test::switchWorkspace(1));
    EXPECT_TRUE(test::waitUntil([&] { return test::xwininfo(w).endsWith(QLatin1String("IsUnMapped")); }, 15s))
        << test::xwininfo(w).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Managers, WindowManagerTest,
                         ::testing::Values(Manager{test::openbox, "M", "L"}, Manager{test::xfwm4, "L", nullptr}),
                         [](const ::testing::TestParamInfo<Manager>& info) { return std::string(info.param.kind.name); });

} // namespace
