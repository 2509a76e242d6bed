// The screens as a client of a Wayland compositor sees them (Qt's wayland platform): run by
// WaylandSessionTest inside each compositor it starts, never on its own. The displays, full
// screen on the output the page chose, the ordinary window, and the dashboard's display, through
// the screens' owner (the bridge's Host). Each display is printed as a line "display <id> <name>
// | <make> | <model> | <serial>" for the session test, which compares them across restarts.
// And the status item, which on Wayland has no X11 tray to fall back on: a D-Bus tray's watcher
// (a stand-in on the client's own session bus) gets the item, and without one the stand-in window
// shows.
#include "platform/gui/DisplayIdentity.h"
#include "platform/gui/StatusItem.h"
#include "platform/gui/WindowPlacement.h"
#include "screens/OutputScreens.h"
#include "screens/OutputWindow.h"
#include "screens/core/Displays.h"

#include "StandInWatcher.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QSet>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWindow>

#include <cstdio>
#include <memory>

using namespace qx;
using namespace std::chrono_literals;

namespace {

int expectedOutputs() { return qEnvironmentVariableIntValue("QX_EXPECT_OUTPUTS"); }

// Full screen on `s` as the compositor has it: full screen, the output's size, and the surface on
// that output (Qt's screen of the window follows the output the surface entered).
bool placedOn(const QWidget* w, const QScreen* s) {
    return w && w->windowHandle() && w->isFullScreen() && w->screen() == s && w->size() == s->geometry().size();
}

// The same, once shown. Exposure is asked only here, once: Qt takes it back whenever the
// compositor's frame callbacks are late (over 100 ms, as on a loaded machine), which says nothing
// about where the window stands.
bool fullScreenOn(const QWidget* w, const QScreen* s) { return placedOn(w, s) && w->windowHandle()->isExposed(); }

// What a failed check saw of a window.
std::string describe(const QWidget* w) {
    return QStringLiteral("on %1, %2x%3%4%5")
        .arg(w->screen() ? w->screen()->name() : QStringLiteral("no screen"))
        .arg(w->width())
        .arg(w->height())
        .arg(w->isFullScreen() ? QStringLiteral(", full screen") : QString())
        .arg(w->windowHandle() && w->windowHandle()->isExposed() ? QStringLiteral(", exposed") : QStringLiteral(", not exposed"))
        .toStdString();
}

// Holds a condition for a while longer. The window's screen is the one asked for until the
// compositor says which output the surface entered (within a few hundred milliseconds on all three
// compositors here): a window put elsewhere shows then.
bool stays(const std::function<bool()>& pred) {
    test::spin(1s);
    return pred();
}

// A picture of the session, when the session test asks for one (QX_SHOT_COMMAND, run in
// QX_SHOT_DIR, "{window}" standing for the native id of `window`), taken while the screens stand
// where the test put them.
void takeShot(const QWidget* window) {
    const QString command = qEnvironmentVariable("QX_SHOT_COMMAND")
                                .replace(QLatin1String("{window}"), QString::number(window->windowHandle()->winId()));
    if (command.isEmpty())
        return;
    test::spin(1s); // drawn at least once
    QProcess p;
    p.setWorkingDirectory(qEnvironmentVariable("QX_SHOT_DIR"));
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.startCommand(command);
    p.waitForFinished(20000);
}

class WaylandClient : public ::testing::Test {
protected:
    void SetUp() override {
        // Wayland itself, unless the session test runs the client on the compositor's XWayland.
        const QString platform = qEnvironmentVariable("QX_EXPECT_PLATFORM", QStringLiteral("wayland"));
        ASSERT_EQ(QGuiApplication::platformName(), platform);
        ASSERT_EQ(QGuiApplication::screens().size(), expectedOutputs());
        // The dashboard: an ordinary window wherever the compositor puts it.
        dashboard_.resize(800, 600);
        dashboard_.setWindowTitle(QStringLiteral("Dashboard"));
        dashboard_.show();
        ASSERT_TRUE(test::waitUntil([&] { return dashboard_.windowHandle()->isExposed(); }, 15s));
        screens_ = std::make_unique<OutputScreens>(&dashboard_, &profile_);
    }
    void TearDown() override { screens_.reset(); }

    OutputWindow* openScreen(const QString& key) {
        screens_->openScreen(key);
        return screens_->open().value(key);
    }

    QWebEngineProfile profile_;
    QWidget dashboard_;
    std::unique_ptr<OutputScreens> screens_;
};

TEST_F(WaylandClient, TheDisplaysAreListedWithNumbers) {
    const QList<QVariantMap> list = screens_->displays();
    ASSERT_EQ(list.size(), expectedOutputs());
    QSet<QString> ids;
    int dashboards = 0;
    const auto screens = QGuiApplication::screens();
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QVariantMap& d = list[i];
        const QString id = d.value(QStringLiteral("id")).toString();
        EXPECT_FALSE(id.isEmpty()) << "every output has a number";
        ids.insert(id);
        EXPECT_EQ(d.value(QStringLiteral("w")).toInt(), 1920);
        EXPECT_EQ(d.value(QStringLiteral("h")).toInt(), 1080);
        dashboards += d.value(QStringLiteral("dashboard")).toBool() ? 1 : 0;
        const platform::DisplayIdentity identity = platform::displayIdentity(screens[i]);
        std::printf("display %s %s | %s | %s | %s\n", qPrintable(id), qPrintable(identity.output), qPrintable(identity.make),
                    qPrintable(identity.model), qPrintable(identity.serial));
    }
    std::fflush(stdout);
    EXPECT_EQ(ids.size(), list.size()) << "numbers are distinct";
    EXPECT_EQ(dashboards, 1) << "the dashboard stands on one display";
}

TEST_F(WaylandClient, AScreenOpenedFullScreenLandsOnTheChosenOutput) {
    // Every output in turn, the last first (a compositor puts a new window on the first one by
    // itself); the first time on a new window, then moving the open one.
    auto screens = QGuiApplication::screens();
    std::reverse(screens.begin(), screens.end());
    OutputWindow* w = nullptr;
    for (QScreen* s : screens) {
        screens_->assign(QStringLiteral("proj"), Displays::id(s), std::nullopt);
        if (!w) {
            w = openScreen(QStringLiteral("proj"));
            ASSERT_TRUE(w);
            // Something to see on the session's pictures.
            w->page()->setHtml(QStringLiteral("<body style='background:#1d6b45;color:#fff;font:64px sans-serif'>"
                                              "screen proj, full screen</body>"));
        }
        EXPECT_TRUE(test::waitUntil([&] { return fullScreenOn(w, s); }, 15s))
            << "asked " << s->name().toStdString() << ", now " << describe(w);
        EXPECT_TRUE(stays([&] { return placedOn(w, s); })) << "asked " << s->name().toStdString() << ", now " << describe(w);
    }
    takeShot(w);
}

// A full-screen screen that the compositor puts on another output (as it may when it first maps a
// window where the pointer is) is asked back to the output the page chose, once: a compositor
// that moves it a second time is left to it. The session test gives the command that has the
// compositor move the full-screen window to the first output (QX_MOVE_COMMAND).
TEST_F(WaylandClient, AScreenTheCompositorMovesIsAskedBackOnce) {
    const QString move = qEnvironmentVariable("QX_MOVE_COMMAND");
    if (move.isEmpty() || expectedOutputs() < 2)
        GTEST_SKIP() << "no way to have this compositor move a window";
    const auto screens = QGuiApplication::screens();
    QScreen* chosen = screens.last();
    QScreen* first = screens.first();
    screens_->assign(QStringLiteral("proj"), Displays::id(chosen), std::nullopt);
    OutputWindow* w = openScreen(QStringLiteral("proj"));
    ASSERT_TRUE(w);
    ASSERT_TRUE(test::waitUntil([&] { return fullScreenOn(w, chosen); }, 15s)) << describe(w);
    ASSERT_TRUE(stays([&] { return placedOn(w, chosen); })) << describe(w);
    QList<QScreen*> entered;
    QObject::connect(w->windowHandle(), &QWindow::screenChanged, w, [&](QScreen* s) { entered << s; });
    const auto moveIt = [&] {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.startCommand(move);
        return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };

    ASSERT_TRUE(moveIt());
    EXPECT_TRUE(test::waitUntil([&] { return entered.contains(first); }, 15s)) << "the compositor moved it: " << describe(w);
    EXPECT_TRUE(test::waitUntil([&] { return fullScreenOn(w, chosen); }, 15s)) << "asked back: " << describe(w);
    EXPECT_TRUE(stays([&] { return placedOn(w, chosen); })) << describe(w);

    // Once only.
    entered.clear();
    ASSERT_TRUE(moveIt());
    EXPECT_TRUE(test::waitUntil([&] { return placedOn(w, first); }, 15s)) << "moved again: " << describe(w);
    EXPECT_TRUE(stays([&] { return placedOn(w, first); })) << describe(w);
    EXPECT_FALSE(entered.contains(chosen)) << "asked back a second time";
}

TEST_F(WaylandClient, WindowGivesTheOrdinary16by9Window) {
    QScreen* last = QGuiApplication::screens().last();
    screens_->assign(QStringLiteral("proj"), QStringLiteral("window"), std::nullopt);
    OutputWindow* w = openScreen(QStringLiteral("proj"));
    ASSERT_TRUE(w);
    const auto ordinary = [&] {
        return !w->isFullScreen() && w->size() == QSize(960, 540) && !(w->windowFlags() & Qt::FramelessWindowHint);
    };
    const auto shown = [&] { return ordinary() && w->windowHandle()->isExposed(); };
    EXPECT_TRUE(test::waitUntil(shown, 15s)) << describe(w);

    // From full screen back to the window.
    screens_->assign(QStringLiteral("proj"), Displays::id(last), std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return fullScreenOn(w, last); }, 15s));
    ASSERT_TRUE(stays([&] { return placedOn(w, last); })) << describe(w);
    screens_->assign(QStringLiteral("proj"), QStringLiteral("window"), std::nullopt);
    EXPECT_TRUE(test::waitUntil(shown, 15s)) << describe(w);
    EXPECT_TRUE(stays(ordinary)) << describe(w);
}

TEST_F(WaylandClient, TheDashboardMemberIsTheDisplayTheDashboardIsOn) {
    const auto screens = QGuiApplication::screens();
    if (screens.size() < 2)
        GTEST_SKIP() << "one output: nothing to tell apart";
    const auto marked = [&] {
        QList<int> on;
        const QList<QVariantMap> list = screens_->displays();
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (list[i].value(QStringLiteral("dashboard")).toBool())
                on << int(i);
        }
        return on;
    };
    for (int i : {1, 0}) {
        // Where the compositor puts it: full screen on an output is the one placement a client can ask.
        platform::WindowPlacement::fullScreen(&dashboard_, screens[i]);
        ASSERT_TRUE(test::waitUntil([&] { return fullScreenOn(&dashboard_, screens[i]); }, 15s));
        EXPECT_TRUE(stays([&] { return placedOn(&dashboard_, screens[i]); })) << describe(&dashboard_);
        EXPECT_EQ(marked(), QList<int>{i});
    }
}

TEST(WaylandStatusItem, WithoutATrayTheStandInWindowShows) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "the session test runs the client on a bus of its own";
    ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher")));
    QMenu menu;
    menu.addAction(QStringLiteral("Quit"));
    platform::StatusItem item;
    item.setMenu(&menu);
    item.show();
    ASSERT_TRUE(test::waitUntil([&] { return item.presentation() == platform::StatusItem::Presentation::Window; }, 10s));
    QWidget* window = item.window();
    ASSERT_TRUE(window);
    EXPECT_TRUE(test::waitUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 15s));
    takeShot(window);
}

TEST(WaylandStatusItem, ADBusTrayGetsTheItem) {
    // The watcher on a connection of its own, as a panel would have it.
    QDBusConnection panel = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("qxPanel"));
    qx::test::StandInWatcher watcher;
    ASSERT_TRUE(panel.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                     QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
    ASSERT_TRUE(panel.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
    {
        QMenu menu;
        menu.addAction(QStringLiteral("Quit"));
        platform::StatusItem item;
        item.setMenu(&menu);
        item.show();
        EXPECT_TRUE(test::waitUntil([&] { return item.presentation() == platform::StatusItem::Presentation::StatusNotifier; }, 10s));
        EXPECT_EQ(watcher.registered.size(), 1) << watcher.registered.join(QLatin1Char(' ')).toStdString();
    }
    panel.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    QDBusConnection::disconnectFromBus(QStringLiteral("qxPanel"));
}

} // namespace

