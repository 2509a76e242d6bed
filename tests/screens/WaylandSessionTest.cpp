// The screens on Wayland sessions: GNOME's compositor (mutter), KDE's (kwin_wayland) and Weston,
// each started headless by the test. The checks themselves run in a Wayland client of the
// compositor (qx_screens_wayland_client, WaylandClient.cpp): the displays and their numbers, full
// screen on the chosen output, the ordinary window, the dashboard's display, the status item. Here:
// that the client passes, and that the numbers are the same after the compositor restarts.
#include "Compositor.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStringList>

using namespace qx;
using namespace std::chrono_literals;

namespace {

struct ClientRun {
    int exitCode = -1;
    QString output;
};

// Runs the client's tests matching `filter` on `platform` (the compositor's XWayland for "xcb").
// When QX_WAYLAND_SHOTS names a folder, `shot` (a command run in that folder) takes a picture of the
// session while a screen stands full screen.
ClientRun runClient(const test::Compositor& compositor, const test::CompositorKind& kind, const QString& filter,
                    const QString& platform = QStringLiteral("wayland"), const QString& shot = {},
                    const QProcessEnvironment& extra = {}) {
    QProcess p;
    QProcessEnvironment env = compositor.clientEnvironment(platform);
    env.insert(extra);
    env.insert(QStringLiteral("QX_EXPECT_OUTPUTS"), QString::number(kind.outputs));
    env.insert(QStringLiteral("QX_EXPECT_PLATFORM"), platform);
    if (const QString shots = qEnvironmentVariable("QX_WAYLAND_SHOTS"); !shots.isEmpty() && !shot.isEmpty()) {
        env.insert(QStringLiteral("QX_SHOT_COMMAND"), shot);
        env.insert(QStringLiteral("QX_SHOT_DIR"), shots);
    }
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    // On a session bus of its own, which has no tray until the client puts a stand-in watcher on it.
    p.start(QStringLiteral("dbus-run-session"),
            {QStringLiteral("--"), QStringLiteral(QX_WAYLAND_CLIENT), QStringLiteral("--gtest_filter=") + filter});
    if (!p.waitForFinished(150000))
        p.kill();
    p.waitForFinished(5000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll())};
}

// The "display ..." lines the client printed, in order.
QStringList displayLines(const QString& output) {
    QStringList lines;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("display ")))
            lines << line.trimmed();
    }
    return lines;
}

class WaylandSessionTest : public ::testing::TestWithParam<test::CompositorKind> {
protected:
    void SetUp() override {
        if (!compositor_.start()) {
            // kwin_wayland runs only where its copy can be exec'd and its own platform plugin loads.
            if (qstrcmp(GetParam().name, "kwin") == 0 && compositor_.error().contains(QLatin1String("did not start")))
                GTEST_SKIP() << compositor_.error().toStdString();
            FAIL() << compositor_.error().toStdString();
        }
    }
    test::Compositor compositor_{GetParam()};
};

TEST_P(WaylandSessionTest, TheScreensWorkAsAWaylandClient) {
    // weston-screenshooter (allowed by Weston's --debug) writes the output's picture into the folder.
    const QString shot = qstrcmp(GetParam().name, "weston") == 0 ? QStringLiteral("weston-screenshooter") : QString();
    const ClientRun run =
        runClient(compositor_, GetParam(), QStringLiteral("WaylandClient.*:WaylandStatusItem.*"), QStringLiteral("wayland"), shot);
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString() << "\ncompositor:\n" << compositor_.log().right(3000).toStdString();
    EXPECT_EQ(displayLines(run.output).size(), GetParam().outputs) << run.output.toStdString();
    std::printf("%s\n", qPrintable(displayLines(run.output).join(QLatin1Char('\n'))));
}

TEST_P(WaylandSessionTest, DisplayNumbersStayTheSameAcrossARestart) {
    const QString filter = QStringLiteral("WaylandClient.TheDisplaysAreListedWithNumbers");
    const ClientRun first = runClient(compositor_, GetParam(), filter);
    ASSERT_EQ(first.exitCode, 0) << first.output.toStdString();
    ASSERT_TRUE(compositor_.start()) << compositor_.error().toStdString();
    const ClientRun second = runClient(compositor_, GetParam(), filter);
    ASSERT_EQ(second.exitCode, 0) << second.output.toStdString();
    EXPECT_EQ(displayLines(first.output).join(QLatin1Char('\n')).toStdString(),
              displayLines(second.output).join(QLatin1Char('\n')).toStdString());
    EXPECT_EQ(displayLines(first.output).size(), GetParam().outputs);
}

// On a compositor's XWayland (Qt's xcb platform on a Wayland session, where a user may put the
// application): the screens work the same, with the compositor as the X11 window manager.
// XWayland's own outputs are XWAYLAND0 and XWAYLAND1, numbered in the order the compositor
// announces its outputs; the displays take the compositor's names and so the numbers they have
// under Wayland itself.
class XWaylandSession : public ::testing::TestWithParam<test::CompositorKind> {};

TEST_P(XWaylandSession, TheScreensWorkOnXWaylandWithTheNumbersOfWaylandItself) {
    const test::CompositorKind kind = GetParam();
    test::Compositor compositor(kind);
    if (!compositor.start(true)) {
        if (qstrcmp(kind.name, "kwin") == 0 && compositor.error().contains(QLatin1String("did not start")))
            GTEST_SKIP() << compositor.error().toStdString();
        FAIL() << compositor.error().toStdString();
    }
    const ClientRun x11 =
        runClient(compositor, kind, QStringLiteral("WaylandClient.*:WaylandStatusItem.*"), QStringLiteral("xcb"),
                  // XWayland has no root picture to read (it is rootless): the window's own.
                  QStringLiteral("import -window {window} %1-xwayland-window.png").arg(QString::fromLatin1(kind.name)));
    EXPECT_EQ(x11.exitCode, 0) << x11.output.toStdString();
    const ClientRun wayland =
        runClient(compositor, kind, QStringLiteral("WaylandClient.TheDisplaysAreListedWithNumbers"), QStringLiteral("wayland"));
    ASSERT_EQ(wayland.exitCode, 0) << wayland.output.toStdString();
    const QStringList lines = displayLines(x11.output);
    ASSERT_EQ(lines.size(), kind.outputs) << x11.output.toStdString();
    EXPECT_EQ(lines.join(QLatin1Char('\n')).toStdString(), displayLines(wayland.output).join(QLatin1Char('\n')).toStdString());
    std::printf("%s\n", qPrintable(lines.join(QLatin1Char('\n'))));
}

// What a user's shortcut or the compositor's own placement does: KWin, told by a script over its
// session bus, sends the full-screen window to the first output; the client checks that the screen
// is asked back to the output the page chose, once. mutter and Weston take no such request from
// outside.
TEST(KWinSession, AScreenTheCompositorMovesIsAskedBackOnce) {
    const test::CompositorKind kind{"kwin", 2};
    test::Compositor kwin(kind);
    if (!kwin.start()) {
        if (kwin.error().contains(QLatin1String("did not start")))
            GTEST_SKIP() << kwin.error().toStdString();
        FAIL() << kwin.error().toStdString();
    }
    const QString bus = kwin.sessionBus();
    ASSERT_FALSE(bus.isEmpty());
    const QString dir = kwin.runtimeDir();
    test::writeFile(dir + QStringLiteral("/move.js"),
                    "var clients = workspace.clientList();\n"
                    "for (var i = 0; i < clients.length; ++i)\n"
                    "    if (clients[i].fullScreen) workspace.sendClientToScreen(clients[i], 0);\n");
    // A script runs once when started: each move loads it anew.
    const QByteArray call = "dbus-send --session --print-reply --dest=org.kde.KWin /Scripting org.kde.kwin.Scripting.";
    test::writeFile(dir + QStringLiteral("/move.sh"), call + "unloadScript string:qx-move >/dev/null\n" + call +
                                                          "loadScript string:'" + QFile::encodeName(dir) +
                                                          "/move.js' string:qx-move >/dev/null && " + call + "start >/dev/null\n");
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("QX_MOVE_COMMAND"), QStringLiteral("env DBUS_SESSION_BUS_ADDRESS=%1 sh %2/move.sh").arg(bus, dir));
    const ClientRun run =
        runClient(kwin, kind, QStringLiteral("WaylandClient.AScreenTheCompositorMovesIsAskedBackOnce"), QStringLiteral("wayland"), {}, extra);
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString() << "\ncompositor:\n" << kwin.log().right(3000).toStdString();
    EXPECT_FALSE(run.output.contains(QLatin1String("[  SKIPPED ]"))) << run.output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Compositors, XWaylandSession,
                         ::testing::Values(test::CompositorKind{"mutter", 2}, test::CompositorKind{"kwin", 2}),
                         [](const ::testing::TestParamInfo<test::CompositorKind>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Compositors, WaylandSessionTest,
                         ::testing::Values(test::CompositorKind{"mutter", 2}, test::CompositorKind{"kwin", 2},
                                           test::CompositorKind{"weston", 1}),
                         [](const ::testing::TestParamInfo<test::CompositorKind>& info) { return std::string(info.param.name); });

} // namespace
