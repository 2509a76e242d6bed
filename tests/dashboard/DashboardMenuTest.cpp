// The main menu on the dashboard window, driven by real key presses: its View shortcuts reach the
// dashboard while the web page has the keyboard focus.
#include "app/MainMenu.h"
#include "dashboard/DashboardWindow.h"
#include "Activate.h"
#include "LocalHttpServer.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

using namespace qx;
using namespace std::chrono_literals;

namespace {

// Loads a dashboard window from a local HTTP server, attaches the main menu and sends key presses
// to the widget inside the web view that holds the focus. Effects are read from the zoom factor,
// the server's count of /dashboard requests and the quit callback's counter. The steps build on
// each other: each expected count includes the loads before it.
QAction* findAction(QMenuBar* bar, const QString& title) {
    for (QAction* a : bar->findChildren<QAction*>())
        if (a->text() == title)
            return a;
    return nullptr;
}

TEST(DashboardMenu, ViewShortcutsReachTheDashboardWhileThePageHasTheFocus) {
    LocalHttpServer server;
    DashboardWindow window(server.base());
    int quits = 0;
    QMenuBar* bar = buildMainMenu(&window, [&] { ++quits; });
    window.setMenuBar(bar);
    window.show(server.base());
    // The path alone can change before loading ends, so both conditions are awaited before the
    // focus is taken.
    ASSERT_TRUE(test::waitUntil(
        [&] { return window.webView()->url().path() == "/dashboard" && !window.webView()->page()->isLoading(); }, 20s));
    ASSERT_TRUE(makeActive(&window, window.webView()));
    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(window.isAncestorOf(focus)) << "the page's widget has the focus";

    // Every View item is answered by the dashboard, so all are enabled.
    for (const char* title : {"Reload", "Dashboard Home", "Actual Size", "Zoom In", "Zoom Out", "Open in Browser"})
        EXPECT_TRUE(findAction(bar, title)->isEnabled()) << title;
    EXPECT_EQ(mainMenuResponder("zoomIn"), &window);
    EXPECT_EQ(mainMenuResponder("copy"), &window) << "Edit commands go to the page through its window";

    ASSERT_TRUE(makeActive(&window, window.webView()));
    QTest::keyClick(focus, Qt::Key_Plus, Qt::ControlModifier);
    QTest::keyClick(focus, Qt::Key_Plus, Qt::ControlModifier);
    // Two steps of 0.1 from 1.0 give 1.2; one step back gives 1.1, and Ctrl+0 returns to 1.0. The
    // tolerance absorbs floating-point rounding.
    EXPECT_NEAR(window.webView()->zoomFactor(), 1.2, 1e-6);
    QTest::keyClick(focus, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_NEAR(window.webView()->zoomFactor(), 1.1, 1e-6);
    QTest::keyClick(focus, Qt::Key_0, Qt::ControlModifier);
    EXPECT_NEAR(window.webView()->zoomFactor(), 1.0, 1e-6);

    ASSERT_TRUE(makeActive(&window, window.webView()));
    QTest::keyClick(focus, Qt::Key_R, Qt::ControlModifier);
    // The opening load was request one, so the reload makes two.
    ASSERT_TRUE(test::waitUntil([&] { return server.count("/dashboard") == 2; }, 20s));
    ASSERT_TRUE(test::waitUntil([&] { return !window.webView()->page()->isLoading(); }, 20s));

    // Leaving /dashboard first makes the next shortcut a real return from another page.
    window.webView()->page()->runJavaScript("location.href = '/next'");
    ASSERT_TRUE(test::waitUntil(
        [&] { return window.webView()->url().path() == "/next" && !window.webView()->page()->isLoading(); }, 20s));
    ASSERT_TRUE(makeActive(&window, window.webView()));
    // Read again, since the navigation may have replaced the widget that takes the page's keys.
    focus = QApplication::focusWidget();
    QTest::keyClick(focus, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(test::waitUntil([&] { return server.count("/dashboard") == 3; }, 20s));

    ASSERT_TRUE(makeActive(&window, window.webView()));
    QTest::keyClick(focus, Qt::Key_Q, Qt::ControlModifier);
    // The callback only counts, so the test process keeps running after Ctrl+Q.
    EXPECT_EQ(quits, 1);
}

} // namespace
