// Output windows on a private X server cut into monitors: where screens stand for the displays
// and the dashboard, how they follow unplugging and plugging, their ordinary-window form, SDI
// assignment, closing, and that a screen nobody sees keeps rendering.
#include "dashboard/DashboardWindow.h"
#include "platform/UserDefaults.h"
#include "screens/OutputScreens.h"
#include "screens/OutputWindow.h"
#include "screens/core/Displays.h"
#include "screens/core/ScreenSettings.h"
#include "platform/WindowCapture.h"
#include "sdi/SDIOutput.h"

#include "Monitors.h"
#include "PageScript.h"
#include "StandinService.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include <QJsonArray>
#include <QPointer>
#include <QSettings>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

using namespace qx;
using namespace std::chrono_literals;

namespace {

constexpr auto loadWait = 30s;

// The dashboard on the stand-in service, shown on one monitor.
struct Dashboard {
    test::StandinService service;
    DashboardWindow window{QUrl(service.base())};
    QWebEnginePage* page() const { return window.webView()->page(); }

    bool ready() {
        return service.isRunning() &&
               test::waitUntil([&] { return page()->url().path() == "/dashboard" && !page()->isLoading(); }, loadWait);
    }
    bool standOn(const QString& monitor) {
        QScreen* s = test::screenNamed(monitor);
        if (!s)
            return false;
        window.show(QUrl(service.base()));
        window.setGeometry(QRect(s->geometry().topLeft() + QPoint(100, 100), QSize(1000, 700)));
        return test::waitUntil([&] { return window.screen() == s; }, 5s);
    }
    OutputWindow* open(const QString& key) {
        test::runScript(page(), QStringLiteral("window.open('/screens-out?o=%1'); 1").arg(key));
        test::waitUntil([&] { return window.screens()->open().value(key) != nullptr; }, loadWait);
        return window.screens()->open().value(key);
    }
    QJsonObject post(const QString& body) { return test::post(page(), body); }
};

// The dashboard, loaded and standing on `monitor` of `monitors` cut monitors; null when a step
// fails.
std::unique_ptr<Dashboard> dashboardOn(int monitors, const QString& monitor) {
    if (!test::cutMonitors(monitors))
        return nullptr;
    auto d = std::make_unique<Dashboard>();
    return d->ready() && d->standOn(monitor) ? std::move(d) : nullptr;
}

QString fullOn(const QString& monitor) {
    const QRect g = test::screenNamed(monitor)->geometry();
    return QStringLiteral("%1 %2 %3 %4 IsViewable").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height());
}

// An ordinary 960x540 window centred on a monitor (no window manager adds a frame).
QString windowOn(const QString& monitor) {
    const QRect g = test::screenNamed(monitor)->availableGeometry();
    return QStringLiteral("%1 %2 960 540 IsViewable").arg(g.center().x() - 480 + 1).arg(g.center().y() - 270 + 1);
}

// A member of a member of a reply.
QJsonValue field(const QJsonObject& o, const char* a, const char* b) { return o.value(a).toObject().value(b); }

bool ok(const QJsonObject& reply) { return field(reply, "value", "ok") == true; }

bool standsAt(const OutputWindow* w, const QString& expected) {
    return w && test::waitUntil([&] { return test::xwininfo(*w) == expected; }, 10s);
}

// Each case starts from the user defaults of a first launch. Assignments are saved to outlive the
// app, so a screen would otherwise open where an earlier case in the same process left it (a
// "proj" still assigned to an SDI device opens offscreen, on no display).
class OutputWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        QSettings store(QStringLiteral("Quorvix"), QStringLiteral("Quorvix"));
        store.clear();
        store.sync();
        ASSERT_EQ(store.status(), QSettings::NoError);
        ASSERT_FALSE(ScreenSettings::saved("proj")) << "the cleared store is the one the app reads";
    }
};

} // namespace

TEST_F(OutputWindowTest, UnassignedScreensStandAwayFromTheDashboard) {
    struct Case {
        int monitors;
        const char* dashboard;
        const char* full; // nullptr: an ordinary window on the dashboard's monitor
    } cases[] = {{1, "L", nullptr}, {2, "L", "M"}, {2, "M", "L"}, {3, "R", "L"}, {3, "L", "M"}};
    Dashboard d;
    ASSERT_TRUE(d.ready());
    for (const Case& c : cases) {
        ASSERT_TRUE(test::cutMonitors(c.monitors));
        ASSERT_TRUE(d.standOn(c.dashboard));
        OutputWindow* w = d.open("proj");
        ASSERT_NE(w, nullptr);
        const QString expected = c.full ? fullOn(c.full) : windowOn(c.dashboard);
        EXPECT_TRUE(standsAt(w, expected)) << c.monitors << " monitors, dashboard on " << c.dashboard << ": "
                                           << test::xwininfo(*w).toStdString() << " wanted " << expected.toStdString();
        if (!c.full) {
            EXPECT_EQ(w->windowTitle(), "QX Output \u00b7 proj");
        }
        QPointer<OutputWindow> gone(w);
        w->close();
        ASSERT_TRUE(test::waitUntil([&] { return gone.isNull(); }, 5s));
    }
}

TEST_F(OutputWindowTest, FollowsItsDisplayOutAndBackWithoutAMessage) {
    auto dashboard = dashboardOn(3, "L");
    ASSERT_TRUE(dashboard);
    Dashboard& d = *dashboard;
    const QString right = Displays::id(test::screenNamed("R"));
    EXPECT_TRUE(ok(d.post(QStringLiteral("{action: 'assign', key: 'proj', display: '%1'}").arg(right))));
    OutputWindow* w = d.open("proj");
    ASSERT_TRUE(standsAt(w, fullOn("R")));

    ASSERT_TRUE(test::unplug("R"));
    ASSERT_TRUE(test::screensAre({"L", "M"}));
    EXPECT_TRUE(standsAt(w, fullOn("M"))) << "falls back to the first display that is not the dashboard's";
    ASSERT_TRUE(test::plug("R", 3840));
    ASSERT_TRUE(test::screensAre({"L", "M", "R"}));
    EXPECT_TRUE(standsAt(w, fullOn("R"))) << "back on its display";

    // Only the dashboard's display left: an ordinary window; then back again.
    ASSERT_TRUE(test::unplug("R"));
    ASSERT_TRUE(test::unplug("M"));
    ASSERT_TRUE(test::screensAre({"L"}));
    EXPECT_TRUE(standsAt(w, windowOn("L")));
    ASSERT_TRUE(test::plug("R", 3840));
    ASSERT_TRUE(test::screensAre({"L", "R"}));
    EXPECT_TRUE(standsAt(w, fullOn("R")));
    EXPECT_EQ(ScreenSettings::saved("proj"), right) << "the assignment stays as the page made it";

    // The display that becomes the primary one changes nothing for an assigned screen.
    ASSERT_EQ(test::xrandr({"--setmonitor", "*M", "1920/527x1080/296+1920+0", "none"}), 0);
    ASSERT_TRUE(test::screensAre({"L", "M", "R"}));
    ASSERT_TRUE(test::waitUntil([] { return QGuiApplication::primaryScreen()->name() == "M"; }, 5s));
    EXPECT_TRUE(standsAt(w, fullOn("R")));
}

TEST_F(OutputWindowTest, WindowAssignmentStageTitleAndNone) {
    auto dashboard = dashboardOn(3, "M");
    ASSERT_TRUE(dashboard);
    Dashboard& d = *dashboard;
    OutputWindow* stage = d.open("stage");
    ASSERT_TRUE(standsAt(stage, fullOn("L")));

    EXPECT_TRUE(ok(d.post("{action: 'assign', key: 'stage', display: 'window', mode: '1080p50'}")));
    EXPECT_TRUE(standsAt(stage, windowOn("L"))) << "an ordinary window where it stood, whatever the displays";
    EXPECT_EQ(stage->windowTitle(), "QX Stage Display");
    EXPECT_EQ(UserDefaults::stringValue(ScreenSettings::modeSetting("stage")), "1080p50");

    QPointer<OutputWindow> gone(stage);
    EXPECT_TRUE(ok(d.post("{action: 'assign', key: 'stage', display: 'none'}")));
    EXPECT_TRUE(test::waitUntil([&] { return gone.isNull(); }, 5s)) << "\"none\" closes the screen";
    EXPECT_EQ(d.window.screens()->open().value("stage"), nullptr);
    EXPECT_EQ(ScreenSettings::saved("stage"), std::nullopt);
    EXPECT_EQ(UserDefaults::stringValue(ScreenSettings::modeSetting("stage")), "1080p50") << "the mode stays";

    // Assigned while closed: the screen opens where it was assigned.
    EXPECT_TRUE(ok(d.post(QStringLiteral("{action: 'assign', key: 'stage', display: '%1'}")
                         .arg(Displays::id(test::screenNamed("R"))))));
    EXPECT_TRUE(standsAt(d.open("stage"), fullOn("R")));
}

TEST_F(OutputWindowTest, SdiAssignmentRunsOneCopyAndADisplayStopsIt) {
    UserDefaults::setValue("qxSDIPretend", true);
    auto dashboard = dashboardOn(2, "L");
    ASSERT_TRUE(dashboard);
    Dashboard& d = *dashboard;
    OutputWindow* w = d.open("proj");
    ASSERT_TRUE(standsAt(w, fullOn("M")));

    EXPECT_TRUE(ok(d.post("{action: 'assign', key: 'proj', display: 'dl:Pretend SDI 1', mode: '1080p50'}")));
    EXPECT_TRUE(test::waitUntil([&] { return test::xwininfo(*w).endsWith("IsUnMapped"); }, 10s))
        << "offscreen: on no display " << test::xwininfo(*w).toStdString();
    EXPECT_TRUE(w->offscreen());
    EXPECT_EQ(w->size(), QSize(1920, 1080));
    SDIOutput* copy = d.window.screens()->running().get("proj");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->device().id(), "dl:Pretend SDI 1");
    EXPECT_EQ(copy->mode(), "1080p50");
    EXPECT_EQ(UserDefaults::stringValue(ScreenSettings::modeSetting("proj")), "1080p50");

    // The same device and mode again: the running copy goes on.
    d.post("{action: 'assign', key: 'proj', display: 'dl:Pretend SDI 1', mode: '1080p50'}");
    EXPECT_EQ(d.window.screens()->running().get("proj"), copy);
    const QJsonObject list = d.post("{action: 'list', keys: ['proj']}").value("value").toObject();
    EXPECT_EQ(field(list, "saved", "proj"), "dl:Pretend SDI 1");
    EXPECT_EQ(field(list, "modes", "proj"), "1080p50");
    EXPECT_EQ(field(list, "sdiStatus", "proj").toObject().value("device"), "dl:Pretend SDI 1");

    // Another mode: a new copy.
    d.post("{action: 'assign', key: 'proj', display: 'dl:Pretend SDI 1', mode: '1080p5994'}");
    ASSERT_NE(d.window.screens()->running().get("proj"), nullptr);
    EXPECT_EQ(d.window.screens()->running().get("proj")->mode(), "1080p5994");

    // To a display: the copy stops and the screen stands full screen there.
    d.post(QStringLiteral("{action: 'assign', key: 'proj', display: '%1'}").arg(Displays::id(test::screenNamed("M"))));
    EXPECT_EQ(d.window.screens()->running().get("proj"), nullptr);
    EXPECT_TRUE(d.window.screens()->running().isEmpty());
    EXPECT_TRUE(standsAt(w, fullOn("M")));

    // Closing an SDI screen stops its copy.
    d.post("{action: 'assign', key: 'proj', display: 'dl:Pretend SDI 2'}");
    ASSERT_NE(d.window.screens()->running().get("proj"), nullptr);
    d.post("{action: 'close', key: 'proj'}");
    EXPECT_TRUE(test::waitUntil([&] { return d.window.screens()->running().isEmpty() && d.window.screens()->open().isEmpty(); }, 5s));
}

TEST_F(OutputWindowTest, EscapeClosesIt) {
    auto dashboard = dashboardOn(1, "L");
    ASSERT_TRUE(dashboard);
    Dashboard& d = *dashboard;
    OutputWindow* w = d.open("proj");
    ASSERT_TRUE(standsAt(w, windowOn("L")));
    ASSERT_TRUE(test::waitUntil([&] { return w->page()->url().path() == "/screens-out" && !w->page()->isLoading(); }, loadWait));
    QPointer<OutputWindow> gone(w);
    QWidget* focus = w->webView()->focusProxy();
    ASSERT_NE(focus, nullptr);
    w->activateWindow();
    focus->setFocus();
    QTest::keyClick(focus, Qt::Key_A);
    test::spin(300ms);
    ASSERT_FALSE(gone.isNull()) << "other keys go to the page";
    QTest::keyClick(focus, Qt::Key_Escape);
    EXPECT_TRUE(test::waitUntil([&] { return gone.isNull(); }, 10s));
    EXPECT_EQ(d.window.screens()->open().value("proj"), nullptr);
}

namespace {

// The newest picture of a window as the X server keeps it (Composite), whether or not anyone can
// see the window.
struct Pictures {
    std::unique_ptr<platform::WindowCapture> capture;
    size_t newest = 0;
    int frames = 0;
    bool watch(const QWidget& w) {
        capture = platform::WindowCapture::open();
        QString error;
        return capture && capture->start(
                              w.windowHandle()->winId(), 30,
                              [this](const platform::WindowCapture::Frame& f) {
                                  newest = qHash(QByteArrayView(f.pixels, qsizetype(f.bytesPerRow) * f.height));
                                  ++frames;
                              },
                              [](const QString&) {}, &error);
    }
    // Two pictures taken a second apart differ.
    bool live() {
        test::spin(300ms);
        const size_t first = newest;
        test::spin(1000ms);
        return frames > 0 && newest != first;
    }
};

} // namespace

TEST_F(OutputWindowTest, KeepsRenderingWhereNobodySeesIt) {
    auto dashboard = dashboardOn(1, "L");
    ASSERT_TRUE(dashboard);
    Dashboard& d = *dashboard;
    OutputWindow* w = d.open("proj");
    ASSERT_TRUE(standsAt(w, windowOn("L")));
    ASSERT_TRUE(test::waitUntil([&] { return w->page()->url().path() == "/screens-out" && !w->page()->isLoading(); }, loadWait));
    Pictures pictures;
    ASSERT_TRUE(pictures.watch(*w));
    EXPECT_TRUE(pictures.live()) << "in plain view";

    // Covered by another window.
    QWidget cover;
    cover.setGeometry(QRect(QPoint(0, 0), test::screenNamed("L")->size()));
    cover.show();
    ASSERT_TRUE(test::waitUntil([&] { return test::xwininfo(cover).endsWith("IsViewable"); }, 5s));
    cover.raise();
    EXPECT_TRUE(pictures.live()) << "covered";

    // Lowered under the dashboard.
    cover.hide();
    w->lower();
    EXPECT_TRUE(pictures.live()) << "lowered";

    // Outside every display.
    w->move(9000, 200);
    ASSERT_TRUE(standsAt(w, "9000 200 960 540 IsViewable")) << test::xwininfo(*w).toStdString();
    EXPECT_TRUE(pictures.live()) << "off screen";

    // Offscreen for an SDI copy: on no display, and the page still visible and animating.
    UserDefaults::setValue("qxSDIPretend", true);
    d.post("{action: 'assign', key: 'proj', display: 'dl:Pretend SDI 1'}");
    ASSERT_TRUE(test::waitUntil([&] { return test::xwininfo(*w).endsWith("IsUnMapped"); }, 10s))
        << test::xwininfo(*w).toStdString();
    EXPECT_EQ(test::runScript(w->page(), "document.visibilityState"), "visible");
    const int offscreenBefore = test::runScript(w->page(), "String(window.qxFrames)").toInt();
    test::spin(1000ms);
    EXPECT_GT(test::runScript(w->page(), "String(window.qxFrames)").toInt(), offscreenBefore + 20)
        << "the page's animation frames go on offscreen";

    // Minimised all the same (as "Hide Quorvix" does to ordinary windows): the page goes on.
    d.post("{action: 'assign', key: 'proj', display: 'window'}");
    ASSERT_TRUE(standsAt(w, windowOn("L")));
    w->showMinimized();
    ASSERT_TRUE(test::waitUntil([&] { return w->isMinimized(); }, 5s));
    EXPECT_TRUE(w->page()->isVisible());
    const int before = test::runScript(w->page(), "String(window.qxFrames)").toInt();
    test::spin(1000ms);
    EXPECT_GT(test::runScript(w->page(), "String(window.qxFrames)").toInt(), before + 10)
        << "the page's animation frames go on";
}

namespace {

// Whether top-level window `upper` stands above `lower` in the X server's stacking order (no
// window manager: top-level windows are the root's children, listed bottom to top).
bool above(const QWidget& upper, const QWidget& lower) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c || !upper.windowHandle() || !lower.windowHandle())
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr),
                                                                       &std::free);
    if (!tree)
        return false;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int n = xcb_query_tree_children_length(tree.get());
    int u = -1, l = -1;
    for (int i = 0; i < n; ++i) {
        if (children[i] == xcb_window_t(upper.windowHandle()->winId()))
            u = i;
        if (children[i] == xcb_window_t(lower.windowHandle()->winId()))
            l = i;
    }
    return u >= 0 && l >= 0 && u > l;
}

} // namespace

// Placing a screen that already stands anew (the page assigns it again, a display changes) moves
// it and leaves the dashboard in front, with the keyboard.
TEST_F(OutputWindowTest, PlacingAScreenAgainLeavesTheDashboardInFront) {
    auto dashboard = dashboardOn(2, "L");
    ASSERT_TRUE(dashboard);
    Dashboard& d = *dashboard;
    EXPECT_TRUE(ok(d.post("{action: 'assign', key: 'stage', display: 'window'}")));
    OutputWindow* stage = d.open("stage");
    OutputWindow* proj = d.open("proj");
    ASSERT_TRUE(standsAt(proj, fullOn("M")));
    ASSERT_TRUE(standsAt(stage, windowOn("L")));
    // The dashboard over the stage window, as the user brings it back.
    d.window.setGeometry(QRect(test::screenNamed("L")->geometry().topLeft(), QSize(1500, 900)));
    d.window.raise();
    d.window.activateWindow();
    ASSERT_TRUE(test::waitUntil([&] { return d.window.isActiveWindow() && above(d.window, *stage); }, 5s));

    const QString m = Displays::id(test::screenNamed("M"));
    const QString steps[] = {
        "{action: 'assign', key: 'stage', display: 'window'}",
        QStringLiteral("{action: 'assign', key: 'proj', display: '%1'}").arg(m),
        "", // the displays changed
    };
    for (const QString& step : steps) {
        if (step.isEmpty())
            d.window.screens()->applyAll();
        else
            ASSERT_TRUE(ok(d.post(step))) << step.toStdString();
        test::spin(500ms); // time for a focus change or restacking to reach Qt
        EXPECT_TRUE(d.window.isActiveWindow()) << step.toStdString() << ": the dashboard keeps the keyboard";
        EXPECT_TRUE(above(d.window, *stage)) << step.toStdString() << ": the stage window stays behind it";
    }
    EXPECT_TRUE(standsAt(proj, fullOn("M")));
    EXPECT_TRUE(standsAt(stage, windowOn("L")));

    // Brought forward on the page's request, the screen comes to the front.
    test::runScript(d.page(), "window.open('/screens-out?o=stage'); 1");
    EXPECT_TRUE(test::waitUntil([&] { return above(*stage, d.window); }, 5s));
}
