/*
 * Drives a real dashboard window against a local HTTP server and judges it from three sides: the
 * requests the server counted, what scripts run in the page report, and the state of the widget
 * itself. Page loads, script effects and window-system changes all arrive later than the call that
 * caused them, so the tests poll for a result before they check details. Where a test shows that
 * nothing happens, it waits a fixed time instead. Each test declares its server before its window,
 * so the window is destroyed while the server still exists.
 */
#include "dashboard/DashboardProfile.h"
#include "dashboard/DashboardWindow.h"
#include "dashboard/FrameAutosave.h"
#include "platform/Process.h"
#include "platform/UserDefaults.h"
#include "qx/BuildConfig.h"
#include "Activate.h"
#include "DesktopOpener.h"
#include "LocalHttpServer.h"
#include "PageScript.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <algorithm>
#include <memory>

using namespace qx;
using namespace std::chrono_literals;

namespace {

// The ceiling for one page load or request, so that a load that never comes fails the test instead
// of hanging it.
constexpr auto loadWait = 20s;

// Needs both conditions: an idle page may still be the previous one, and the address can change
// before the new page has finished. Only the path is compared, so "/next?x=1" counts as "/next"
// and the host is ignored. After a reload of the same path this can hold before the reload has
// begun, which is why callers wait for the server's request count first.
bool loaded(DashboardWindow& w, const QString& path) {
    return test::waitUntil([&] { return w.webView()->url().path() == path && !w.webView()->page()->isLoading(); },
                           loadWait);
}

QString runScript(DashboardWindow& w, const QString& script) { return test::runScript(w.webView()->page(), script); }

TEST(DashboardWindow, LoadsTheDashboardWithItsUserAgentOnAPersistentProfile) {
    LocalHttpServer server;
    DashboardWindow window(server.base());

    // One request is expected from construction alone, as show() has not been called yet. The wait
    // also makes sure that requests().first() below has an entry to return.
    ASSERT_TRUE(test::waitUntil([&] { return server.count("/dashboard") == 1; }, loadWait));
    ASSERT_TRUE(loaded(window, "/dashboard"));
    EXPECT_EQ(window.webView()->url(), QUrl(server.base().toString() + "/dashboard"));
    EXPECT_FALSE(window.isVisible()) << "construction loads the page but does not show the window";

    const QString agent = QString::fromLatin1(server.requests().first().headers.value("user-agent"));
    EXPECT_TRUE(agent.startsWith("Mozilla/5.0")) << agent.toStdString();
    EXPECT_TRUE(agent.endsWith(" Version/18.0 Safari/605.1.15 QuorvixMac/" + QString::fromUtf8(build::version)))
        << agent.toStdString();
    // The header the server received and the value scripts read must be the same string, since a
    // page may look at either.
    EXPECT_EQ(runScript(window, "navigator.userAgent"), agent);

    QWebEngineProfile* profile = window.profile();
    // An off-the-record profile keeps its cookies in memory only, so a sign-in would be lost when
    // the application quits.
    EXPECT_FALSE(profile->isOffTheRecord());
    EXPECT_EQ(profile->storageName(), "QuorvixDashboard");
    EXPECT_EQ(profile->persistentStoragePath(), DashboardProfile::storagePath());
    EXPECT_TRUE(profile->persistentStoragePath().startsWith(test::home())) << "the store stays in the home folder";
    EXPECT_EQ(window.webView()->page()->profile(), profile);

    EXPECT_EQ(window.windowTitle(), "Quorvix");
    EXPECT_EQ(window.minimumSize(), QSize(720, 480));

    window.show(server.base());
    ASSERT_TRUE(test::waitUntil([&] { return window.isVisible() && window.isActiveWindow(); }, 5s));
    EXPECT_EQ(server.count("/dashboard"), 1) << "showing at the same base does not load again";
}

TEST(DashboardWindow, ShowLoadsAgainOnlyWhenTheHostChanges) {
    LocalHttpServer server;
    auto window = std::make_unique<DashboardWindow>(server.base("127.0.0.1"));
    // A QPointer turns null when its object is destroyed, whoever deletes it. The unique_ptr would
    // go on holding the old address and could not tell.
    QPointer<DashboardWindow> guard(window.get());
    int closes = 0;
    window->onClose = [&] { ++closes; };
    ASSERT_TRUE(loaded(*window, "/dashboard"));

    // Same host, other path and port: the page stays.
    QUrl otherPath = server.base("127.0.0.1");
    otherPath.setPath("/elsewhere");
    // Nothing loaded from this other port would reach the test's server, so the unchanged base()
    // below is what shows that the new address was not taken over.
    otherPath.setPort(server.port() + 1);
    window->show(otherPath);
    // There is no event to wait for when a load must not happen, so the test gives a wrong one
    // time to arrive.
    test::spin(1500ms);
    EXPECT_EQ(server.count("/dashboard"), 1);
    EXPECT_EQ(window->base(), server.base("127.0.0.1"));
    EXPECT_TRUE(window->isVisible());

    // Closing only hides the window and tells the owner.
    window->close();
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(window->isVisible());
    // Qt deletes a widget that is set to delete on close from the event loop, not inside close(),
    // so the loop has to run before the guard means anything.
    test::spin(200ms);
    ASSERT_FALSE(guard.isNull()) << "closing must not delete the window";

    // Another host: the new host's dashboard is loaded.
    window->show(server.base("localhost"));
    EXPECT_TRUE(window->isVisible());
    // Counts only requests addressed to "localhost". Both names reach the same server, so the
    // total at the end is 2: one load for each host.
    ASSERT_TRUE(test::waitUntil([&] { return server.count("/dashboard", "localhost") == 1; }, loadWait));
    ASSERT_TRUE(loaded(*window, "/dashboard"));
    EXPECT_EQ(window->webView()->url().host(), "localhost");
    EXPECT_EQ(window->base(), server.base("localhost"));
    EXPECT_EQ(server.count("/dashboard"), 2);
}

TEST(DashboardWindow, ReloadReloadsTheCurrentPageAndHomeGoesBackToTheDashboard) {
    LocalHttpServer server;
    DashboardWindow window(server.base());
    ASSERT_TRUE(loaded(window, "/dashboard"));

    // The trailing 1 gives the script a plain result to hand back, whatever the navigation does.
    runScript(window, "location.href = '/next'; 1");
    ASSERT_TRUE(loaded(window, "/next"));
    window.reloadDashboard();
    // The address is "/next" before and after the reload, so only the second request proves that
    // one took place. The dashboard's count staying at 1 shows that the current page was reloaded,
    // not the home page.
    ASSERT_TRUE(test::waitUntil([&] { return server.count("/next") == 2; }, loadWait));
    EXPECT_EQ(server.count("/dashboard"), 1);

    window.goHome();
    ASSERT_TRUE(test::waitUntil([&] { return server.count("/dashboard") == 2; }, loadWait));
    ASSERT_TRUE(loaded(window, "/dashboard"));
}

TEST(DashboardWindow, ZoomStepsBoundsAndPersistenceWhileHidden) {
    LocalHttpServer server;
    DashboardWindow window(server.base());
    ASSERT_TRUE(loaded(window, "/dashboard"));
    window.show(server.base());
    auto zoom = [&] { return window.webView()->zoomFactor(); };

    // A step is 0.1, so 20 of the 25 steps go from 1.0 to 3.0 and the other five must stop at that
    // bound. Downwards, five of the ten steps reach 0.5 and the rest must change nothing. The
    // comparisons allow a tiny error because tenths have no exact binary form.
    for (int i = 0; i < 25; ++i)
        window.zoomIn();
    EXPECT_NEAR(zoom(), 3.0, 1e-6);
    window.actualSize();
    EXPECT_NEAR(zoom(), 1.0, 1e-6);
    for (int i = 0; i < 10; ++i)
        window.zoomOut();
    EXPECT_NEAR(zoom(), 0.5, 1e-6);
    window.actualSize();
    window.zoomIn();
    window.zoomIn();
    EXPECT_NEAR(zoom(), 1.2, 1e-6);
    // The page itself sees the zoom: its viewport shrinks by the factor in CSS pixels.
    const int viewWidth = window.webView()->width();
    // The number is turned into a string in the page because runScript hands back a QString.
    auto innerWidth = [&] { return runScript(window, "String(window.innerWidth)").toInt(); };
    // With a view 1200 pixels wide, a factor of 1.2 gives an inner width of 1000. One pixel of
    // difference is allowed for rounding, and the check is repeated because the page is laid out
    // in another process after the factor is set.
    EXPECT_TRUE(test::waitUntil([&] { return std::abs(innerWidth() - qRound(viewWidth / 1.2)) <= 1; }, 5s))
        << innerWidth() << " at view width " << viewWidth;
    window.actualSize();
    EXPECT_TRUE(test::waitUntil([&] { return innerWidth() == viewWidth; }, 5s)) << innerWidth();

    // Leaves the zoom at 1.1, a value other than the default, so that a reset by closing, showing
    // or reloading would be noticed.
    window.zoomIn();
    window.close();
    window.show(server.base());
    EXPECT_NEAR(zoom(), 1.1, 1e-6) << "closing and showing keeps the zoom";
    window.reloadDashboard();
    ASSERT_TRUE(test::waitUntil([&] { return server.count("/dashboard") == 2; }, loadWait));
    ASSERT_TRUE(loaded(window, "/dashboard"));
    EXPECT_NEAR(zoom(), 1.1, 1e-6) << "reloading keeps the zoom";
}

TEST(DashboardWindow, OpenInBrowserHandsTheCurrentAddressToTheBrowser) {
    LocalHttpServer server;
    test::DesktopOpener browser;
    DashboardWindow window(server.base());
    ASSERT_TRUE(loaded(window, "/dashboard"));
    runScript(window, "location.href = '/next?x=1'; 1");
    ASSERT_TRUE(loaded(window, "/next"));

    window.openInBrowser();
    ASSERT_TRUE(browser.waitFor(1));
    // The query must be handed over too, so the full address is compared, not just the path that
    // loaded() looks at.
    EXPECT_EQ(browser.opened(), QStringList({server.base().toString() + "/next?x=1"}));
    EXPECT_EQ(window.webView()->url().path(), "/next") << "the dashboard stays where it was";

    // A page the engine made of its own (a blob) means nothing to a browser.
    runScript(window, "location.href = URL.createObjectURL(new Blob(['<p>made here</p>'], {type: 'text/html'})); 1");
    // Waits on the scheme because the path of a blob address holds a generated identifier that the
    // test cannot know beforehand.
    ASSERT_TRUE(test::waitUntil([&] { return window.webView()->url().scheme() == "blob" && !window.webView()->page()->isLoading(); }, loadWait));
    window.openInBrowser();
    test::spin(1500ms);
    EXPECT_EQ(browser.opened().size(), 1) << browser.opened().join(' ').toStdString();
}

TEST(DashboardWindow, EditCommandsReachThePage) {
    LocalHttpServer server;
    LocalHttpServer::Response page;
    page.body = "<!doctype html><input id='i' value='cue list 7'>";
    server.setResponse("/dashboard", page);
    DashboardWindow window(server.base());
    ASSERT_TRUE(loaded(window, "/dashboard"));
    window.show(server.base());
    ASSERT_TRUE(makeActive(&window, window.webView()));
    // Select All acts on the focused element, so the field needs the focus for its value alone to
    // be selected.
    runScript(window, "document.getElementById('i').focus(); 1");

    // Text left on the clipboard by an earlier run could otherwise satisfy the check before copy()
    // has done anything.
    QGuiApplication::clipboard()->clear();
    window.selectAll();
    window.copy();
    EXPECT_TRUE(test::waitUntil([] { return QGuiApplication::clipboard()->text() == "cue list 7"; }, 5s))
        << QGuiApplication::clipboard()->text().toStdString();
    // Cuts what selectAll() above selected, since copying leaves the selection in place. Undo then
    // has exactly this edit to take back.
    window.cut();
    EXPECT_TRUE(test::waitUntil([&] { return runScript(window, "document.getElementById('i').value").isEmpty(); }, 5s));
    window.undo();
    EXPECT_TRUE(test::waitUntil([&] { return runScript(window, "document.getElementById('i').value") == "cue list 7"; },
                                5s));
}

TEST(DashboardWindow, FirstLaunchCentresTheDefaultFrameAndTheNextRestoresTheSavedOne) {
    LocalHttpServer server;
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // 1440x900, or what fits of it on a smaller screen (plain xvfb-run gives 1280x1024).
    const QSize expected(std::min(1440, area.width()), std::min(900, area.height()));
    {
        DashboardWindow window(server.base());
        window.show(server.base());
        ASSERT_TRUE(test::waitUntil([&] { return window.isVisible(); }, 5s));
        EXPECT_EQ(window.size(), expected);
        // QRect::center() rounds to whole pixels, so the two centres may differ by one. On a
        // 1280x1024 area the window is 1280x900 with its top at 62, and both centres have y = 511.
        EXPECT_LE(std::abs(window.geometry().center().x() - area.center().x()), 1);
        EXPECT_LE(std::abs(window.geometry().center().y() - area.center().y()), 1);

        // The user moves and resizes it.
        window.setGeometry(QRect(130, 90, 1000, 640));
        ASSERT_TRUE(test::waitUntil([&] { return window.geometry() == QRect(130, 90, 1000, 640); }, 5s));
        // Tells only that some frame is stored under the key; the geometry of the second window
        // shows which one it was.
        ASSERT_TRUE(test::waitUntil([] { return UserDefaults::contains(FrameAutosave::key("QuorvixDashboard")); }, 5s));
    }
    DashboardWindow again(server.base());
    again.show(server.base());
    ASSERT_TRUE(test::waitUntil([&] { return again.isVisible(); }, 5s));
    EXPECT_TRUE(test::waitUntil([&] { return again.geometry() == QRect(130, 90, 1000, 640); }, 5s))
        << again.geometry().x() << "," << again.geometry().y() << " " << again.width() << "x" << again.height();
}

TEST(DashboardWindow, CookiesOutliveTheProfile) {
    LocalHttpServer server;
    LocalHttpServer::Response login;
    // Max-Age makes this a persistent cookie; one without an age lasts for the session and by
    // default is not written to disk. HttpOnly hides it from scripts, so the test reads it from
    // the request header instead.
    login.headers.append(qMakePair(QByteArray("Set-Cookie"), QByteArray("qxsession=abc123; Max-Age=86400; Path=/; HttpOnly")));
    login.body = "<!doctype html><p>signed in</p>";
    server.setResponse("/dashboard", login);
    {
        DashboardWindow window(server.base());
        ASSERT_TRUE(loaded(window, "/dashboard"));
        // Shows that the store held no cookie for this server at the start, so the one sent later
        // must come from this test.
        EXPECT_FALSE(server.requests().first().headers.contains("cookie"));
    }
    // The engine writes its cookie database on a background thread once the profile has gone; the
    // next launch is a new process, so wait for the write as a quitting application does.
    auto onDisk = [] {
        // Searches the raw bytes of the database for the cookie's name, as the engine may encrypt
        // the value. A file that cannot be opened yet counts as not written, and the wait goes on.
        QFile db(DashboardProfile::storagePath() + "/Cookies");
        return db.open(QIODevice::ReadOnly) && db.readAll().contains("qxsession");
    };
    ASSERT_TRUE(test::waitUntil(onDisk, 40s)) << "the cookie never reached the profile's store on disk";
    // The engine holds its database with an exclusive lock until its store has closed; a second
    // profile that opened it before then would start with an empty store. A new launch never
    // meets that, being a new process after this one has ended.
    auto storeClosed = [] {
        // A failed look at the process's descriptors counts as still open. The prefix also matches
        // files beside the database whose names begin the same way, such as its journal.
        const auto fds = platform::openDescriptorsOf(qint32(QCoreApplication::applicationPid()));
        return fds && std::none_of(fds->cbegin(), fds->cend(), [](const QString& target) {
                   return target.startsWith(DashboardProfile::storagePath() + "/Cookies");
               });
    };
    ASSERT_TRUE(test::waitUntil(storeClosed, 40s)) << "the engine kept the cookie database open";
    // A new window builds a new profile over the same store, as the next launch does.
    DashboardWindow again(server.base());
    ASSERT_TRUE(test::waitUntil([&] { return server.count("/dashboard") == 2; }, loadWait));
    EXPECT_EQ(server.requests().last().headers.value("cookie"), "qxsession=abc123");
    EXPECT_TRUE(QDir(DashboardProfile::storagePath()).exists());
}

TEST(DashboardWindow, ADashboardLoadWithoutProgressIsStopped) {
    LocalHttpServer server;
    LocalHttpServer::Response hang;
    hang.hang = true;
    server.setResponse("/dashboard", hang);
    DashboardWindow window(server.base());
    // The constructor has already begun a load by now, so goHome() below starts another one with
    // the short timeout in force.
    window.setLoadTimeout(1500ms);
    int failed = 0;
    // The engine reports a stopped load as loadFinished(false), just as it does a failed one, so
    // only those are counted.
    QObject::connect(window.webView()->page(), &QWebEnginePage::loadFinished, [&](bool ok) { failed += ok ? 0 : 1; });
    window.goHome();
    ASSERT_TRUE(test::waitUntil([&] { return failed > 0; }, 15s)) << "a hanging server must not keep the page loading";
    EXPECT_FALSE(window.webView()->page()->isLoading());
}

} // namespace
