// What the dashboard's page may do: where its links and script lead, what it downloads, which new
// windows it opens, and how it asks the user (through the alerts seam, answered here by script).
#include "dashboard/DashboardWindow.h"
#include "platform/gui/Alerts.h"
#include "screens/OutputScreens.h"
#include "screens/OutputWindow.h"
#include "screens/core/ScreenSettings.h"

#include "Activate.h"
#include "DesktopOpener.h"
#include "LocalHttpServer.h"
#include "PageScript.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointingDevice>
#include <QTest>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEnginePage>
#include <QWebEngineView>

using namespace qx;
using namespace std::chrono_literals;

namespace {

constexpr auto loadWait = 30s;

class ScriptedAlerts : public Alerts {
public:
    int ask(const Alert& alert) override {
        shown << alert;
        return answers.isEmpty() ? -1 : answers.takeFirst();
    }
    QStringList chooseFiles(const FileChoice& choice) override {
        choices << choice;
        return chosen;
    }
    QList<Alert> shown;
    QList<int> answers;
    QList<FileChoice> choices;
    QStringList chosen;
};

QString run(DashboardWindow& w, const QString& script) { return test::runScript(w.webView()->page(), script); }

bool at(DashboardWindow& w, const QString& path) {
    return test::waitUntil([&] { return w.webView()->url().path() == path && !w.webView()->page()->isLoading(); },
                           loadWait);
}

// Clicks the middle of an element with the mouse, as the user would. A freshly loaded page drops
// input until it has drawn its first frame, which a loaded machine can delay past the load's end, so
// the click is sent again until the page has seen it (its URL changed or a click reached the
// document); a click the page did see is never repeated.
bool click(QWebEngineView* view, QWidget* window, const QString& selector) {
    using namespace std::chrono_literals;
    const auto run = [view](const QString& script) { return test::runScript(view->page(), script); };
    const QJsonObject r = QJsonDocument::fromJson(
                              run(QStringLiteral("JSON.stringify(document.querySelector('%1').getBoundingClientRect())")
                                      .arg(selector))
                                  .toUtf8())
                              .object();
    if (r.isEmpty())
        return false;
    const QString seen = QStringLiteral(
        "if (!window.__qxClickCount) { window.__qxClickCount = 1;"
        " document.addEventListener('click', function () { window.__qxClickCount++; }, true); }"
        " location.href + ' ' + window.__qxClickCount");
    const QString before = run(seen);
    if (before.isEmpty())
        return false;
    QWidget* target = view->focusProxy();
    if (!target || !makeActive(window, target))
        return false;
    const QPoint p(int(r["x"].toDouble() + r["width"].toDouble() / 2), int(r["y"].toDouble() + r["height"].toDouble() / 2));
    for (int attempt = 0; attempt < 8; ++attempt) {
        QTest::mouseClick(target, Qt::LeftButton, {}, p);
        if (test::waitUntil([&] { return run(seen) != before; }, 1500ms))
            return true;
    }
    return false;
}

bool click(DashboardWindow& w, const QString& selector) { return click(w.webView(), &w, selector); }

// The web beyond this computer: the engine's HTTP proxy for every test of this program, so a page
// can stand on any host name (a sub-domain of the web host's application domain, a partner
// domain). Loopback addresses do not go through it. Set before the first page starts the engine.
class Web : public ::testing::Environment {
public:
    void SetUp() override {
        proxy = std::make_unique<LocalHttpServer>();
        QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        flags += (flags.isEmpty() ? "" : " ") + QByteArray("--proxy-server=http://127.0.0.1:") +
                 QByteArray::number(proxy->port());
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    }
    void TearDown() override { proxy.reset(); }
    static inline std::unique_ptr<LocalHttpServer> proxy;
};
[[maybe_unused]] ::testing::Environment* const web = ::testing::AddGlobalTestEnvironment(new Web);

// A dashboard page with the given body, shown.
struct Shown {
    LocalHttpServer server;
    ScriptedAlerts alerts;
    test::DesktopOpener browser;
    std::unique_ptr<DashboardWindow> window;
    explicit Shown(const QByteArray& body, const QHostAddress& address = QHostAddress::LocalHost) : server(address) {
        LocalHttpServer::Response page;
        page.body = "<!doctype html><html><body style='margin:0'>" + body + "</body></html>";
        server.setResponse("/dashboard", page);
        window = std::make_unique<DashboardWindow>(base(), &alerts);
        window->show(base());
    }
    DashboardWindow& w() { return *window; }
    QUrl base() const { return server.base(server.address().toString()); }
    // Back to the dashboard page, loaded afresh.
    bool home() {
        const int before = server.count("/dashboard");
        window->goHome();
        return test::waitUntil([&] { return server.count("/dashboard") > before; }, loadWait) && at(*window, "/dashboard");
    }
};

const char* linkStyle = "style='display:block;width:300px;height:60px'";

// The page opens the screen of `key`; its window once the screen page has loaded, else null.
OutputWindow* openScreen(DashboardWindow& w, const QString& key) {
    run(w, QStringLiteral("window.open('/screens-out?o=%1'); 1").arg(key));
    OutputWindow* out = nullptr;
    const bool loaded = test::waitUntil(
        [&] {
            out = w.screens()->open().value(key);
            return out && out->webView()->url().path() == "/screens-out" && !out->page()->isLoading();
        },
        loadWait);
    return loaded ? out : nullptr;
}

} // namespace

TEST(DashboardPage, ActivatedLinksOutsideGoToTheBrowser) {
    LocalHttpServer outside(QHostAddress("127.0.0.2"));
    Shown s("");
    // The links, once the server's port is known.
    LocalHttpServer::Response page;
    page.body = QByteArray("<!doctype html><body style='margin:0'><a id='out' ") + linkStyle +
                " href='http://example.com/elsewhere?x=1'>out</a><a id='sub' " + linkStyle +
                " href='http://sub.localhost:" + QByteArray::number(s.server.port()) + "/next'>sub</a></body>";
    s.server.setResponse("/dashboard", page);
    ASSERT_TRUE(s.home());

    ASSERT_TRUE(click(s.w(), "#out"));
    ASSERT_TRUE(s.browser.waitFor(1));
    EXPECT_EQ(s.browser.opened(), QStringList({"http://example.com/elsewhere?x=1"}));
    test::spin(500ms);
    EXPECT_EQ(s.w().webView()->url().path(), "/dashboard") << "the page stays where it was";

    // A sub-domain of an inside host stays in the window.
    ASSERT_TRUE(click(s.w(), "#sub"));
    ASSERT_TRUE(at(s.w(), "/next"));
    EXPECT_EQ(s.w().webView()->url().host(), "sub.localhost");
    EXPECT_EQ(s.browser.opened().size(), 1);

    // A navigation the page's script starts is followed, to any site.
    ASSERT_TRUE(s.home());
    test::spin(1200ms); // well after the user's last click
    run(s.w(), QStringLiteral("setTimeout(function () { location.href = '%1/landing'; }, 10); 1").arg(outside.base("127.0.0.2").toString()));
    ASSERT_TRUE(at(s.w(), "/landing"));
    EXPECT_EQ(s.w().webView()->url().host(), "127.0.0.2");
    EXPECT_EQ(outside.count("/landing"), 1);
    EXPECT_EQ(s.browser.opened().size(), 1);
}

// A link to what the engine cannot show itself (a mail address) is handed to the desktop by us, as
// every other hand-off is: the engine's own launcher would pass its sockets and its profile's open
// files on to the opener and the mail program it starts.
TEST(DashboardPage, ActivatedLinksTheEngineCannotShowReachTheDesktopWithoutItsFiles) {
    Shown s("");
    const QString bin = test::makeTempDir("fd-opener");
    test::writeFile(bin + "/xdg-open", "#!/bin/sh\n{ echo \"$1\"; ls -l /proc/$$/fd/; } > '" + bin.toUtf8() +
                                           "/report.part'\nmv '" + bin.toUtf8() + "/report.part' '" + bin.toUtf8() +
                                           "/report'\n");
    QFile(bin + "/xdg-open").setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", bin.toUtf8() + ':' + path);
    LocalHttpServer::Response page;
    page.body = QByteArray("<!doctype html><body style='margin:0'><a id='mail' ") + linkStyle +
                " href='mailto:crew@example.com?subject=Stage'>mail</a></body>";
    s.server.setResponse("/dashboard", page);
    ASSERT_TRUE(s.home());

    ASSERT_TRUE(click(s.w(), "#mail"));
    const bool handed = test::waitUntil([&] { return QFile::exists(bin + "/report"); }, 10s);
    qputenv("PATH", path);
    ASSERT_TRUE(handed);
    const QStringList report = QString::fromUtf8(test::readFile(bin + "/report")).split('\n');
    EXPECT_EQ(report.first(), "mailto:crew@example.com?subject=Stage");
    for (const QString& line : report) {
        EXPECT_FALSE(line.contains("QtWebEngine") || line.contains("/dev/shm") || line.contains(".pak"))
            << "the opener holds the engine's " << line.toStdString();
    }
    EXPECT_EQ(s.w().webView()->url().path(), "/dashboard");

    // A script's own navigation to such an address, long after the user's click, opens nothing.
    QFile::remove(bin + "/report");
    qputenv("PATH", bin.toUtf8() + ':' + path);
    run(s.w(), "document.body.insertAdjacentHTML('beforeend', \"<button id='later' style='display:block;width:300px;"
               "height:60px' onclick=\\\"setTimeout(function () { location.href = 'mailto:later@example.com'; window.__later = 1; }, 1500)"
               "\\\">later</button>\"); 1");
    ASSERT_TRUE(click(s.w(), "#later"));
    ASSERT_TRUE(test::waitUntil([&] { return run(s.w(), "String(window.__later)") == "1"; }, 10s));
    test::spin(1500ms); // time for an opener to be started and write its report
    qputenv("PATH", path);
    EXPECT_FALSE(QFile::exists(bin + "/report")) << test::readFile(bin + "/report").toStdString();
}

TEST(DashboardPage, AScreenPageOpensNothingForAddressesTheEngineCannotShow) {
    // A screen's page is no browser: as on the Mac, a link the engine cannot load leads nowhere,
    // and the engine's own launcher (which hands the desktop program its files) never runs.
    Shown s("<p>screens</p>");
    ASSERT_TRUE(at(s.w(), "/dashboard"));
    LocalHttpServer::Response screen;
    screen.body = QByteArray("<!doctype html><body style='margin:0'><a id='mail' ") + linkStyle +
                  " href='mailto:crew@example.com'>mail</a></body>";
    s.server.setResponse("/screens-out?o=links", screen);
    OutputWindow* out = openScreen(s.w(), "links");
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(out->isVisible()) << "one display: the screen is an ordinary window";

    ASSERT_TRUE(click(out->webView(), out, "#mail"));
    test::spin(2s); // time for an opener to be started
    EXPECT_TRUE(s.browser.opened().isEmpty()) << "handed to the desktop: " << s.browser.opened().join(' ').toStdString();
    EXPECT_EQ(out->webView()->url().path(), "/screens-out") << "the screen keeps its page";
    out->close();
}

TEST(DashboardPage, DownloadsGoToTheBrowserAndShowableDocumentsStay) {
    Shown s("<p>files</p>");
    ASSERT_TRUE(at(s.w(), "/dashboard"));
    const QByteArray pdf =
        "%PDF-1.1\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
        "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";
    struct Case {
        const char* path;
        QByteArray type;
        QByteArray disposition;
        bool download;
    } cases[] = {
        {"/report.txt", "text/plain", "attachment; filename=report.txt", true},
        {"/upper.txt", "text/plain", "ATTACHMENT; filename=upper.txt", true},
        {"/mixed.pdf", "application/pdf", "Attachment; filename=\"set list.pdf\"", true},
        {"/blob.bin", "application/octet-stream", "", true},
        {"/inline.txt", "text/plain", "inline", false},
        {"/setlist.pdf", "application/pdf", "", false},
    };
    for (const Case& c : cases) {
        LocalHttpServer::Response r;
        r.contentType = c.type;
        r.body = c.type == "application/pdf" ? pdf : QByteArray("some text");
        if (!c.disposition.isEmpty())
            r.headers.append({"Content-Disposition", c.disposition});
        s.server.setResponse(c.path, r);
    }
    int handedOver = 0;
    for (const Case& c : cases) {
        ASSERT_TRUE(s.home());
        run(s.w(), QStringLiteral("location.href = '%1'; 1").arg(c.path));
        if (c.download) {
            ASSERT_TRUE(s.browser.waitFor(++handedOver, 15s)) << c.path;
            EXPECT_EQ(QUrl(s.browser.opened().last()).path(), c.path);
            test::spin(300ms);
            EXPECT_EQ(s.w().webView()->url().path(), "/dashboard") << c.path << ": the page stays";
        } else {
            EXPECT_TRUE(at(s.w(), c.path)) << c.path << " is shown in the window";
            EXPECT_EQ(s.browser.opened().size(), handedOver) << c.path;
        }
    }
}

TEST(DashboardPage, AlertsAndConfirmsAreAskedThroughTheAlerts) {
    Shown s("<p>dialogs</p>");
    ASSERT_TRUE(at(s.w(), "/dashboard"));
    run(s.w(), "alert('Screens are live'); 1");
    ASSERT_EQ(s.alerts.shown.size(), 1);
    EXPECT_EQ(s.alerts.shown[0].title, "Screens are live");
    EXPECT_TRUE(s.alerts.shown[0].buttons.isEmpty()) << "the single default button";

    s.alerts.answers = {0, 1, -1};
    EXPECT_EQ(run(s.w(), "String(confirm('Close the stage screen?'))"), "true");
    EXPECT_EQ(run(s.w(), "String(confirm('Close the stage screen?'))"), "false");
    EXPECT_EQ(run(s.w(), "String(confirm('Close the stage screen?'))"), "false") << "dismissed";
    ASSERT_EQ(s.alerts.shown.size(), 4);
    EXPECT_EQ(s.alerts.shown[1].title, "Close the stage screen?");
    EXPECT_EQ(s.alerts.shown[1].buttons, QStringList({"OK", "Cancel"}));
}

TEST(DashboardPage, FileInputsAskForFilesOrFolders) {
    Shown s("<input id='many' type='file' multiple style='display:block;width:300px;height:60px'>"
            "<input id='one' type='file' style='display:block;width:300px;height:60px'>"
            "<input id='folder' type='file' webkitdirectory style='display:block;width:300px;height:60px'>");
    ASSERT_TRUE(at(s.w(), "/dashboard"));
    const QString dir = test::makeTempDir("files");
    test::writeFile(dir + "/a.pro", "a");
    test::writeFile(dir + "/b.pro", "b");
    auto names = [&](const char* id) {
        return run(s.w(), QStringLiteral("Array.from(document.getElementById('%1').files).map(function (f) {"
                                         " return f.webkitRelativePath || f.name; }).sort().join()")
                              .arg(id));
    };

    s.alerts.chosen = {dir + "/a.pro", dir + "/b.pro"};
    ASSERT_TRUE(click(s.w(), "#many"));
    ASSERT_TRUE(test::waitUntil([&] { return names("many") == "a.pro,b.pro"; }, 10s)) << names("many").toStdString();
    ASSERT_EQ(s.alerts.choices.size(), 1);
    EXPECT_TRUE(s.alerts.choices[0].multiple);
    EXPECT_FALSE(s.alerts.choices[0].folders);
    EXPECT_EQ(s.alerts.choices[0].window, &s.w());

    s.alerts.chosen = {};
    ASSERT_TRUE(click(s.w(), "#one"));
    ASSERT_TRUE(test::waitUntil([&] { return s.alerts.choices.size() == 2; }, 10s));
    EXPECT_FALSE(s.alerts.choices[1].multiple);
    test::spin(300ms);
    EXPECT_EQ(names("one"), "") << "cancelled: nothing chosen";

    s.alerts.chosen = {dir};
    ASSERT_TRUE(click(s.w(), "#folder"));
    const QString folder = QDir(dir).dirName();
    ASSERT_TRUE(test::waitUntil([&] { return names("folder") == folder + "/a.pro," + folder + "/b.pro"; }, 10s))
        << names("folder").toStdString();
    ASSERT_EQ(s.alerts.choices.size(), 3);
    EXPECT_TRUE(s.alerts.choices[2].folders);
}

TEST(DashboardPage, NewWindowsOpenScreensOrGoToTheBrowser) {
    Shown s("<p>windows</p>");
    ASSERT_TRUE(at(s.w(), "/dashboard"));
    run(s.w(), "window.open('/screens-out?o=stage'); 1");
    ASSERT_TRUE(test::waitUntil([&] { return s.server.count("/screens-out?o=stage") == 1; }, loadWait));
    OutputWindow* stage = s.w().screens()->open().value("stage");
    ASSERT_NE(stage, nullptr);
    // Asked for again while minimised, it comes back.
    stage->showMinimized();
    ASSERT_TRUE(test::waitUntil([&] { return stage->isMinimized(); }, 5s));
    run(s.w(), "window.open('/screens-out?o=stage'); 1");
    EXPECT_TRUE(test::waitUntil([&] { return !stage->isMinimized(); }, 5s)) << "brought forward";
    test::spin(1500ms);
    EXPECT_EQ(s.server.count("/screens-out?o=stage"), 1) << "the open screen keeps its page";
    EXPECT_EQ(s.w().screens()->open().size(), 1);

    run(s.w(), "window.open('/screens-out'); 1");
    ASSERT_TRUE(test::waitUntil([&] { return s.w().screens()->open().value("proj") != nullptr; }, loadWait));
    EXPECT_TRUE(test::waitUntil([&] { return s.server.count("/screens-out") == 1; }, loadWait));

    run(s.w(), "window.open('https://example.com/help'); window.open(); 1");
    ASSERT_TRUE(s.browser.waitFor(1));
    test::spin(500ms);
    EXPECT_EQ(s.browser.opened(), QStringList({"https://example.com/help"})) << "a window without an address opens nothing";
    EXPECT_EQ(s.w().screens()->open().size(), 2);

    // Closing the dashboard leaves its screens open.
    s.w().close();
    test::spin(300ms);
    EXPECT_EQ(s.w().screens()->open().size(), 2);
    EXPECT_TRUE(s.w().screens()->open().value("stage")->isVisible());
}

namespace {

// Touches the middle of an element with one finger, as on a touch screen at front of house. Like
// click(), the tap is sent again until the page has seen it (a click reached the document), never
// once it has.
bool tap(DashboardWindow& w, const QString& selector) {
    static QPointingDevice* finger = QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen);
    const QJsonObject r = QJsonDocument::fromJson(
                              run(w, QStringLiteral("JSON.stringify(document.querySelector('%1').getBoundingClientRect())")
                                         .arg(selector))
                                  .toUtf8())
                              .object();
    const QString seen = QStringLiteral(
        "if (!window.__qxTapCount) { window.__qxTapCount = 1;"
        " document.addEventListener('click', function () { window.__qxTapCount++; }, true); }"
        " String(window.__qxTapCount)");
    const QString before = run(w, seen);
    QWidget* target = w.webView()->focusProxy();
    if (r.isEmpty() || before.isEmpty() || !target || !makeActive(&w, target))
        return false;
    const QPoint p(int(r["x"].toDouble() + r["width"].toDouble() / 2), int(r["y"].toDouble() + r["height"].toDouble() / 2));
    for (int attempt = 0; attempt < 8; ++attempt) {
        QTest::touchEvent(target, finger).press(0, p);
        QTest::touchEvent(target, finger).release(0, p);
        if (test::waitUntil([&] { return run(w, seen) != before; }, 1500ms))
            return true;
    }
    return false;
}

QString error(const QJsonObject& reply) { return reply.value("error").toString(); }

} // namespace

// The user's own activation of a link (a tap, a key, a click) is told apart from a navigation the
// page's script starts, whenever it comes: only the first goes to the browser.
TEST(DashboardPage, TheUsersTapsAndKeysOnOutsideLinksGoToTheBrowserScriptNavigationsStay) {
    LocalHttpServer outside(QHostAddress("127.0.0.2"));
    const QByteArray site = outside.base("127.0.0.2").toString().toUtf8();
    Shown s(QByteArray("<a id='tapped' ") + linkStyle + " href='" + site + "/tapped'>tap</a><a id='keyed' " + linkStyle +
            " href='" + site + "/keyed'>key</a><button id='signin' " + linkStyle + " onclick=\"location.href = '" + site +
            "/signin'\">sign in</button><a id='routed' " + linkStyle + " href='" + site +
            "/routed' onclick=\"event.preventDefault(); var to = this.href; setTimeout(function () { location.href = to; }, "
            "50)\">routed</a>");
    ASSERT_TRUE(at(s.w(), "/dashboard"));

    // A tap on a touch screen.
    ASSERT_TRUE(tap(s.w(), "#tapped"));
    ASSERT_TRUE(s.browser.waitFor(1));
    EXPECT_EQ(s.browser.opened(), QStringList({site + "/tapped"}));
    test::spin(300ms);
    EXPECT_EQ(s.w().webView()->url().path(), "/dashboard") << "the page stays where it was";

    // Return on a focused link.
    QWidget* view = s.w().webView()->focusProxy();
    ASSERT_TRUE(makeActive(&s.w(), view));
    ASSERT_EQ(run(s.w(), "document.getElementById('keyed').focus(); document.activeElement.id"), "keyed");
    QTest::keyClick(view, Qt::Key_Return);
    ASSERT_TRUE(s.browser.waitFor(2));
    EXPECT_EQ(s.browser.opened().last(), site + "/keyed");
    EXPECT_EQ(s.w().webView()->url().path(), "/dashboard");

    // A sign-in button whose click handler sends the page elsewhere at once: followed in the view.
    ASSERT_TRUE(click(s.w(), "#signin"));
    ASSERT_TRUE(at(s.w(), "/signin"));
    EXPECT_EQ(s.w().webView()->url().host(), "127.0.0.2");
    EXPECT_EQ(outside.count("/signin"), 1);

    // A link whose own handler keeps it from being followed and then navigates by script: the
    // page's navigation, followed in the view.
    ASSERT_TRUE(s.home());
    ASSERT_TRUE(click(s.w(), "#routed"));
    ASSERT_TRUE(at(s.w(), "/routed"));
    EXPECT_EQ(outside.count("/routed"), 1);
    EXPECT_EQ(s.browser.opened().size(), 2);

    // The page's script clicking a link itself, with no user anywhere near it: followed too.
    ASSERT_TRUE(s.home());
    run(s.w(), "document.getElementById('tapped').click(); 1");
    ASSERT_TRUE(at(s.w(), "/tapped"));
    EXPECT_EQ(outside.count("/tapped"), 1);
    EXPECT_EQ(s.browser.opened().size(), 2);
}

// Only the dashboard's own origin drives the screens. A LAN-style base (127.0.0.2) is not among
// the window's inside hosts, yet its page has the bridge; pages on the other inside hosts, reached
// by a clicked link or a script, get "bad message" and change nothing.
TEST(DashboardPage, OnlyTheDashboardsOwnOriginHasTheBridge) {
    const QString local = Web::proxy->base("localhost").toString();
    Shown s(QByteArray("<a id='crew' ") + linkStyle + " href='http://crew.vercel.app/page'>crew</a><a id='plans' " +
                linkStyle + " href='http://services.planningcenteronline.com/plans'>plans</a><a id='local' " + linkStyle +
                " href='" + local.toUtf8() + "/page'>local</a>",
            QHostAddress("127.0.0.2"));
    ASSERT_TRUE(at(s.w(), "/dashboard"));
    const QString assign = "{action: 'assign', key: 'proj', display: 'window'}";
    EXPECT_TRUE(test::post(s.w().webView()->page(), "{action: 'list'}").contains("value")) << "the dashboard itself";

    struct Case {
        const char* link; // clicked; null: the script goes to `url`
        QString url;
        QString host;
    } cases[] = {
        {"#crew", "", "crew.vercel.app"},
        {nullptr, "http://crew.vercel.app/page", "crew.vercel.app"},
        {"#plans", "", "services.planningcenteronline.com"},
        {nullptr, "http://services.planningcenteronline.com/plans", "services.planningcenteronline.com"},
        {"#local", "", "localhost"},
        {nullptr, local + "/page", "localhost"},
    };
    for (const Case& c : cases) {
        const std::string name = c.link ? c.link : c.url.toStdString();
        ASSERT_TRUE(s.home()) << name;
        if (c.link)
            ASSERT_TRUE(click(s.w(), c.link)) << name;
        else
            run(s.w(), QStringLiteral("location.href = '%1'; 1").arg(c.url));
        ASSERT_TRUE(test::waitUntil([&] { return s.w().webView()->url().host() == c.host && !s.w().webView()->page()->isLoading(); },
                                    loadWait))
            << name << ": at " << s.w().webView()->url().toString().toStdString();
        EXPECT_EQ(error(test::post(s.w().webView()->page(), assign)), "bad message") << name;
        EXPECT_EQ(error(test::post(s.w().webView()->page(), "{action: 'list'}")), "bad message") << name;
    }
    EXPECT_EQ(ScreenSettings::saved("proj"), std::nullopt) << "nothing changed";
    EXPECT_TRUE(s.browser.opened().isEmpty()) << "inside hosts stay in the window";
}

// Dashboard Home with a new base: until the new dashboard arrives, the old one's page still runs
// in the window, and it no longer has the bridge; the new one does.
TEST(DashboardPage, TheDocumentBeforeANewBaseLosesTheBridge) {
    Shown s("<p>old</p>");
    ASSERT_TRUE(at(s.w(), "/dashboard"));
    QWebEnginePage* page = s.w().webView()->page();
    EXPECT_TRUE(test::post(page, "{action: 'list'}").contains("value"));

    LocalHttpServer other(QHostAddress("127.0.0.2"));
    LocalHttpServer::Response waiting;
    waiting.hang = true;
    other.setResponse("/dashboard", waiting);
    s.w().show(other.base("127.0.0.2"));
    ASSERT_TRUE(test::waitUntil([&] { return other.count("/dashboard") == 1; }, loadWait));
    ASSERT_EQ(run(s.w(), "document.body.textContent"), "old") << "the old page still runs";
    EXPECT_EQ(error(test::post(page, "{action: 'assign', key: 'proj', display: 'window'}")), "bad message");
    EXPECT_EQ(ScreenSettings::saved("proj"), std::nullopt);

    LocalHttpServer::Response arrived;
    arrived.body = "<!doctype html><p>new</p>";
    other.setResponse("/dashboard", arrived);
    s.w().goHome();
    ASSERT_TRUE(test::waitUntil([&] { return page->url().host() == "127.0.0.2" && !page->isLoading(); }, loadWait));
    EXPECT_EQ(test::post(page, "{action: 'assign', key: 'proj', display: 'window'}").value("value").toObject(),
              QJsonObject({{"ok", true}}));
    EXPECT_EQ(ScreenSettings::saved("proj"), "window");
}

TEST(DashboardPage, AScreenPagesDownloadsOpenNothing) {
    Shown s("<p>screens</p>");
    ASSERT_TRUE(at(s.w(), "/dashboard"));
    LocalHttpServer::Response file;
    file.contentType = "text/plain";
    file.body = "cue list";
    file.headers.append({QByteArray("Content-Disposition"), QByteArray("attachment; filename=cues.txt")});
    s.server.setResponse("/cues.txt", file);
    QList<QWebEngineDownloadRequest::DownloadState> seen;
    QObject::connect(s.w().profile(), &QWebEngineProfile::downloadRequested, &s.w(),
                     [&](QWebEngineDownloadRequest* d) {
                         // After the window's own handling, which comes first.
                         seen << d->state();
                     });
    OutputWindow* out = openScreen(s.w(), "files");
    ASSERT_NE(out, nullptr);
    test::runScript(out->page(), "location.href = '/cues.txt'; 1");
    ASSERT_TRUE(test::waitUntil([&] { return seen.size() == 1; }, loadWait));
    EXPECT_EQ(seen[0], QWebEngineDownloadRequest::DownloadCancelled);
    test::spin(1500ms); // time for an opener to be started
    EXPECT_TRUE(s.browser.opened().isEmpty()) << s.browser.opened().join(' ').toStdString();
    EXPECT_EQ(out->webView()->url().path(), "/screens-out") << "the screen keeps its page";

    // The dashboard's own download still goes to the browser.
    run(s.w(), "location.href = '/cues.txt'; 1");
    ASSERT_TRUE(s.browser.waitFor(1));
    EXPECT_EQ(QUrl(s.browser.opened().first()).path(), "/cues.txt");
    EXPECT_EQ(s.browser.opened().size(), 1);
    out->close();
}
