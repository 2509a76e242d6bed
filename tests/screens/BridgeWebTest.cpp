// The screens bridge in a real web view on the stand-in service's pages: messages posted from page
// script and read back from the Promise, and the pages that may not use it.
#include "dashboard/DashboardWindow.h"
#include "platform/UserDefaults.h"
#include "screens/OutputScreens.h"
#include "screens/OutputWindow.h"
#include "screens/ScreensChannel.h"
#include "screens/core/ScreenSettings.h"

#include "PageScript.h"
#include "StandinService.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineView>

using namespace qx;
using namespace std::chrono_literals;

namespace {

constexpr auto loadWait = 30s;

bool loaded(QWebEnginePage* page, const QString& path) {
    return test::waitUntil([&] { return page->url().path() == path && !page->isLoading(); }, loadWait);
}

struct Dashboard {
    explicit Dashboard(const QStringList& serviceArgs = {}) : service(serviceArgs) {}
    test::StandinService service;
    DashboardWindow window{QUrl(service.base())};
    QWebEnginePage* page() const { return window.webView()->page(); }
    bool ready() { return service.isRunning() && loaded(page(), "/dashboard"); }
};


} // namespace

TEST(ScreensBridgeWeb, TheMessageTableFromPageScript) {
    Dashboard d;
    ASSERT_TRUE(d.ready()) << d.service.error().toStdString();
    struct Case {
        QString body;
        QString error; // empty: a value
    } cases[] = {
        {"'list'", "bad message"},
        {"['list']", "bad message"},
        {"5", "bad message"},
        {"null", "bad message"},
        {"undefined", "bad message"},
        {"{action: 5}", "bad message"},
        {"{action: 'assign', display: 'window'}", "missing key"},
        {"{action: 'assign', key: 'proj'}", "missing key"},
        {"{action: 'assign', key: 'proj', display: 7}", "missing key"},
        {"{action: 'explode'}", "unknown action"},
        // Bodies JSON cannot write get the same one reply as any other body that is no
        // dictionary, never silence or a script error of their own.
        {"function () { return {action: 'list'}; }", "bad message"},
        {"10n", "bad message"},
        {"(function () { var o = {action: 'list'}; o.self = o; return o; })()", "bad message"},
        {"{action: 'list', toJSON: function () { throw new Error('no'); }}", "bad message"},
        {"{action: 'list', keys: [1n]}", "bad message"},
    };
    for (const Case& c : cases) {
        const QJsonObject reply = test::post(d.page(), c.body);
        EXPECT_EQ(reply.value("error").toString(), c.error) << c.body.toStdString();
        EXPECT_FALSE(reply.contains("value")) << c.body.toStdString();
    }
    EXPECT_EQ(ScreenSettings::saved("proj"), std::nullopt) << "failed messages store nothing";

    const QJsonObject closed = test::post(d.page(), "{action: 'close', key: 'nobody'}");
    EXPECT_EQ(closed.value("value").toObject(), QJsonObject({{"ok", true}}));

    // A key of 41 user-perceived characters, each a letter with a combining mark or an emoji
    // sequence, is cut to 40 of them; a display value to 80.
    const QString key = QStringLiteral("e\u0301").repeated(20) + QStringLiteral("\U0001F469\u200D\U0001F4BB").repeated(21);
    const QString display = QStringLiteral("d").repeated(90);
    const QJsonObject assigned = test::post(
        d.page(), QStringLiteral("{action: 'assign', key: '%1', display: '%2', mode: '4K'}").arg(key, display));
    EXPECT_EQ(assigned.value("value").toObject(), QJsonObject({{"ok", true}}));
    const QString cut = QStringLiteral("e\u0301").repeated(20) + QStringLiteral("\U0001F469\u200D\U0001F4BB").repeated(20);
    EXPECT_EQ(ScreenSettings::saved(cut), display.left(80));
    EXPECT_FALSE(UserDefaults::contains(ScreenSettings::modeSetting(cut))) << "a mode outside the list is not kept";

    // "list" with 25 keys: the first 20 are reported; a key that is no array means the open ones.
    QStringList keys;
    for (int i = 0; i < 25; ++i)
        keys << QStringLiteral("'k%1'").arg(i);
    const QJsonObject list = test::post(d.page(), QStringLiteral("{action: 'list', keys: [%1]}").arg(keys.join(',')))
                                 .value("value")
                                 .toObject();
    EXPECT_EQ(list.value("modes").toObject().size(), 20);
    EXPECT_TRUE(list.value("modes").toObject().contains("k19"));
    EXPECT_FALSE(list.value("modes").toObject().contains("k20"));
    EXPECT_EQ(list.value("open").toArray(), QJsonArray());
    const QJsonObject byOpen =
        test::post(d.page(), "{action: 'list', keys: 'proj'}").value("value").toObject();
    EXPECT_EQ(byOpen.value("modes").toObject(), QJsonObject());
    EXPECT_EQ(byOpen.value("displays").toArray().size(), QGuiApplication::screens().size());
    EXPECT_EQ(byOpen.value("displays")[0]["dashboard"].toBool(), d.window.screen() == QGuiApplication::screens()[0]);
    EXPECT_EQ(byOpen.value("sdiModes").toArray().size(), 9);
}

TEST(ScreensBridgeWeb, RepliesReachThePageAsTheBridgeMadeThem) {
    Dashboard d;
    ASSERT_TRUE(d.ready());
    // Keys are any text, also names that the page's object model or the channel's client give a
    // meaning of their own: the reply's objects keep every one of them.
    QStringList keys = {"__proto__", "__QObject*__", "id", "constructor"};
    for (const QString& key : keys) {
        const QJsonObject r = test::post(d.page(), QStringLiteral("{action: 'assign', key: '%1', display: 'window'}").arg(key));
        ASSERT_EQ(r.value("value").toObject(), QJsonObject({{"ok", true}})) << key.toStdString();
    }
    const QJsonObject list =
        test::post(d.page(), "{action: 'list', keys: ['__proto__', '__QObject*__', 'id', 'constructor']}")
            .value("value")
            .toObject();
    EXPECT_EQ(list.keys(), QStringList({"desktopVideo", "displays", "modes", "open", "saved", "sdi", "sdiModes",
                                        "sdiStatus"}));
    keys.sort();
    EXPECT_EQ(list.value("saved").toObject().keys(), keys);
    EXPECT_EQ(list.value("saved").toObject().value("__proto__"), "window");
    EXPECT_EQ(list.value("modes").toObject().keys(), keys);
}

TEST(ScreensBridgeWeb, ManyMessagesAtOnceEachGetTheirOwnReply) {
    Dashboard d;
    ASSERT_TRUE(d.ready());
    // 50 messages posted in one go, each asking for its own key: every Promise settles with the
    // reply to its own message.
    const QString result = test::runScript(d.page(), R"JS(
      window.__many = null;
      var h = window.webkit.messageHandlers.qxScreens, all = [];
      for (let i = 0; i < 50; ++i)
        all.push(h.postMessage({action: 'list', keys: ['key' + i]}).then(function (r) {
          return Object.keys(r.modes).join() === 'key' + i;
        }));
      Promise.all(all).then(function (v) { window.__many = v.filter(Boolean).length; });
      1
    )JS");
    QString matched;
    ASSERT_TRUE(test::waitUntil(
        [&] { return (matched = test::runScript(d.page(), "String(window.__many)")) != "null"; }, 30s));
    EXPECT_EQ(matched, "50");
}

TEST(ScreensBridgeWeb, PagesOutsideTheDashboardAndSubframesGetBadMessage) {
    Dashboard d;
    test::StandinService outside({"--bind", "127.0.0.2"});
    ASSERT_TRUE(d.ready());
    ASSERT_TRUE(outside.isRunning()) << outside.error().toStdString();
    const QString assign = "{action: 'assign', key: 'proj', display: 'window'}";

    // A same-origin subframe posting through its parent's handler.
    test::runScript(d.page(), "var f = document.createElement('iframe'); f.src = '/screens-out?o=sub';"
                              "document.body.appendChild(f); 1");
    ASSERT_TRUE(test::waitUntil([&] { return test::runScript(d.page(), "String(!!frames[0] && frames[0].location.pathname === '/screens-out' && frames[0].document.readyState === 'complete')") == "true"; }, loadWait));
    EXPECT_EQ(test::post(d.page(), assign, "frames[0]").value("error").toString(), "bad message");
    EXPECT_EQ(test::runScript(d.page(), "String(typeof frames[0].webkit)"), "undefined")
        << "the handler exists in the main frame only";
    EXPECT_EQ(ScreenSettings::saved("proj"), std::nullopt);

    // The page sent to another site by a script redirect.
    test::runScript(d.page(), QStringLiteral("location.href = '%1/dashboard'; 1").arg(outside.base()));
    ASSERT_TRUE(test::waitUntil([&] { return d.page()->url().host() == "127.0.0.2" && !d.page()->isLoading(); }, loadWait));
    EXPECT_EQ(test::post(d.page(), assign).value("error").toString(), "bad message");
    EXPECT_EQ(test::post(d.page(), "{action: 'list'}").value("error").toString(), "bad message");

    // Back inside, then to a page of its own making with no host (a blob).
    test::runScript(d.page(), QStringLiteral("location.href = '%1/dashboard'; 1").arg(d.service.base()));
    ASSERT_TRUE(test::waitUntil([&] { return d.page()->url().host() == "127.0.0.1" && !d.page()->isLoading(); }, loadWait));
    EXPECT_TRUE(test::post(d.page(), "{action: 'list'}").contains("value"));
    test::runScript(d.page(), "location.href = URL.createObjectURL(new Blob(['<p>made here</p>'], {type: 'text/html'})); 1");
    ASSERT_TRUE(test::waitUntil([&] { return d.page()->url().scheme() == "blob" && !d.page()->isLoading(); }, loadWait));
    EXPECT_EQ(test::post(d.page(), assign).value("error").toString(), "bad message");

    EXPECT_EQ(ScreenSettings::saved("proj"), std::nullopt) << "nothing changed";
    EXPECT_TRUE(d.window.screens()->open().isEmpty());
}

TEST(ScreensBridgeWeb, ScreenPagesHaveTheBridgeToo) {
    Dashboard d;
    ASSERT_TRUE(d.ready());
    test::runScript(d.page(), "window.open('/screens-out?o=stage'); 1");
    ASSERT_TRUE(test::waitUntil([&] { return d.window.screens()->open().value("stage") != nullptr; }, loadWait));
    QWebEnginePage* screen = d.window.screens()->open().value("stage")->page();
    ASSERT_TRUE(loaded(screen, "/screens-out"));
    const QJsonObject list = test::post(screen, "{action: 'list'}").value("value").toObject();
    EXPECT_EQ(list.value("open").toArray(), QJsonArray({"stage"}));
    // The screen closes itself through the bridge (its page goes with it, so the reply is not
    // waited for).
    QPointer<QWebEnginePage> alive(screen);
    test::runScript(screen, "window.webkit.messageHandlers.qxScreens.postMessage({action: 'close', key: 'stage'}); 1");
    EXPECT_TRUE(test::waitUntil([&] { return d.window.screens()->open().value("stage") == nullptr; }, 5s));
    EXPECT_TRUE(test::waitUntil([&] { return alive.isNull(); }, 5s)) << "the window and its page are deleted";
}

// The bridge's script may run twice in one window: a window opened by script starts with an empty
// document whose window object the page then arriving from the same origin keeps. The handler
// must stay the one that answers: a second run used to throw ("Cannot redefine property:
// messageHandlers") after its own channel client had taken the channel's replies away.
TEST(ScreensBridgeWeb, TheBridgeScriptRunTwiceInOneWindowStillAnswers) {
    Dashboard d;
    ASSERT_TRUE(d.ready());
    test::runScript(d.page(), "window.open('/screens-out?o=twice'); 1");
    ASSERT_TRUE(test::waitUntil([&] { return d.window.screens()->open().value("twice") != nullptr; }, loadWait));
    QWebEnginePage* screen = d.window.screens()->open().value("twice")->page();
    ASSERT_TRUE(loaded(screen, "/screens-out"));
    ASSERT_TRUE(test::post(screen, "{action: 'list'}").contains("value"));

    const QString again = QStringLiteral("try { %1; 'ran' } catch (e) { String(e) }").arg(ScreensChannel::script());
    EXPECT_EQ(test::runScript(screen, again).toStdString(), "ran");
    for (int i = 0; i < 3; ++i) {
        const QJsonObject reply = test::post(screen, "{action: 'list'}");
        ASSERT_TRUE(reply.contains("value")) << "message " << i << ": " << QJsonDocument(reply).toJson().constData();
        EXPECT_EQ(reply.value("value").toObject().value("open").toArray(), QJsonArray({"twice"}));
    }
}

// The stand-in's dashboard as the control panel a newcomer uses: its own buttons open a screen,
// assign it and show what the app saved; a key named like a property every object has shows only
// what the reply says about it.
TEST(ScreensBridgeWeb, TheControlPanelAssignsAndShowsWhatIsSaved) {
    Dashboard d;
    ASSERT_TRUE(d.ready());
    auto row = [&](const QString& key, int cell) {
        return test::runScript(d.page(), QStringLiteral("(function () { var r = Array.from(document.querySelectorAll("
                                                        "'#screens tbody tr')).filter(function (tr) { return "
                                                        "tr.dataset.key === '%1'; })[0]; return r ? r.cells[%2]"
                                                        ".textContent : 'no row'; })()")
                                             .arg(key)
                                             .arg(cell));
    };
    for (const QString key : {"constructor", "__proto__", "toString"}) // unassigned, whatever ran before
        UserDefaults::remove(ScreenSettings::displaySetting(key));
    test::runScript(d.page(), "openScreen('constructor'); keys.push('__proto__', 'toString'); 1");
    ASSERT_TRUE(test::waitUntil([&] { return d.window.screens()->open().value("constructor") != nullptr; }, loadWait));
    ASSERT_TRUE(test::waitUntil([&] { return row("constructor", 1) == "open"; }, 10s));
    for (const QString key : {"constructor", "__proto__", "toString"}) {
        EXPECT_EQ(row(key, 2), "") << key.toStdString() << ": assigned to nothing";
        EXPECT_EQ(row(key, 3), "1080p5994") << key.toStdString();
        EXPECT_EQ(row(key, 4), "") << key.toStdString() << ": no SDI status";
    }

    // Assigned to "window" with the panel's own controls; the reply is logged and the row follows.
    const QString index = test::runScript(d.page(), "String(keys.indexOf('constructor'))");
    test::runScript(d.page(), QStringLiteral("document.getElementById('target-%1').value = 'window'; assign(%1); 1").arg(index));
    ASSERT_TRUE(test::waitUntil([&] { return row("constructor", 2) == "window"; }, 10s));
    EXPECT_EQ(ScreenSettings::saved("constructor"), "window");
    EXPECT_TRUE(test::runScript(d.page(), "document.getElementById('log').textContent")
                    .contains(R"({"action":"assign","key":"constructor","display":"window"}  ->  {"ok":true})"));
    EXPECT_EQ(test::runScript(d.page(), QStringLiteral("document.getElementById('target-%1').value").arg(index)), "window")
        << "the row's choice shows the saved assignment";
}

// A dashboard on the crew's own server (a LAN-style address, none of the built-in hosts): its page
// lists, assigns and closes screens, and the screen it opens has the bridge too.
TEST(ScreensBridgeWeb, ADashboardOnTheCrewsOwnServerDrivesTheScreens) {
    Dashboard d({"--bind", "127.0.0.2"});
    ASSERT_TRUE(d.ready()) << d.service.error().toStdString();
    ASSERT_EQ(d.page()->url().host(), "127.0.0.2");
    EXPECT_EQ(test::post(d.page(), "{action: 'list'}").value("value").toObject().value("open").toArray(), QJsonArray());

    test::runScript(d.page(), "window.open('/screens-out?o=proj'); 1");
    ASSERT_TRUE(test::waitUntil([&] { return d.window.screens()->open().value("proj") != nullptr; }, loadWait));
    QPointer<OutputWindow> screen(d.window.screens()->open().value("proj"));
    ASSERT_TRUE(loaded(screen->page(), "/screens-out"));
    EXPECT_EQ(test::post(d.page(), "{action: 'assign', key: 'proj', display: 'window'}").value("value").toObject(),
              QJsonObject({{"ok", true}}));
    EXPECT_EQ(ScreenSettings::saved("proj"), "window");
    const QJsonObject list = test::post(screen->page(), "{action: 'list', keys: ['proj']}").value("value").toObject();
    EXPECT_EQ(list.value("open").toArray(), QJsonArray({"proj"}));
    EXPECT_EQ(list.value("saved").toObject().value("proj"), "window");

    EXPECT_EQ(test::post(d.page(), "{action: 'close', key: 'proj'}").value("value").toObject(), QJsonObject({{"ok", true}}));
    EXPECT_TRUE(test::waitUntil([&] { return screen.isNull(); }, 5s));
    EXPECT_TRUE(d.window.screens()->open().isEmpty());
}
