// A web page of a known colour in an output window assigned to the virtual card's SDI output:
// copied live, and back through the virtual SDI cable into the multiview stream, which ffmpeg
// decodes. And the whole way a crew takes: the dashboard's page opens the screen and assigns it
// to the card through its bridge, and the card shows the screen's page.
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

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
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
function step() { document.getElementById('tick').style.left = (n++ % 64) + 'px'; requestAnimationFrame(step); }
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
        bool loaded = false;
        QObject::connect(window_->webView(), &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
        window_->webView()->setHtml(QString::fromUtf8(kPage));
        ASSERT_TRUE(waitUntil([&] { return loaded; }, 30s));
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

    void setPageColour(QColor c) {
        window_->page()->runJavaScript(QStringLiteral("document.body.style.background = '%1'").arg(c.name()));
    }

    std::unique_ptr<QWebEngineProfile> profile_;
    std::unique_ptr<qx::OutputScreens> screens_;
    qx::OutputWindow* window_ = nullptr; // deletes itself when closed
};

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
