// Screens benchmarks, one mode per run (bench/screens/run.sh runs them all, each mode in a fresh
// process, with the load average beside them):
//
//   roundtrip          the bridge's "list" with 20 saved keys, page script to reply, 1,000 messages,
//                      beside an empty QWebChannel call from the same kind of page (the floor)
//   show-app <base>    the dashboard shown the way the application shows it (WebDashboardHost),
//                      from the command to the page's load finished; then one screen opened and the
//                      memory of this process and its web-engine processes
//   show-minimal <base> a bare QWebEngineView of the same page, from its creation to load finished,
//                      and the same memory figures (the floor)
//   unplug             (on a 5760x1080 X screen of its own) a screen full screen on the right of
//                      three monitors; from "xrandr --delmonitor" to the window standing on its
//                      fallback display, beside the moment Qt reports the screen gone
#include "app/WebDashboardHost.h"
#include "dashboard/DashboardWindow.h"
#include "platform/UserDefaults.h"
#include "screens/OutputScreens.h"
#include "screens/OutputWindow.h"
#include "screens/core/Displays.h"
#include "screens/core/ScreenSettings.h"
#include "screens/core/ScreensBridge.h"
#include "sdi/SDIDevice.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScreen>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

using namespace qx;

namespace {

// Polls `done` between short slices of the Qt event loop, so page callbacks, sockets and timers
// keep moving on this thread while the caller waits. `done` is tested before the deadline, so a
// condition already true returns at once, and false means `ms` has passed. `done` may itself call
// waitFor, as runAsync's does.
bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Makes the asynchronous runJavaScript look like a plain call by pumping events until its callback
// has run. The value comes back through QVariant::toString, which turns a JavaScript object into
// an empty string, so scripts passed here end in a string or a plain `1`.
QString run(QWebEnginePage* page, const QString& script) {
    QString result;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant& v) {
        result = v.toString();
        done = true;
    });
    waitFor([&] { return done; }, 60000);
    return result;
}

// Runs an async page script that ends by setting window.__bench; returns that value.
QString runAsync(QWebEnginePage* page, const QString& script) {
    // runJavaScript does not wait for a promise, so the async result is parked in `window.__bench`
    // as JSON text and the script itself ends in `1`. Clearing the variable first keeps a previous
    // run's value from being taken for this one's.
    run(page, QStringLiteral("window.__bench = null; (async function () { window.__bench = JSON.stringify(await (%1)()); })(); 1").arg(script));
    QString out;
    // String(null) is "null", so the poll ends at the first other text. After 120 seconds without
    // a result the caller gets "null".
    waitFor([&] { return (out = run(page, "String(window.__bench)")) != "null"; }, 120000);
    return out;
}

// A blank page for any path, over HTTP on 127.0.0.1.
class BlankServer : public QTcpServer {
public:
    BlankServer() {
        // Port 0 lets the system pick a free port, which base() then reads back, so base() is only
        // meaningful after this call.
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting sockets, so the queue is
            // drained.
            while (QTcpSocket* s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [s] {
                    // The blank line that ends the HTTP headers triggers the answer; the path and
                    // method are not looked at.
                    if (!s->readAll().contains("\r\n\r\n"))
                        return;
                    const QByteArray body = "<!doctype html><title>bench</title><p>bench</p>";
                    // The socket stays open after the reply, so Content-Length is what tells the
                    // browser where the body ends.
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                             QByteArray::number(body.size()) + "\r\n\r\n" + body);
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QUrl base() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(serverPort())); }
};

// The floor: a page with a web channel whose one object answers at once.
class Ping : public QObject {
    Q_OBJECT
public:
    // Takes the same argument as the real "list" message and ignores it, so the floor carries the
    // request's payload but does no work for the reply. Q_INVOKABLE is what lets the channel offer
    // the method to the page.
    Q_INVOKABLE QJsonObject ping(const QJsonValue&) { return {}; }
};

// Each send is awaited before the next starts, so a sample is one whole round trip and never a
// queue of them. Of 1,050 calls 1,000 are kept; after sorting, the median is element 500 and p99
// element 990. The comparator is needed because JavaScript sorts numbers as text by default.
const char* timing = R"JS(async function (send) {
  var times = [];
  for (var i = 0; i < 1050; ++i) {
    var t = performance.now();
    await send();
    if (i >= 50) times.push(performance.now() - t);   // the first 50 warm up
  }
  times.sort(function (a, b) { return a - b; });
  return {median: times[Math.floor(times.length / 2)], p99: times[Math.floor(times.length * 0.99)], n: times.length};
})JS";

int roundtrip() {
    // The keys are saved before the dashboard exists, so every "list" below asks about keys that
    // have been stored.
    for (int i = 0; i < 20; ++i)
        ScreenSettings::store(QStringLiteral("key%1").arg(i), QStringLiteral("window"), QStringLiteral("1080p50"),
                              SDIModes::offered());
    BlankServer server;
    DashboardWindow dashboard(server.base());
    QWebEnginePage* ours = dashboard.webView()->page();

    QWebEngineView floorView;
    Ping pingObject;
    auto* channel = new QWebChannel(floorView.page());
    channel->registerObject(QStringLiteral("ping"), &pingObject);
    // The transport object `qt.webChannelTransport` appears only in the script world named here,
    // so it must be the same world the injected script runs in.
    floorView.page()->setWebChannel(channel, QWebEngineScript::MainWorld);
    QFile client(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    client.open(QIODevice::ReadOnly);
    QWebEngineScript script;
    // Injecting at document creation, and before load() below, puts `window.__ping` in place
    // before the page's own content is parsed.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    // The client library is wrapped in a function to keep its names off the page's globals, and
    // the newline ends a possible trailing line comment. `__ping` is a promise that resolves once
    // the channel's handshake has delivered the object, so a call made early simply waits.
    script.setSourceCode(QStringLiteral("(function () {") + QString::fromUtf8(client.readAll()) +
                         QStringLiteral("\nwindow.__ping = new Promise(function (r) { new QWebChannel(qt.webChannelTransport,"
                                        " function (c) { r(c.objects.ping); }); }); })();"));
    floorView.page()->scripts().insert(script);
    floorView.load(server.base());

    // A page that has not started loading also reports that it is not loading, so the URLs are
    // checked as well.
    if (!waitFor([&] { return ours->url().path() == "/dashboard" && !ours->isLoading() && !floorView.page()->isLoading() &&
                              floorView.url().isValid(); },
                 60000)) {
        fprintf(stderr, "pages did not load\n");
        return 1;
    }
    QStringList keys;
    for (int i = 0; i < 20; ++i)
        keys << QStringLiteral("'key%1'").arg(i);
    const QString list = QStringLiteral("{action: 'list', keys: [%1]}").arg(keys.join(','));
    const QString oursSend = QStringLiteral("function () { return window.webkit.messageHandlers.qxScreens.postMessage(%1); }").arg(list);
    // The generated JavaScript proxy returns its result through a callback given as the last
    // argument; wrapping that in a promise lets the timing script await it just like the bridge's
    // call.
    const QString floorSend = QStringLiteral(
        "function () { return window.__ping.then(function (p) { return new Promise(function (r) { p.ping(%1, r); }); }); }").arg(list);
    // The message table alone, without the page and the channel.
    {
        QJsonObject body{{"action", "list"}};
        QJsonArray keyList;
        for (int i = 0; i < 20; ++i)
            keyList.append(QStringLiteral("key%1").arg(i));
        body.insert("keys", keyList);
        QList<double> times;
        for (int i = 0; i < 1050; ++i) {
            QElapsedTimer one;
            one.start();
            // Calls the bridge's handler directly with the same 20 keys, which gives the share of
            // the round trip spent in C++. An error reply ends the run, so failed calls are not
            // timed as if they were answers.
            const auto reply = dashboard.bridge().handle(body);
            if (i >= 50)
                times << one.nsecsElapsed() / 1e6;
            if (!reply.error.isEmpty())
                return 1;
        }
        std::sort(times.begin(), times.end());
        printf("the table alone (C++, no page): median %.3f ms, p99 %.3f ms\n", times[times.size() / 2],
               times[int(times.size() * 0.99)]);
    }
    // Alternating, two rounds each.
    for (int round = 1; round <= 2; ++round) {
        // Floor and bridge take turns within each round, so a slow change in the machine's load
        // touches both figures.
        printf("round %d floor (empty QWebChannel call): %s\n", round,
               qPrintable(runAsync(floorView.page(), QStringLiteral("function () { return (%1)(%2); }").arg(timing, floorSend))));
        printf("round %d bridge \"list\", 20 keys:         %s\n", round,
               qPrintable(runAsync(ours, QStringLiteral("function () { return (%1)(%2); }").arg(timing, oursSend))));
        fflush(stdout);
    }
    return 0;
}

// Proportional and resident set sizes (kB) of a process and all its descendants.
struct Memory {
    // PSS divides each shared page among the processes that map it, so the sum over the tree
    // counts it once. RSS counts it in full for each process, so its sum comes out higher when
    // libraries are shared.
    long pss = 0, rss = 0;
    int processes = 0;
    QStringList each; // "name pss" per process, in MB
};

// Adds one process to `m`, then recurses into its children. A process whose rollup can't be opened
// adds no figures, but its children are still looked for.
void addProcessTree(long pid, Memory& m) {
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (rollup.open(QIODevice::ReadOnly)) {
        long pss = 0;
        for (const QByteArray& line : rollup.readAll().split('\n')) {
            // The colon matters: the file also has lines such as "Pss_Anon:", which are parts of
            // the total. From "Pss:   2048 kB" the code keeps 2048.
            if (line.startsWith("Pss:"))
                pss += line.mid(4).trimmed().split(' ').first().toLong();
            else if (line.startsWith("Rss:"))
                m.rss += line.mid(4).trimmed().split(' ').first().toLong();
        }
        m.pss += pss;
        QFile type(QStringLiteral("/proc/%1/cmdline").arg(pid));
        type.open(QIODevice::ReadOnly);
        const QByteArray cmd = type.readAll();
        // Chromium's helper processes carry a `--type=` argument, and arguments in cmdline are
        // separated by NUL bytes, so "--type=renderer" gives "renderer". A process without one is
        // listed as "main".
        const qsizetype at = cmd.indexOf("--type=");
        const QString name = at < 0 ? QStringLiteral("main") : QString::fromLatin1(cmd.mid(at + 7).split('\0').first());
        m.each << QStringLiteral("%1 %2").arg(name).arg(pss / 1024.0, 0, 'f', 1);
        ++m.processes;
    }
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    // The kernel lists a child under the thread that created it, so every thread's `children` file
    // has to be read, not just the main thread's.
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(tasks.filePath(task) + QStringLiteral("/children"));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& child : children.readAll().split(' ')) {
            // The list ends with a space, which leaves an empty piece after the split.
            if (!child.trimmed().isEmpty())
                addProcessTree(child.trimmed().toLong(), m);
        }
    }
}

void printMemory(const char* what) {
    QElapsedTimer settle;
    settle.start();
    // A three-second pause that keeps events running, so the pages can go on settling before
    // memory is read; the 4,000 ms limit is not what ends it.
    waitFor([&] { return settle.elapsed() > 3000; }, 4000);
    Memory m;
    addProcessTree(QCoreApplication::applicationPid(), m);
    printf("%s memory: PSS %.1f MB, RSS %.1f MB over %d processes (PSS: %s)\n", what, m.pss / 1024.0, m.rss / 1024.0,
           m.processes, qPrintable(m.each.join(QStringLiteral(", "))));
}

int showApp(const QUrl& base) {
    // showDashboard() takes no address, so the base goes in through the user defaults and has to
    // be stored before the host is used.
    UserDefaults::setValue(QStringLiteral("dashboardBase"), base.toString());
    WebDashboardHost host([] {});
    QElapsedTimer t;
    t.start();
    host.showDashboard();
    const double shown = t.nsecsElapsed() / 1e6;
    QWebEnginePage* page = host.dashboard()->webView()->page();
    bool finished = false;
    // The success flag is ignored: a failed load ends the wait too.
    QObject::connect(page, &QWebEnginePage::loadFinished, [&](bool) { finished = true; });
    waitFor([&] { return finished; }, 60000);
    printf("app: command to load finished: %.1f ms (window made and shown after %.1f ms)\n", t.nsecsElapsed() / 1e6, shown);
    // The trailing `1` keeps the window object that window.open returns from being the script's
    // result.
    run(page, "window.open('/screens-out?o=bench'); 1");
    const OutputScreens& screens = *host.dashboard()->screens();
    // The null test must come first, since the key has no window until the request is handled. The
    // path test rules out a new page that is idle only because its load has not begun.
    waitFor([&] { return screens.open().value("bench") && !screens.open().value("bench")->page()->isLoading() &&
                         screens.open().value("bench")->page()->url().path() == "/screens-out"; },
            60000);
    printMemory("app (dashboard + one screen)");
    return 0;
}

int showMinimal(const QUrl& base) {
    QElapsedTimer t;
    // The clock starts before the view is built, so whatever the first view in the process sets up
    // is part of the figure.
    t.start();
    QWebEngineView view;
    const double made = t.nsecsElapsed() / 1e6;
    bool finished = false;
    QObject::connect(view.page(), &QWebEnginePage::loadFinished, [&](bool) { finished = true; });
    view.load(QUrl(base.toString() + QStringLiteral("/dashboard")));
    view.resize(1440, 900);
    view.show();
    waitFor([&] { return finished; }, 60000);
    printf("minimal: view created to load finished: %.1f ms (view made after %.1f ms)\n", t.nsecsElapsed() / 1e6, made);
    printMemory("minimal (one view)");
    return 0;
}

// Blocks until xrandr exits, without running this program's events. QProcess::execute returns a
// negative number when the program can't start or crashes, so comparing with 0 catches that as
// well.
int xrandr(const QStringList& args) { return QProcess::execute(QStringLiteral("xrandr"), args); }

// Asks the X server where the window is, not Qt, whose own record may differ from what the server
// has done. The position is relative to the parent window, so it equals the screen position only
// while no window manager has reparented the window. A failed request gives a null QRect, which
// matches neither target, so callers keep polling.
QRect xGeometry(QWindow* w) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11->connection();
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, xcb_drawable_t(w->winId())), nullptr);
    QRect r = g ? QRect(g->x, g->y, g->width, g->height) : QRect();
    free(g);
    return r;
}

int unplug() {
    // Each monitor is given as pixels/millimetres for width and height, then its offset. Offsets
    // 0, 1920 and 3840 place three 1920-wide monitors side by side across 5760 pixels. Only L is
    // tied to an output; M and R are purely logical, so R can be deleted and made again without
    // touching hardware.
    if (xrandr({"--setmonitor", "L", "1920/527x1080/296+0+0", "screen"}) != 0 ||
        xrandr({"--setmonitor", "M", "1920/527x1080/296+1920+0", "none"}) != 0 ||
        xrandr({"--setmonitor", "R", "1920/527x1080/296+3840+0", "none"}) != 0 ||
        !waitFor([] { return QGuiApplication::screens().size() == 3; }, 5000)) {
        fprintf(stderr, "needs an X screen of 5760x1080 of its own (see run.sh)\n");
        return 1;
    }
    BlankServer server;
    DashboardWindow dashboard(server.base());
    dashboard.show(server.base());
    dashboard.setGeometry(100, 100, 1000, 700);
    QScreen* right = nullptr;
    for (QScreen* s : QGuiApplication::screens())
        right = s->name() == "R" ? s : right;
    // The key's display is saved before the page opens the screen, so that the window goes to R
    // when it appears.
    ScreenSettings::store(QStringLiteral("proj"), Displays::id(right), std::nullopt, SDIModes::offered());
    QWebEnginePage* page = dashboard.webView()->page();
    waitFor([&] { return page->url().path() == "/dashboard" && !page->isLoading(); }, 60000);
    run(page, "window.open('/screens-out?o=proj'); 1");
    waitFor([&] { return dashboard.screens()->open().value("proj") != nullptr; }, 60000);
    OutputWindow* w = dashboard.screens()->open().value("proj");
    if (!w) {
        fprintf(stderr, "the screen did not open\n");
        return 1;
    }
    const QRect onRight(3840, 0, 1920, 1080), onMiddle(1920, 0, 1920, 1080);
    // The first run needs the window already standing on R, or the move to M would not be measured
    // from the right place.
    waitFor([&] { return xGeometry(w->windowHandle()) == onRight; }, 10000);

    QList<double> replaced, seen;
    qint64 removedAt = -1;
    QElapsedTimer t;
    QObject::connect(qApp, &QGuiApplication::screenRemoved, [&] { removedAt = t.nsecsElapsed(); });
    for (int i = 0; i < 20; ++i) {
        removedAt = -1;
        QProcess x;
        t.start();
        // Started without blocking, unlike the xrandr() helper, so that Qt's events are handled
        // while the command runs. The timer starts first, so both figures include launching
        // xrandr.
        x.start(QStringLiteral("xrandr"), {"--delmonitor", "R"});
        if (!waitFor([&] { return xGeometry(w->windowHandle()) == onMiddle; }, 10000)) {
            fprintf(stderr, "the screen never moved\n");
            return 1;
        }
        replaced << t.nsecsElapsed() / 1e6;
        // -1 marks a run in which Qt had not reported the removal by the time the window stood on
        // M.
        seen << (removedAt < 0 ? -1 : removedAt / 1e6);
        // The deletion must have ended before R is created again, so the two commands can't
        // overlap.
        x.waitForFinished();
        xrandr({"--setmonitor", "R", "1920/527x1080/296+3840+0", "none"});
        // Waits for the window to come back to R, so that each run starts from the same state.
        waitFor([&] { return xGeometry(w->windowHandle()) == onRight; }, 10000);
        // A condition that is never true makes this a plain 200 ms pause with events still
        // running.
        waitFor([] { return false; }, 200);
    }
    // Takes a copy, so sorting leaves the caller's list in run order. With 20 values it picks
    // index 10, the upper of the two middle ones.
    auto median = [](QList<double> v) { std::sort(v.begin(), v.end()); return v[v.size() / 2]; };
    auto most = [](QList<double> v) { return *std::max_element(v.begin(), v.end()); };
    printf("unplug to replaced: median %.1f ms, max %.1f ms (20 runs)\n", median(replaced), most(replaced));
    printf("unplug to Qt's screenRemoved: median %.1f ms, max %.1f ms\n", median(seen), most(seen));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Settings, profile and caches in a folder of this run, or in QX_BENCH_HOME when it is set, so
    // that runs after the first find the web profile's store already made (as every launch but
    // the very first does).
    QTemporaryDir temporary;
    const QString home = qEnvironmentVariableIsSet("QX_BENCH_HOME") ? qEnvironmentVariable("QX_BENCH_HOME") : temporary.path();
    // The XDG variables are set before the application object and any settings or web profile
    // exist, because a path read earlier would point into the user's own folders. `temporary` is
    // declared before `app`, so its folder is removed only after the application is gone.
    qputenv("XDG_CONFIG_HOME", (home + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home + "/data").toUtf8());
    qputenv("XDG_CACHE_HOME", (home + "/cache").toUtf8());
    // Qt WebEngine needs shared OpenGL contexts, and the attribute has to be set before the
    // QApplication is made.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvix"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorvix"));
    QApplication::setQuitOnLastWindowClosed(false);
    const QString mode = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
    const QUrl base = argc > 2 ? QUrl(QString::fromLatin1(argv[2])) : QUrl();
    // There is no exec(): each mode pumps events itself through waitFor and returns the exit code.
    // A failed run gives 1; an unknown or absent mode falls through to the usage text and 2.
    if (mode == "roundtrip")
        return roundtrip();
    if (mode == "show-app")
        return showApp(base);
    if (mode == "show-minimal")
        return showMinimal(base);
    if (mode == "unplug")
        return unplug();
    fprintf(stderr, "usage: qx_bench_screens roundtrip | show-app <base> | show-minimal <base> | unplug\n");
    return 2;
}

#include "ScreensBench.moc"
