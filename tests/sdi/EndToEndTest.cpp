// A web page of a known colour in an output window assigned to the virtual card's SDI output:
// drawn offscreen, copied live at the page's rate with nothing of it on the display, and back
// through the virtual SDI cable into the multiview stream, which ffmpeg decodes. And the whole way
// a crew takes: the dashboard's page opens the screen and assigns it to the card through its
// bridge, and the card shows the screen's page.
#include "LocalHttpServer.h"
#include "SimFixture.h"
#include "MvTestSupport.h"
#include "ColourWindow.h"
#include "PageScript.h"
#include "TestEnv.h"

#include "dashboard/DashboardWindow.h"

#include "decklink/sim/SimDriver.h"
#include "multiview/MultiviewCapture.h"
#include "multiview/MultiviewServer.h"
#include "screens/OutputScreens.h"
#include "screens/OutputWindow.h"
#include "sdi/SDIOutput.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <atomic>
#include <csignal>
#include <mutex>

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QGuiApplication>
#include <QWebEngineProfile>
#include <QWebEngineView>

using namespace std::chrono_literals;
using qx::SDIOutput;
using qx::test::closeTo;
using qx::test::waitUntil;
namespace sim = qx::decklink::sim;

namespace {

const char* kCards = R"({
  "cards": [
    {"name": "Monitor", "model": "Mini Monitor 4K", "output": {}},
    {"name": "Recorder", "model": "Mini Recorder 4K", "input": {"signal": {"mode": "1080p5994", "format": "yuv"}}}
  ],
  "cables": [{"from": "Monitor", "to": "Recorder"}]
})";

// One colour all over, and a small square that keeps moving, as a live page does.
const char* kPage = R"(<!doctype html><html><body style="margin:0;background:#c83c1e;overflow:hidden">
<div id="tick" style="position:absolute;left:0;top:0;width:24px;height:24px;background:#fff"></div>
<script>
let n = 0;
window.qxFrames = 0;
function step() {
  document.getElementById('tick').style.left = (n++ % 64) + 'px';
  window.qxFrames = n;
  requestAnimationFrame(step);
}
requestAnimationFrame(step);
</script></body></html>)";

const QColor kPageColour(0xc8, 0x3c, 0x1e);
const QColor kSecondColour(0x1e, 0x78, 0xc8);

struct CardFrame {
    std::int32_t width = 0, height = 0;
    QColor centre;
};

CardFrame cardFrame() {
    CardFrame f;
    const auto s = sim::outputSnapshot("Monitor");
    if (!s || s->height <= 0 || s->lastFrame.size() < std::size_t(s->rowBytes) * std::size_t(s->height))
        return f;
    f.width = s->width;
    f.height = s->height;
    f.centre = qx::test::bgraAt(s->lastFrame.data(), std::size_t(s->rowBytes), s->width / 2, s->height / 2);
    return f;
}

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        qx::test::useVirtualCards(kCards);
        profile_ = std::make_unique<QWebEngineProfile>();
        screens_ = std::make_unique<qx::OutputScreens>(nullptr, profile_.get());
        screens_->openScreen(QStringLiteral("proj"));
        window_ = screens_->open().value(QStringLiteral("proj"));
        ASSERT_NE(window_, nullptr);
        ASSERT_TRUE(qx::test::loadHtml(window_->page(), QString::fromUtf8(kPage)));
    }
    void TearDown() override {
        // Assigning "none" closes the window, which stops its copy and leaves the owner's maps.
        screens_->assign(QStringLiteral("proj"), QStringLiteral("none"), std::nullopt);
        EXPECT_TRUE(waitUntil([&] { return screens_->running().isEmpty(); }, 5s));
        screens_.reset(); // its windows' pages go before the profile
    }

    // The assignment the dashboard's page makes through the bridge.
    SDIOutput* assign(const QString& mode) {
        screens_->assign(QStringLiteral("proj"), QStringLiteral("dl:Monitor"), mode);
        return screens_->running().get(QStringLiteral("proj"));
    }

    double pageFrames() { return qx::test::runScript(window_->page(), QStringLiteral("window.qxFrames")).toDouble(); }

    void setPageColour(QColor c) {
        window_->page()->runJavaScript(QStringLiteral("document.body.style.background = '%1'").arg(c.name()));
    }

    std::unique_ptr<QWebEngineProfile> profile_;
    std::unique_ptr<qx::OutputScreens> screens_;
    qx::OutputWindow* window_ = nullptr; // deletes itself when closed
};

// The top-level windows of the X server that are mapped (no window manager runs: they are the
// root's children), or -1 when the server cannot be asked.
int mappedTopLevels() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return -1;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr),
                                                                       &std::free);
    if (!tree)
        return -1;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    int mapped = 0;
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> a(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr), &std::free);
        mapped += a && a->map_state != XCB_MAP_STATE_UNMAPPED;
    }
    return mapped;
}

// The last of ten frames of the cabled input's multiview stream, as ffmpeg decodes it.
QImage throughTheCable(quint16 port) {
    const QString out = qx::test::makeTempDir(QStringLiteral("ffmpeg")) + QStringLiteral("/frame.png");
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-nostdin", "-v", "error", "-f", "mpjpeg", "-i",
                  QStringLiteral("http://127.0.0.1:%1/mv.mjpg?device=Recorder&w=640&h=360&fps=30").arg(port),
                  "-frames:v", "10", "-update", "1", "-y", out});
    // The page and the copy keep running while ffmpeg reads.
    if (!waitUntil([&] { return ffmpeg.state() == QProcess::NotRunning; }, 30s)) {
        ffmpeg.kill();
        ffmpeg.waitForFinished();
    }
    EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().constData();
    return QImage(out);
}

} // namespace

TEST_F(EndToEndTest, APageReachesTheCardLiveAndComesBackThroughTheCable) {
    SDIOutput* o = assign(QStringLiteral("1080p5994"));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->device().id(), QStringLiteral("dl:Monitor"));
    ASSERT_TRUE(waitUntil([&] { return closeTo(cardFrame().centre, kPageColour); }, 20s))
        << o->status().error.value_or(QString()).toStdString() << " " << cardFrame().centre.name().toStdString();
    const CardFrame f = cardFrame();
    EXPECT_EQ(f.width, 1920);
    EXPECT_EQ(f.height, 1080);

    o->status();
    const quint64 before = o->status().frames;
    qx::test::spin(2000ms);
    const qx::SDIStatus s = o->status();
    EXPECT_TRUE(s.on);
    EXPECT_FALSE(s.error.has_value()) << s.error.value_or(QString()).toStdString();
    EXPECT_GT(s.frames, before + 30) << "the page keeps drawing, so frames keep going out";
    // The rate as the page can draw it here (software rendering, tests running beside): measured
    // in bench/sdi, only checked to be a live rate here.
    EXPECT_GE(s.fps, 15);
    EXPECT_LE(s.fps, 61);

    setPageColour(kSecondColour);
    ASSERT_TRUE(waitUntil([&] { return closeTo(cardFrame().centre, kSecondColour); }, 10s))
        << cardFrame().centre.name().toStdString();

    // Back through the cable: the multiview of the input card shows the page.
    qx::MultiviewServer& server = qx::MultiviewServer::create(qx::MultiviewCapture::shared(), qx::mvtest::freePort());
    server.start();
    const QImage seen = throughTheCable(server.port());
    ASSERT_EQ(seen.size(), QSize(640, 360));
    EXPECT_TRUE(closeTo(seen.pixelColor(320, 180), kSecondColour, 12)) << seen.pixelColor(320, 180).name().toStdString();
}

// The screen stood full screen on the display before; assigned to the card it leaves the display,
// and its page goes on drawing at its own rate, every frame reaching the card.
TEST_F(EndToEndTest, TheCopyKeepsThePagesRateWithNothingOnTheDisplay) {
    ASSERT_TRUE(waitUntil([&] { return mappedTopLevels() == 1; }, 10s)) << "the screen on the display first";
    SDIOutput* o = assign(QStringLiteral("1080p5994"));
    ASSERT_NE(o, nullptr);
    ASSERT_TRUE(waitUntil([&] { return o->status().on && closeTo(cardFrame().centre, kPageColour); }, 20s))
        << o->status().error.value_or(QString()).toStdString();
    EXPECT_TRUE(waitUntil([&] { return mappedTopLevels() == 0; }, 5s)) << mappedTopLevels() << " mapped";
    EXPECT_TRUE(window_->offscreen());
    EXPECT_EQ(qx::test::runScript(window_->page(), QStringLiteral("document.visibilityState")), "visible");

    qx::test::spin(1000ms);
    o->status();
    const quint64 sent = o->status().frames;
    const double drawn = pageFrames();
    const auto t0 = std::chrono::steady_clock::now();
    qx::test::spin(3000ms);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double pageRate = (pageFrames() - drawn) / seconds;
    const double cardRate = double(o->status().frames - sent) / seconds;
    // A hidden page gets one animation frame a second or none; this one keeps its display rate
    // (less when the machine is busy, so only "running freely" is asked here: bench/sdi measures).
    EXPECT_GT(pageRate, 20) << "the page's animation frames run";
    EXPECT_GE(cardRate, 0.85 * pageRate) << cardRate << " frames to the card a second, the page drew " << pageRate;
    EXPECT_LE(cardRate, 60.5);
    EXPECT_FALSE(o->status().error.has_value()) << o->status().error.value_or(QString()).toStdString();
    EXPECT_EQ(mappedTopLevels(), 0);
}

namespace {

// A sink that takes frames as fast as they come (no card pacing) and notes when each came.
class TimingSink : public qx::SDISink {
public:
    QString name() const override { return QStringLiteral("Timing"); }
    std::int32_t width() const override { return 1920; }
    std::int32_t height() const override { return 1080; }
    std::uint64_t framesSent() const override { return count_.load(); }
    std::optional<QString> lastError() const override { return std::nullopt; }
    void send(const qx::QXPixelBuffer&) override {
        std::lock_guard lock(m_);
        at_.push_back(std::chrono::steady_clock::now());
        ++count_;
    }
    void stop() override {}
    std::vector<std::chrono::steady_clock::time_point> times() {
        std::lock_guard lock(m_);
        return at_;
    }

private:
    std::mutex m_;
    std::vector<std::chrono::steady_clock::time_point> at_;
    std::atomic<std::uint64_t> count_{0};
};

} // namespace

// Frames reach a sink that would take more at least 1/60 s apart, however the page's frames come.
TEST_F(EndToEndTest, FramesReachTheSinkAtLeastASixtiethOfASecondApart) {
    auto sink = std::make_shared<TimingSink>();
    screens_->setSinkFactory([sink](const qx::SDIDevice&, const QString&, const QString&) {
        return qx::SinkOpening{sink, QString()};
    });
    SDIOutput* o = assign(QStringLiteral("1080p5994"));
    ASSERT_NE(o, nullptr);
    ASSERT_TRUE(waitUntil([&] { return sink->framesSent() > 60; }, 20s)) << o->status().error.value_or(QString()).toStdString();
    const auto times = sink->times();
    double closest = 1e9;
    for (std::size_t i = 1; i < times.size(); ++i)
        closest = std::min(closest, std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count());
    EXPECT_GE(closest, 1000.0 / 60 - 0.05) << "of " << times.size() << " frames";
}

// The page's renderer ends (killed, as the system does for memory): the status says the page
// stopped drawing, and 5 s later the copy starts again on the reloaded page.
TEST_F(EndToEndTest, APageWhoseRendererEndsIsReportedAndCopiedAgainOnceReloaded) {
    SDIOutput* o = assign(QStringLiteral("1080p5994"));
    ASSERT_NE(o, nullptr);
    ASSERT_TRUE(waitUntil([&] { return o->status().on && closeTo(cardFrame().centre, kPageColour); }, 20s))
        << o->status().error.value_or(QString()).toStdString();
    setPageColour(kSecondColour);
    ASSERT_TRUE(waitUntil([&] { return closeTo(cardFrame().centre, kSecondColour); }, 10s));

    const qint64 renderer = window_->page()->renderProcessPid();
    ASSERT_GT(renderer, 0);
    ASSERT_EQ(::kill(pid_t(renderer), SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return o->status().error.has_value(); }, 10s));
    const auto stoppedAt = std::chrono::steady_clock::now();
    EXPECT_EQ(*o->status().error, QStringLiteral("Copying the screen stopped: The screen's page stopped drawing."));
    EXPECT_FALSE(o->status().on);

    // Reloaded, the page has its first colour again: that is what reaches the card.
    ASSERT_TRUE(waitUntil([&] { return o->status().on && closeTo(cardFrame().centre, kPageColour); }, 20s))
        << o->status().error.value_or(QString()).toStdString() << " " << cardFrame().centre.name().toStdString();
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - stoppedAt).count(), 4.9);
    EXPECT_FALSE(o->status().error.has_value());
    const quint64 frames = o->status().frames;
    EXPECT_TRUE(waitUntil([&] { return o->status().frames > frames + 20; }, 5s));
}

TEST_F(EndToEndTest, In720pTheCardGetsFramesOf1280x720) {
    SDIOutput* o = assign(QStringLiteral("720p5994"));
    ASSERT_NE(o, nullptr);
    ASSERT_TRUE(waitUntil([&] { return closeTo(cardFrame().centre, kPageColour); }, 20s))
        << o->status().error.value_or(QString()).toStdString();
    const CardFrame f = cardFrame();
    EXPECT_EQ(f.width, 1280);
    EXPECT_EQ(f.height, 720);
    EXPECT_EQ(o->status().mode, QStringLiteral("720p5994"));
}

TEST(DashboardToCard, TheDashboardsPageSendsAScreenToTheCardAndTakesItBack) {
    qx::test::useVirtualCards(kCards);
    LocalHttpServer server;
    LocalHttpServer::Response dashboard;
    dashboard.body = "<!doctype html><html><body><p>dashboard</p></body></html>";
    server.setResponse("/dashboard", dashboard);
    LocalHttpServer::Response screen;
    screen.body = kPage;
    server.setResponse("/screens-out?o=proj", screen);
    qx::DashboardWindow window(server.base());
    window.show(server.base());
    QWebEnginePage* page = window.webView()->page();
    ASSERT_TRUE(waitUntil([&] { return page->url().path() == "/dashboard" && !page->isLoading(); }, 30s));

    // The page opens the screen, as its "Open projection screen" does.
    qx::test::runScript(page, QStringLiteral("window.open('/screens-out?o=proj'); 1"));
    qx::OutputWindow* out = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            out = window.screens()->open().value(QStringLiteral("proj"));
            return out && out->page()->url().path() == "/screens-out" && !out->page()->isLoading();
        },
        30s));

    // ... assigns it to the card's output, and the card shows the screen's page.
    const QJsonObject assigned = qx::test::post(
        page, QStringLiteral("{action: 'assign', key: 'proj', display: 'dl:Monitor', mode: '1080p5994'}"));
    ASSERT_TRUE(assigned.contains("value")) << QJsonDocument(assigned).toJson().constData();
    ASSERT_TRUE(waitUntil([&] { return closeTo(cardFrame().centre, kPageColour); }, 20s))
        << cardFrame().centre.name().toStdString();
    EXPECT_EQ(cardFrame().width, 1920);

    // ... and reads the copy's state back from its list.
    QJsonObject status;
    ASSERT_TRUE(waitUntil(
        [&] {
            const QJsonObject list = qx::test::post(page, QStringLiteral("{action: 'list', keys: ['proj']}"));
            status = list.value("value").toObject().value("sdiStatus").toObject().value("proj").toObject();
            return status.value("on").toBool() && status.value("frames").toDouble() > 10;
        },
        10s))
        << QJsonDocument(status).toJson().constData();
    EXPECT_EQ(status.value("device").toString(), "dl:Monitor");
    EXPECT_EQ(status.value("mode").toString(), "1080p5994");

    // Assigned "none": the screen closes and the copy ends.
    const QJsonObject none = qx::test::post(page, QStringLiteral("{action: 'assign', key: 'proj', display: 'none'}"));
    ASSERT_TRUE(none.contains("value")) << QJsonDocument(none).toJson().constData();
    EXPECT_TRUE(waitUntil([&] { return window.screens()->running().isEmpty(); }, 5s));
    EXPECT_TRUE(waitUntil([&] { return !window.screens()->open().contains(QStringLiteral("proj")); }, 5s));
}
