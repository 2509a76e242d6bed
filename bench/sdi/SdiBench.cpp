// SDI output measured end to end with an animated 1920x1080 web page copied to the virtual card at
// 1080p59.94 (bench/sdi/run.sh runs it on its own Xvfb), either from a window on the X display
// (X11 capture) or from the page drawn offscreen (the screens' path):
//   1. (X11 capture only) capture cost per picture beside a bare MIT-SHM read of the same window
//      (the floor), in turns;
//   2. the whole output: frames reaching the card and frames the page drew per second, CPU of the
//      output's frame thread (capture, hand-over, the card copy), of the offscreen read-backs on
//      the main thread, and of the process and the X server beside the same page drawing without a
//      copy, and the delay from the page drawing a frame (its number painted in the page) to that
//      frame at the card.
#include "decklink/sim/SimDriver.h"
#include "platform/SerialQueue.h"
#include "platform/WindowCapture.h"
#include "screens/PageFrameSource.h"
#include "sdi/SDIOutput.h"
#include "sdi/WindowFrameSource.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QRasterWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Every frame: a moving block, and the frame number as 16 black or white blocks along the top edge
// (then one white and one black block that mark a readable number); the "full" page also paints
// a new background all over. The time each number was drawn is kept by the page.
const char* kPage = R"(<!doctype html><html><body style="margin:0;overflow:hidden;background:#000">
<canvas id="c" width="1920" height="1080" style="display:block"></canvas><script>
const g = document.getElementById('c').getContext('2d');
const full = location.hash !== '#light';
window.qxFrames = 0; window.qxDrawn = {};
g.fillStyle = '#345'; g.fillRect(0, 0, 1920, 1080);
function draw() {
  const n = (++window.qxFrames) & 0xffff;
  if (full) { g.fillStyle = 'hsl(' + ((n * 3) % 360) + ',60%,40%)'; g.fillRect(0, 0, 1920, 1080); }
  else { g.fillStyle = '#345'; g.fillRect(0, 400, 1920, 200); }
  g.fillStyle = '#fff'; g.fillRect((n * 8) % 1720, 400, 200, 200);
  for (let i = 0; i < 16; i++) { g.fillStyle = (n >> i) & 1 ? '#fff' : '#000'; g.fillRect(i * 64, 0, 64, 32); }
  g.fillStyle = '#fff'; g.fillRect(16 * 64, 0, 64, 32); g.fillStyle = '#000'; g.fillRect(17 * 64, 0, 64, 32);
  window.qxDrawn[n] = performance.timeOrigin + performance.now();
  requestAnimationFrame(draw);
}
requestAnimationFrame(draw);
</script></body></html>)";

double epochMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The frame number painted in the page, or -1 when the marks are not there.
int frameNumber(const std::uint8_t* bgra, std::size_t stride) {
    auto bright = [&](int block) { return bgra[16 * stride + std::size_t(block * 64 + 32) * 4 + 1] > 128; };
    if (!bright(16) || bright(17))
        return -1;
    int n = 0;
    for (int i = 0; i < 16; ++i)
        n |= int(bright(i)) << i;
    return n;
}

void spin(std::chrono::milliseconds d) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < d.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

QVariant evaluate(QWebEnginePage* page, const QString& js) {
    QVariant result;
    bool done = false;
    page->runJavaScript(js, [&](const QVariant& v) {
        result = v;
        done = true;
    });
    QElapsedTimer t;
    t.start();
    while (!done && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return result;
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

// CPU seconds of this process's threads with the given name.
double threadCpu(const char* name) {
    double total = 0;
    const long tick = sysconf(_SC_CLK_TCK);
    for (const QString& tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray s = stat.readAll();
        const QList<QByteArray> f = s.mid(s.lastIndexOf(')') + 2).split(' ');
        total += double(f.value(11).toLongLong() + f.value(12).toLongLong()) / double(tick);
    }
    return total;
}

// Frame numbers as they were first seen, with the time.
struct Sightings {
    std::mutex m;
    std::map<int, double> first;
    void saw(int n, double at) {
        if (n < 0)
            return;
        std::lock_guard lock(m);
        first.emplace(n, at);
    }
    // Delays from the page's drawing of each frame (median, 99th percentile) in milliseconds.
    std::pair<double, double> delays(const QJsonObject& drawn) {
        std::vector<double> d;
        std::lock_guard lock(m);
        for (const auto& [n, at] : first)
            if (const QJsonValue when = drawn.value(QString::number(n)); when.isDouble())
                d.push_back(at - when.toDouble());
        return {median(d), percentile(d, 0.99)};
    }
};

double threadCpuNow() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Measured {
    double msPerPicture = 0; // wall time of the capture's own work
    double cpuMsPerPicture = 0;
    double perSecond = 0;
};

// A bare MIT-SHM reader of a window's off-screen pixels, on a connection of its own: what both
// references below read with.
struct BareReader {
    explicit BareReader(std::uint32_t window) : c(xcb_connect(nullptr, nullptr)) {
        xcb_composite_redirect_window(c, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        pixmap = xcb_generate_id(c);
        xcb_composite_name_window_pixmap(c, window, pixmap);
        auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
        w = g ? g->width : 0;
        h = g ? g->height : 0;
        std::free(g);
        const int id = shmget(IPC_PRIVATE, std::size_t(w) * std::size_t(h) * 4, IPC_CREAT | 0600);
        mem = shmat(id, nullptr, 0);
        seg = xcb_generate_id(c);
        std::free(xcb_request_check(c, xcb_shm_attach_checked(c, seg, std::uint32_t(id), 0)));
        shmctl(id, IPC_RMID, nullptr);
    }
    ~BareReader() {
        xcb_shm_detach(c, seg);
        shmdt(mem);
        xcb_free_pixmap(c, pixmap);
        xcb_disconnect(c);
    }
    BareReader(const BareReader&) = delete;
    BareReader& operator=(const BareReader&) = delete;

    // One read of the whole window into `mem`; false when the server refused it.
    bool read() {
        auto* r = xcb_shm_get_image_reply(
            c, xcb_shm_get_image(c, pixmap, 0, 0, std::uint16_t(w), std::uint16_t(h), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg, 0),
            nullptr);
        std::free(r);
        return r != nullptr;
    }

    xcb_connection_t* c;
    xcb_pixmap_t pixmap = 0;
    int w = 0, h = 0;
    void* mem = nullptr;
    xcb_shm_seg_t seg = 0;
};

// The floor: one MIT-SHM read of the window's off-screen pixels after another, nothing else, on a
// connection and thread of its own. Each read's frame number is noted, so the first sighting of a
// frame says when the page's frame reached the window.
Measured bareReads(std::uint32_t window, int count, Sightings& seen) {
    BareReader reader(window);
    const auto start = Clock::now();
    const double cpu0 = threadCpuNow();
    std::chrono::duration<double, std::milli> reading{};
    int done = 0;
    for (int i = 0; i < count; ++i) {
        const auto t = Clock::now();
        const bool ok = reader.read();
        reading += Clock::now() - t;
        done += ok;
        if (ok && reader.w >= 1920)
            seen.saw(frameNumber(static_cast<const std::uint8_t*>(reader.mem), std::size_t(reader.w) * 4), epochMs());
    }
    Measured m;
    m.msPerPicture = reading.count() / std::max(1, done);
    m.cpuMsPerPicture = 1000 * (threadCpuNow() - cpu0) / std::max(1, done);
    m.perSecond = done / std::chrono::duration<double>(Clock::now() - start).count();
    return m;
}

// The same bare read, but only right after the window changed (a Damage event), as a capture that
// sends changed frames must read: the read then meets the display still busy with the page's frame.
Measured bareReadsOnDamage(std::uint32_t window, std::chrono::seconds length) {
    BareReader reader(window);
    xcb_connection_t* c = reader.c;
    std::free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    const std::uint8_t damageEvent = xcb_get_extension_data(c, &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY;
    const xcb_damage_damage_t damage = xcb_generate_id(c);
    xcb_damage_create(c, damage, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    xcb_flush(c);
    const auto start = Clock::now();
    std::chrono::duration<double, std::milli> reading{};
    int done = 0;
    while (Clock::now() - start < length) {
        xcb_generic_event_t* e = xcb_wait_for_event(c);
        if (!e)
            break;
        const bool damaged = (e->response_type & 0x7f) == damageEvent;
        std::free(e);
        if (!damaged)
            continue;
        const auto t = Clock::now();
        xcb_damage_subtract(c, damage, XCB_NONE, XCB_NONE);
        done += reader.read();
        reading += Clock::now() - t;
    }
    Measured m;
    m.msPerPicture = reading.count() / std::max(1, done);
    m.perSecond = done / std::chrono::duration<double>(Clock::now() - start).count();
    xcb_damage_destroy(c, damage);
    return m;
}

// WindowCapture as the SDI output runs it, for a few seconds, with a receiver that only reads the
// frame number. Its own work per picture, and pictures per second.
Measured captureRun(std::uint32_t window, std::chrono::seconds length, Sightings& seen) {
    qx::SerialQueue queue(QStringLiteral("qx.bench.capture"));
    std::unique_ptr<qx::platform::WindowCapture> capture;
    qx::platform::WindowCapture::Stats stats;
    double cpu0 = 0, cpu1 = 0;
    queue.sync([&] {
        cpu0 = threadCpuNow();
        capture = qx::platform::WindowCapture::open();
        QString error;
        if (capture)
            capture->start(
                window, 60,
                [&seen](const qx::platform::WindowCapture::Frame& f) {
                    if (f.width >= 1920)
                        seen.saw(frameNumber(f.pixels, f.bytesPerRow), epochMs());
                },
                [](const QString&) {}, &error);
    });
    std::this_thread::sleep_for(length);
    queue.sync([&] {
        if (capture)
            stats = capture->stats();
        capture.reset();
        cpu1 = threadCpuNow();
    });
    Measured m;
    const double frames = std::max<double>(1, double(stats.frames));
    m.msPerPicture = std::chrono::duration<double, std::milli>(stats.captureTime).count() / frames;
    m.cpuMsPerPicture = 1000 * (cpu1 - cpu0) / frames;
    m.perSecond = double(stats.frames) / double(length.count());
    return m;
}

// Around the card's sink: reads the number of each frame on its way to the card.
class StampSink : public qx::SDISink {
public:
    struct Seen {
        int number;
        double atSend;  // entering the sink: the copy into the card frame, then DisplayVideoFrameSync
        double shown;   // DisplayVideoFrameSync has returned
    };
    explicit StampSink(std::shared_ptr<qx::SDISink> inner) : inner_(std::move(inner)) {}
    QString name() const override { return inner_->name(); }
    std::int32_t width() const override { return inner_->width(); }
    std::int32_t height() const override { return inner_->height(); }
    std::uint64_t framesSent() const override { return inner_->framesSent(); }
    std::optional<QString> lastError() const override { return inner_->lastError(); }
    void stop() override { inner_->stop(); }
    void send(const qx::QXPixelBuffer& f) override {
        const double at = epochMs();
        const int n = f.width >= 1920 && f.height >= 32 ? frameNumber(f.base, f.bytesPerRow) : -1;
        inner_->send(f);
        const double shown = epochMs();
        std::lock_guard lock(m);
        if (recording)
            seen.push_back({n, at, shown});
    }
    std::mutex m;
    bool recording = false;
    std::vector<Seen> seen;

private:
    std::shared_ptr<qx::SDISink> inner_;
};

// What is copied: a frameless 1920x1080 window that draws about 60 frames a second, numbering
// each one, and knows when it drew which.
class Page {
public:
    virtual ~Page() = default;
    virtual QWindow* window() = 0;
    virtual double frames() = 0;     // drawn so far
    virtual QJsonObject drawn() = 0; // frame number -> epoch milliseconds
};

class WebPage final : public Page {
public:
    // Offscreen: shown to Qt and the engine, on no display, as a screen copied to SDI stands.
    WebPage(bool light, bool offscreen) {
        view_.setWindowFlag(Qt::FramelessWindowHint);
        view_.setAttribute(Qt::WA_DontShowOnScreen, offscreen);
        view_.setGeometry(0, 0, 1920, 1080);
        QObject::connect(&view_, &QWebEngineView::loadFinished, [this](bool ok) { loaded_ = ok; });
        view_.setHtml(QString::fromUtf8(kPage),
                      QUrl(light ? QStringLiteral("about:blank#light") : QStringLiteral("about:blank")));
        view_.show();
        QElapsedTimer wait;
        wait.start();
        while (!loaded_ && wait.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    bool loaded() const { return loaded_; }
    QWebEngineView* view() { return &view_; }
    QWindow* window() override { return view_.windowHandle(); }
    double frames() override { return evaluate(view_.page(), QStringLiteral("window.qxFrames")).toDouble(); }
    QJsonObject drawn() override {
        return QJsonDocument::fromJson(
                   evaluate(view_.page(), QStringLiteral("JSON.stringify(window.qxDrawn)")).toString().toUtf8())
            .object();
    }

private:
    QWebEngineView view_;
    bool loaded_ = false;
};

// The same drawing by Qt itself, without the web engine: shows the copy's own reach.
class NativePage final : public QRasterWindow, public Page {
public:
    NativePage() {
        setFlag(Qt::FramelessWindowHint);
        setGeometry(0, 0, 1920, 1080);
        tick_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick_, &QTimer::timeout, this, [this] { update(); });
        tick_.start(16);
        show();
    }
    QWindow* window() override { return this; }
    double frames() override { return frames_; }
    QJsonObject drawn() override { return drawn_; }

protected:
    void paintEvent(QPaintEvent*) override {
        const int n = ++frames_ & 0xffff;
        QPainter p(this);
        p.fillRect(QRect(0, 0, width(), height()), QColor::fromHsl((n * 3) % 360, 153, 102));
        p.fillRect((n * 8) % 1720, 400, 200, 200, Qt::white);
        for (int i = 0; i < 16; ++i)
            p.fillRect(i * 64, 0, 64, 32, (n >> i) & 1 ? Qt::white : Qt::black);
        p.fillRect(16 * 64, 0, 64, 32, Qt::white);
        p.fillRect(17 * 64, 0, 64, 32, Qt::black);
        drawn_.insert(QString::number(n), epochMs());
    }

private:
    QTimer tick_;
    int frames_ = 0;
    QJsonObject drawn_;
};

// CPU seconds of the X server serving this display (Xvfb started by xvfb-run), or 0 when not found.
double xServerCpu() {
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        return 0;
    const long tick = sysconf(_SC_CLK_TCK);
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmd.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> args = cmd.readAll().split('\0');
        if (args.isEmpty() || !args.first().endsWith("Xvfb") || !args.contains(display))
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray st = stat.readAll();
        const QList<QByteArray> f = st.mid(st.lastIndexOf(')') + 2).split(' ');
        return double(f.value(11).toLongLong() + f.value(12).toLongLong()) / double(tick);
    }
    return 0;
}

double processCpu() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// CPU of this process (with the web engine's processes not counted: they draw the page either
// way) and of the X server over `length`, in % of one core.
std::pair<double, double> cpuOver(std::chrono::seconds length) {
    const double p0 = processCpu(), x0 = xServerCpu();
    const auto t0 = Clock::now();
    spin(std::chrono::duration_cast<std::chrono::milliseconds>(length));
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    return {100 * (processCpu() - p0) / elapsed, 100 * (xServerCpu() - x0) / elapsed};
}

// The page's own draw-to-pixels offscreen, with no copy: from the page drawing a frame to the
// engine's widget having rendered it (its window's afterRendering, the moment the offscreen copy
// reacts to). Each render is read at the next turn of the event loop, as the copy reads it, for its
// frame number; a render that another render follows before that read is not counted, since the
// read then shows the later one.
std::pair<double, double> renderDelay(QWebEngineView* view, Page& page, std::chrono::seconds length, int* rendersOut) {
    auto* widget = qobject_cast<QQuickWidget*>(view->focusProxy());
    if (!widget)
        widget = view->findChild<QQuickWidget*>();
    if (!widget || !widget->quickWindow())
        return {0, 0};
    Sightings seen;
    QImage picture(widget->size() * widget->devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(widget->devicePixelRatioF());
    bool reading = false;
    int renders = 0;
    const QMetaObject::Connection c = QObject::connect(
        widget->quickWindow(), &QQuickWindow::afterRendering, widget,
        [&] {
            if (reading)
                return;
            const int render = ++renders;
            const double at = epochMs();
            QTimer::singleShot(0, widget, [&, render, at] {
                if (renders != render)
                    return;
                reading = true;
                widget->render(&picture);
                reading = false;
                seen.saw(frameNumber(picture.constBits(), std::size_t(picture.bytesPerLine())), at);
            });
        },
        Qt::DirectConnection);
    spin(std::chrono::duration_cast<std::chrono::milliseconds>(length));
    QObject::disconnect(c);
    spin(100ms); // a read still due
    *rendersOut = renders;
    return seen.delays(page.drawn());
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(3, atoi(argv[1])) : 10;
    // "full": the web page paints all of its 1920x1080 pixels every frame, in a window on the X
    // display, copied by X11 capture; "offscreen": the same page drawn on no display, copied from
    // the engine's widget; "light": as "full", a band of it; "native": a Qt window paints what
    // "full" paints, without the web engine, copied by X11 capture.
    const QByteArray kind = argc > 2 ? QByteArray(argv[2]) : QByteArray("full");
    const bool offscreen = kind == "offscreen";

    QTemporaryDir dir;
    const QString cards = dir.filePath(QStringLiteral("cards.json"));
    QFile f(cards);
    f.open(QIODevice::WriteOnly);
    // The virtual card keeps no copy of each frame for tests: a card would not spend that time.
    f.write(R"({"cards": [{"name": "Bench Out", "model": "virtual", "output": {"keepLastFrame": false}}]})");
    f.close();
    qputenv("QX_DECKLINK_SIM", QFile::encodeName(cards));

    std::unique_ptr<Page> page;
    WebPage* web = nullptr;
    if (kind == "native") {
        page = std::make_unique<NativePage>();
    } else {
        auto made = std::make_unique<WebPage>(kind == "light", offscreen);
        if (!made->loaded()) {
            std::fprintf(stderr, "the page did not load\n");
            return 1;
        }
        web = made.get();
        page = std::move(made);
    }
    spin(2000ms); // warm up
    std::printf("page: %s\n", kind == "native"      ? "a Qt window drawing every pixel each frame (no web engine), X11 capture"
                               : kind == "light"   ? "web, a band redrawn each frame, X11 capture"
                               : offscreen         ? "web, every pixel redrawn each frame, offscreen, read from the engine's widget"
                                                   : "web, every pixel redrawn each frame, X11 capture");

    if (!offscreen) {
        const auto window = std::uint32_t(page->window()->winId());
        // 1. Capture beside the floor, in turns, while the page keeps drawing (the main thread runs
        // the page; each reader has a thread and a display connection of its own).
        std::printf("capture of the 1920x1080 page window: the floor (bare MIT-SHM reads back to back) and our capture\n");
        auto runWhileDrawing = [](auto fn) {
            std::atomic<bool> done{false};
            std::thread t([&] {
                fn();
                done = true;
            });
            while (!done)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            t.join();
        };
        for (int round = 0; round < 3; ++round) {
            Sightings floorSeen, oursSeen;
            Measured floor, onDamage, ours;
            runWhileDrawing([&] { floor = bareReads(window, 1500, floorSeen); });
            runWhileDrawing([&] { onDamage = bareReadsOnDamage(window, 5s); });
            runWhileDrawing([&] { ours = captureRun(window, 5s, oursSeen); });
            const QJsonObject drawn = page->drawn();
            const auto floorDelay = floorSeen.delays(drawn);
            const auto oursDelay = oursSeen.delays(drawn);
            std::printf("  round %d: floor %.3f ms/read (%.3f ms CPU), page->window median %.1f p99 %.1f ms | capture "
                        "%.3f ms/picture (%.3f ms CPU, %.2fx the floor), %.1f pictures/s, page->picture median %.1f p99 %.1f ms\n",
                        round + 1, floor.msPerPicture, floor.cpuMsPerPicture, floorDelay.first, floorDelay.second,
                        ours.msPerPicture, ours.cpuMsPerPicture,
                        floor.msPerPicture > 0 ? ours.msPerPicture / floor.msPerPicture : 0, ours.perSecond,
                        oursDelay.first, oursDelay.second);
            std::printf("           bare read right after each change (Damage): %.3f ms/read, %.1f reads/s\n",
                        onDamage.msPerPicture, onDamage.perSecond);
        }
    }

    // 2. The whole output. First the page alone for the same time, for the CPU it costs without a
    // copy.
    const double aloneFrames0 = page->frames();
    const auto [alonePercent, aloneX] = cpuOver(std::chrono::seconds(seconds));
    const double aloneRate = (page->frames() - aloneFrames0) / double(seconds);
    std::pair<double, double> ownDelay{0, 0};
    int renders = 0;
    if (offscreen)
        ownDelay = renderDelay(web->view(), *page, std::chrono::seconds(seconds), &renders);

    // The card's sink, inside a sink that notes when each frame went in.
    StampSink* stamp = nullptr;
    auto stamped = [&](const qx::SDIDevice& device, const QString& key, const QString& mode) {
        qx::SinkOpening opened = qx::SDISinks::open(device, key, mode);
        if (opened.sink) {
            auto s = std::make_shared<StampSink>(std::move(opened.sink));
            stamp = s.get();
            opened.sink = std::move(s);
        }
        return opened;
    };
    std::unique_ptr<qx::SDIFrameSource> source;
    qx::PageFrameSource* pageSource = nullptr;
    if (offscreen) {
        auto made = std::make_unique<qx::PageFrameSource>(web->view());
        pageSource = made.get();
        source = std::move(made);
    } else {
        source = std::make_unique<qx::WindowFrameSource>(page->window());
    }
    qx::SDICopies running;
    running.put(QStringLiteral("bench"),
                std::make_unique<qx::SDIOutput>(QStringLiteral("bench"),
                                                *qx::SDIDevices::fromId(QStringLiteral("dl:Bench Out")),
                                                QStringLiteral("1080p5994"), stamped));
    qx::SDIOutput* output = running.get(QStringLiteral("bench"));
    output->start(source.get());
    QElapsedTimer wait;
    wait.start();
    while (!output->status().on && wait.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!stamp || !output->status().on) {
        std::fprintf(stderr, "the output did not start: %s\n",
                     qPrintable(output->status().error.value_or(QString())));
        return 1;
    }
    spin(1000ms);
    const double pageStart = page->frames();
    const double cpuStart = threadCpu("qx.sdi.frames");
    const double processStart = processCpu();
    const double xStart = xServerCpu();
    const qx::PageFrameSource::Stats grabsStart = pageSource ? pageSource->stats() : qx::PageFrameSource::Stats{};
    {
        std::lock_guard lock(stamp->m);
        stamp->recording = true;
    }
    const auto t0 = Clock::now();
    spin(std::chrono::seconds(seconds));
    {
        std::lock_guard lock(stamp->m);
        stamp->recording = false;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = threadCpu("qx.sdi.frames") - cpuStart;
    const double processUsed = processCpu() - processStart;
    const double xUsed = xServerCpu() - xStart;
    const qx::PageFrameSource::Stats grabsEnd = pageSource ? pageSource->stats() : qx::PageFrameSource::Stats{};
    const double pageFrames = page->frames() - pageStart;
    const QJsonObject drawn = page->drawn();

    std::vector<double> atSend, atShown;
    std::map<int, bool> counted;
    std::size_t unreadable = 0;
    std::vector<StampSink::Seen> seen;
    {
        std::lock_guard lock(stamp->m);
        seen = stamp->seen;
    }
    for (const StampSink::Seen& s : seen) {
        if (s.number < 0) {
            ++unreadable;
            continue;
        }
        const QJsonValue when = drawn.value(QString::number(s.number));
        if (!when.isDouble() || counted[s.number])
            continue;
        counted[s.number] = true;
        atSend.push_back(s.atSend - when.toDouble());
        atShown.push_back(s.shown - when.toDouble());
    }
    output->stop();
    running.remove(QStringLiteral("bench"));

    std::printf("whole output, %.1f s, 1080p59.94 virtual card (paced):\n", elapsed);
    std::printf("  frames to the card: %.1f/s (%zu, of them %zu with an unreadable number)\n", double(seen.size()) / elapsed,
                seen.size(), unreadable);
    std::printf("  frames the page drew: %.1f/s (without a copy, just before: %.1f/s)\n", pageFrames / elapsed, aloneRate);
    std::printf("  frame thread (capture or hand-over, card copy) CPU: %.1f %% of one core\n", 100 * cpu / elapsed);
    if (pageSource) {
        const auto grabs = grabsEnd.grabs - grabsStart.grabs;
        const double grabMs = std::chrono::duration<double, std::milli>(grabsEnd.grabTime - grabsStart.grabTime).count();
        std::printf("  read-backs on the main thread: %.1f/s, %.2f ms each (wall), %.1f %% of one core\n",
                    double(grabs) / elapsed, grabs ? grabMs / double(grabs) : 0.0, grabMs / 10 / elapsed);
    }
    std::printf("  this process: %.1f %% with the copy, %.1f %% the page alone (difference %.1f); X server: %.1f %% with, "
                "%.1f %% alone (difference %.1f)\n",
                100 * processUsed / elapsed, alonePercent, 100 * processUsed / elapsed - alonePercent,
                100 * xUsed / elapsed, aloneX, 100 * xUsed / elapsed - aloneX);
    if (offscreen)
        std::printf("  the page alone, offscreen: delay page drew -> the engine's widget rendered it: median %.1f ms, "
                    "p99 %.1f ms (%.1f renders/s)\n",
                    ownDelay.first, ownDelay.second, double(renders) / double(seconds));
    std::printf("  delay page drew -> frame enters the sink: median %.1f ms, p99 %.1f ms (%zu distinct frames)\n",
                median(atSend), percentile(atSend, 0.99), atSend.size());
    std::printf("  delay page drew -> DisplayVideoFrameSync returned: median %.1f ms, p99 %.1f ms\n", median(atShown),
                percentile(atShown, 0.99));
    return 0;
}
