// Displays on a private X server cut into monitors: their numbers, the list the page gets, where
// screens go, and the window placements the output windows use.
#include "platform/gui/DisplayIdentity.h"
#include "platform/gui/WindowPlacement.h"
#include "screens/core/DisplayNumber.h"
#include "screens/core/Displays.h"
#include "screens/core/Placement.h"

#include "Monitors.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QProcess>
#include <QWidget>
#include <QWindow>

using namespace qx;
using namespace std::chrono_literals;

namespace {

// A plain top-level window standing on a screen, as the dashboard would.
struct StandingWindow : QWidget {
    explicit StandingWindow(const QScreen* on) {
        // The inset keeps the whole window inside one monitor: on M, which starts at x 1920, it
        // spans 2020 to 2420, so its screen is unambiguous.
        setGeometry(QRect(on->geometry().topLeft() + QPoint(100, 100), QSize(400, 300)));
        show();
    }
};

// Counts mouse presses that reach the watched object. The filter returns false, so the events
// still go on to their receiver.
struct PressCounter : QObject {
    int presses = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        presses += e->type() == QEvent::MouseButtonPress ? 1 : 0;
        return false;
    }
};

void clickAt(const QPoint& p) {
    // The click goes through the X server instead of being posted inside Qt, so stacking and input
    // regions decide which window gets it. The call returns when xdotool exits, and callers must
    // still run the event loop before the press is counted.
    QProcess::execute("xdotool", {"mousemove", QString::number(p.x()), QString::number(p.y()), "click", "1"});
}

} // namespace

TEST(Displays, NumbersFollowTheOutputElseTheMonitorName) {
    // This gives L, M and R at x 0, 1920 and 3840. Only L is tied to the X screen's output.
    ASSERT_TRUE(test::cutMonitors(3));
    QScreen* l = test::screenNamed("L");
    QScreen* m = test::screenNamed("M");
    const platform::DisplayIdentity left = platform::displayIdentity(l);
    EXPECT_EQ(left.output, "screen") << "the left monitor is the X screen's own output";
    EXPECT_EQ(left.monitor, "L");
    EXPECT_TRUE(left.edid.isEmpty()) << "a virtual output has no EDID";
    EXPECT_EQ(platform::displayIdentity(m).output, "") << "a monitor without an output";

    // The ids are kept as strings because Qt deletes a QScreen when its monitor goes away: l and m
    // must not be used after the unplugging below.
    const QString idL = Displays::id(l), idM = Displays::id(m), idR = Displays::id(test::screenNamed("R"));
    EXPECT_EQ(idL, QString::number(DisplayNumber::of({{}, "screen", {}})));
    EXPECT_EQ(idM, QString::number(DisplayNumber::of({{}, {}, "M"})));
    EXPECT_EQ(QSet<QString>({idL, idM, idR}).size(), 3);
    EXPECT_EQ(Displays::screenFor(idM), m);
    // An id that matches no connected display gives null, not some other screen.
    EXPECT_EQ(Displays::screenFor("12345"), nullptr);

    // Unplugged and plugged back (a new screen for Qt): the same numbers. The output keeps its
    // number under another monitor name.
    ASSERT_TRUE(test::unplug("M"));
    ASSERT_TRUE(test::unplug("L"));
    // The output without a monitor gets the server's automatic one, named after it.
    ASSERT_TRUE(test::screensAre({"R", "screen"}));
    ASSERT_TRUE(test::plug("M", 1920));
    // Same output, new name: the id must equal the old one of L, whereas M above can only be
    // recognised by its name.
    ASSERT_TRUE(test::plug("Main", 0, "screen"));
    ASSERT_TRUE(test::screensAre({"Main", "M", "R"}));
    EXPECT_EQ(Displays::id(test::screenNamed("M")), idM);
    EXPECT_EQ(Displays::id(test::screenNamed("Main")), idL);
}

TEST(Displays, EntriesInQtsOrderWithTheDashboardMarked) {
    ASSERT_TRUE(test::cutMonitors(3));
    StandingWindow dashboard(test::screenNamed("M"));
    // Qt may learn of the window's screen only after handling events, and the entries read it.
    ASSERT_TRUE(test::waitUntil([&] { return dashboard.screen() == test::screenNamed("M"); }, 5s));
    const QList<QVariantMap> list = Displays::entries(&dashboard);
    const auto screens = QGuiApplication::screens();
    ASSERT_EQ(list.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list[i]["id"], Displays::id(screens[i]));
        EXPECT_EQ(list[i]["name"], screens[i]->name()) << "no EDID: the monitor's name";
        EXPECT_EQ(list[i]["w"], 1920);
        EXPECT_EQ(list[i]["h"], 1080);
        // Qt lists the primary screen first, so only index 0 may be marked as main.
        EXPECT_EQ(list[i]["main"], i == 0);
        EXPECT_EQ(list[i]["dashboard"], screens[i]->name() == "M");
    }
    // Without a dashboard window the list is still built, with no entry marked.
    for (const QVariantMap& d : Displays::entries(nullptr))
        EXPECT_EQ(d["dashboard"], false);
}

TEST(Displays, UnassignedScreensAvoidTheDashboardsDisplay) {
    // name of the monitors in place, the dashboard's monitor, where an unassigned screen goes
    struct Case {
        int monitors;
        const char* dashboard;
        const char* expected; // nullptr: an ordinary window
    } cases[] = {
        {1, "L", nullptr}, {2, "L", "M"}, {2, "M", "L"}, {3, "L", "M"}, {3, "M", "L"}, {3, "R", "L"},
    };
    for (const Case& c : cases) {
        // Each round cuts the monitors anew, so screen pointers are looked up again each time. The
        // previous round's dashboard is already destroyed here.
        ASSERT_TRUE(test::cutMonitors(c.monitors));
        StandingWindow dashboard(test::screenNamed(c.dashboard));
        ASSERT_TRUE(test::waitUntil([&] { return dashboard.screen()->name() == c.dashboard; }, 5s));
        QScreen* target = Placement::target(std::nullopt, &dashboard);
        // A null target means an ordinary window, and both sides spell it "window" so that a
        // failure prints something readable.
        EXPECT_EQ(target ? target->name() : QString("window"), c.expected ? c.expected : "window")
            << c.monitors << " displays, dashboard on " << c.dashboard;
        // An assigned display wins, also the dashboard's own.
        EXPECT_EQ(Placement::target(Displays::id(test::screenNamed(c.dashboard)), &dashboard),
                  test::screenNamed(c.dashboard));
        EXPECT_EQ(Placement::target(QString("window"), &dashboard), nullptr);
    }
}

TEST(WindowPlacement, FullScreenOrdinaryAndBack) {
    ASSERT_TRUE(test::cutMonitors(3));
    QScreen* r = test::screenNamed("R");
    QWidget w;
    PressCounter presses;
    w.installEventFilter(&presses);

    platform::WindowPlacement::fullScreen(&w, r);
    ASSERT_TRUE(test::waitUntil([&] { return test::xwininfo(w) == "3840 0 1920 1080 IsViewable"; }, 5s)) << test::xwininfo(w).toStdString();
    EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
    clickAt({3840 + 500, 500});
    EXPECT_TRUE(test::waitUntil([&] { return presses.presses == 1; }, 5s)) << "a full-screen window takes the mouse";

    platform::WindowPlacement::ordinary(&w, "QX Output \u00b7 proj", QSize(960, 540), r);
    ASSERT_TRUE(test::waitUntil([&] { return test::xwininfo(w) == "4320 270 960 540 IsViewable"; }, 5s)) << test::xwininfo(w).toStdString();
    EXPECT_EQ(w.windowTitle(), "QX Output \u00b7 proj");
    EXPECT_FALSE(w.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(platform::WindowPlacement::heldAspect(&w), QSize(16, 9));
    QProcess xprop;
    xprop.start("xprop", {"-id", QString::number(w.windowHandle()->winId()), "WM_NORMAL_HINTS"});
    xprop.waitForFinished(5000);
    EXPECT_TRUE(xprop.readAll().contains("program specified minimum aspect ratio: 16/9"));

    // Full screen again: the whole display, held to no aspect (the window manager would keep it
    // from filling a display of another shape), and taking the mouse.
    platform::WindowPlacement::fullScreen(&w, r);
    ASSERT_TRUE(test::waitUntil([&] { return test::xwininfo(w) == "3840 0 1920 1080 IsViewable"; }, 5s)) << test::xwininfo(w).toStdString();
    EXPECT_EQ(platform::WindowPlacement::heldAspect(&w), QSize(0, 0));
    // Clicked elsewhere on it: a second press at the same spot this soon would come as a double click.
    presses.presses = 0;
    clickAt({3840 + 1500, 900});
    EXPECT_TRUE(test::waitUntil([&] { return presses.presses == 1; }, 5s)) << "full screen again, it takes the mouse";
}
