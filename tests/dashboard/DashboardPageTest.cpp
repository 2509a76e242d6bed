// What the dashboard's page may do: where its links and script lead, what it downloads, which new
// windows it opens, and how it asks the user (through the alerts seam, answered here by script).
#include "dashboard/DashboardWindow.h"
#include "platform/gui/Alerts.h"
#include "screens/OutputScreens.h"
#include "screens/OutputWindow.h"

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
#include <QTest>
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

// A dashboard page with the given body, shown.
struct Shown {
    LocalHttpServer server;
    ScriptedAlerts alerts;
    test::DesktopOpener browser;
    std::unique_ptr<DashboardWindow> window;
    explicit Shown(const QByteArray& body) {
        LocalHttpServer::Response page;
        page.body = "<!doctype html><html><body style='margin:0'>" + body + "</body></html>";
        server.setResponse("/dashboard", page);
        window = std::make_unique<DashboardWindow>(server.base(), &alerts);
        window->show(server.base());
    }
    DashboardWindow& w() { return *window; }
    // Back to the dashboard page, loaded afresh.
    bool home() {
        const int before = server.count("/dashboard");
        window->goHome();
        return test::waitUntil([&] { return server.count("/dashboard") > before; }, loadWait) && at(*window, "/dashboard");
    }
};

const char* linkStyle = "style='display:block;width:300px;height:60px'";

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
    run(s.w(), "window.open('/screens-out?o=links'); 1");
    OutputWindow* out = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            out = s.w().screens()->open().value("links");
            return out && out->webView()->url().path() == "/screens-out" && !out->page()->isLoading();
        },
        loadWait));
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
