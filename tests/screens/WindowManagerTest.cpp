// Output windows under real X11 window managers (openbox, xfwm4) on a private X server cut into two
// monitors: what the manager is told, and what it then does on a workspace switch.
#include "platform/gui/WindowPlacement.h"

#include "Monitors.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QWidget>
#include <QWindow>

#include <csignal>
#include <unistd.h>

using namespace qx;
using namespace std::chrono_literals;

namespace {

QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString windowProperty(const QWidget& w, const char* name) {
    return run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(w.windowHandle()->winId()),
                                         QString::fromLatin1(name)});
}

bool managerRuns() {
    // The manager's check window names itself ("window id # 0x..." twice over): ask it back.
    const QString root = run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
    const QString id = root.section(QLatin1Char('#'), 1).trimmed();
    if (!id.startsWith(QLatin1String("0x")))
        return false;
    return run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_SUPPORTING_WM_CHECK")}).contains(id);
}

int currentWorkspace() {
    return run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CURRENT_DESKTOP")})
        .section(QLatin1Char('='), 1)
        .trimmed()
        .toInt();
}

// Asked again until done: a manager that has just taken the display may not yet act on requests.
bool switchTo(int workspace) {
    return test::waitUntil(
        [&] {
            run(QStringLiteral("wmctrl"), {QStringLiteral("-s"), QString::number(workspace)});
            return test::waitUntil([&] { return currentWorkspace() == workspace; }, 300ms);
        },
        10s);
}

struct Manager {
    const char* name;
    QStringList command;
    // The monitor the full-screen window is put on, and the other one. xfwm4 made windows full
    // screen on the first monitor whatever was asked when the second was an output-less monitor
    // (Xvfb has one output), so it is tested on the first only.
    const char* chosen;
    const char* other;
};

class WindowManagerTest : public ::testing::TestWithParam<Manager> {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::cutMonitors(2));
        // A process group of its own, so that the teardown ends the manager with whatever it
        // started (a session bus, xfconfd); their output goes nowhere, so nothing left behind holds
        // the test's output open.
        wm_.setStandardOutputFile(QProcess::nullDevice());
        wm_.setStandardErrorFile(QProcess::nullDevice());
        wm_.setChildProcessModifier([] { ::setsid(); });
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1")); // no accessibility bus to start
        wm_.setProcessEnvironment(env);
        wm_.start(GetParam().command.first(), GetParam().command.mid(1));
        ASSERT_TRUE(wm_.waitForStarted(5000)) << GetParam().name << " is not installed (scripts/deps.sh installs it)";
        ASSERT_TRUE(test::waitUntil(managerRuns, 30s)) << GetParam().name << " did not take the display";
        // Two workspaces at least, whatever the manager's own default.
        ASSERT_TRUE(test::waitUntil(
            [&] {
                run(QStringLiteral("wmctrl"), {QStringLiteral("-n"), QStringLiteral("2")});
                return run(QStringLiteral("wmctrl"), {QStringLiteral("-d")}).count(QLatin1Char('\n')) >= 2;
            },
            10s));
        ASSERT_TRUE(switchTo(0));
    }
    void TearDown() override {
        if (wm_.processId() > 0)
            ::kill(-pid_t(wm_.processId()), SIGKILL);
        wm_.waitForFinished(5000);
    }
    QProcess wm_;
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
    ASSERT_TRUE(switchTo(1));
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
    ASSERT_TRUE(switchTo(1));
    EXPECT_TRUE(test::waitUntil([&] { return test::xwininfo(w).endsWith(QLatin1String("IsUnMapped")); }, 15s))
        << test::xwininfo(w).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Managers, WindowManagerTest,
    ::testing::Values(Manager{"openbox", {QStringLiteral("openbox"), QStringLiteral("--sm-disable"), QStringLiteral("--replace")}, "M", "L"},
                      // xfwm4 reads its settings from xfconf, over a session bus of its own here.
                      Manager{"xfwm4", {QStringLiteral("dbus-run-session"), QStringLiteral("--"), QStringLiteral("xfwm4"),
                                        QStringLiteral("--compositor=off"), QStringLiteral("--sm-client-disable"),
                                        QStringLiteral("--replace")},
                              "L", nullptr}),
    [](const ::testing::TestParamInfo<Manager>& info) { return std::string(info.param.name); });

} // namespace
