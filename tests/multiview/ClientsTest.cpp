// The stream of the test source as real viewers see it: ffprobe, ffmpeg and a headless browser.
#include "MvTestSupport.h"
#include "TestEnv.h"

#include "multiview/MultiviewCapture.h"
#include "multiview/MultiviewServer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

using namespace std::chrono_literals;
using qx::MultiviewCapture;
using qx::MultiviewServer;
using qx::test::waitUntil;

namespace {

struct ProcRun {
    bool finished = false;
    int exitCode = -1;
    QByteArray out, err;
};

// Runs a program while the event loop turns (the test picture is drawn on this thread).
ProcRun run(const QString& program, const QStringList& args, std::chrono::milliseconds timeout) {
    QProcess p;
    p.start(program, args);
    ProcRun r;
    if (!p.waitForStarted())
        return r;
    r.finished = waitUntil([&] { return p.state() == QProcess::NotRunning; }, timeout);
    if (!r.finished) {
        p.kill();
        p.waitForFinished();
    }
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

struct PretendRig {
    MultiviewCapture& cap = MultiviewCapture::create(qx::mvtest::newFakeCards(), {});
    MultiviewServer& server = MultiviewServer::create(cap, qx::mvtest::freePort());
    PretendRig() { server.start(); }
    QString stream(int w, int h, int fps) const {
        return QStringLiteral("http://127.0.0.1:%1/mv.mjpg?device=Pretend%20Multiview&w=%2&h=%3&fps=%4")
            .arg(server.port())
            .arg(w)
            .arg(h)
            .arg(fps);
    }
};

TEST(Clients, FfprobeSeesAMotionJpegStreamOfTheAskedSize) {
    PretendRig rig;
    const ProcRun r = run("ffprobe", {"-v", "error", "-f", "mpjpeg", "-show_entries", "stream=codec_name,width,height", "-of",
                                  "csv=p=0", rig.stream(640, 360, 15)},
                      30s);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(r.out.trimmed(), "mjpeg,640,360") << r.err.constData();
}

TEST(Clients, FfmpegDecodesFramesOfTheAskedSize) {
    PretendRig rig;
    const ProcRun r = run("ffmpeg", {"-hide_banner", "-nostdin", "-v", "info", "-f", "mpjpeg", "-i", rig.stream(480, 270, 20),
                                 "-frames:v", "8", "-vf", "showinfo", "-f", "null", "-"},
                      30s);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    const auto frames = QString::fromUtf8(r.err).count(QRegularExpression("showinfo.*n: *\\d+.* s:480x270 "));
    EXPECT_EQ(frames, 8) << r.err.constData();
    // The viewer leaves when ffmpeg hangs up.
    EXPECT_TRUE(waitUntil([&] { return rig.cap.status().value("viewers").toInt() == 0; }, 5s));
}

TEST(Clients, AHeadlessBrowserShowsTheTestPictureInAnImage) {
    const QString chromium = QStandardPaths::findExecutable("chromium");
    ASSERT_FALSE(chromium.isEmpty()) << "chromium is installed by scripts/deps.sh";
    PretendRig rig;
    const QString dir = qx::test::makeTempDir("browser");
    QFile page(dir + "/page.html");
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write(QStringLiteral("<!doctype html><html><body style=\"margin:0;background:#fff\">"
                              "<img src=\"%1\" width=\"640\" height=\"360\"></body></html>")
                   .arg(rig.stream(640, 360, 20))
                   .toUtf8());
    page.close();
    const QString shot = dir + "/shot.png";
    const ProcRun r = run(chromium,
                      {"--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                       "--disable-component-update", "--disable-sync", "--no-first-run", "--hide-scrollbars",
                       "--user-data-dir=" + dir + "/profile", "--window-size=800,450", "--timeout=4000",
                       "--screenshot=" + shot, "file://" + dir + "/page.html"},
                      60s);
    ASSERT_TRUE(r.finished) << r.err.constData();
    QImage img(shot);
    ASSERT_FALSE(img.isNull()) << r.err.constData();
    if (qEnvironmentVariableIsSet("QX_KEEP_SCREENSHOT"))
        img.save(qEnvironmentVariable("QX_KEEP_SCREENSHOT"));
    // Tiles of the test picture inside the image, the page's white outside it.
    auto near = [&](int x, int y, int r8, int g8, int b8) {
        const QColor c = img.pixelColor(x, y);
        return std::abs(c.red() - r8) < 16 && std::abs(c.green() - g8) < 16 && std::abs(c.blue() - b8) < 16;
    };
    EXPECT_TRUE(near(80, 90, 51, 77, 153)) << img.pixelColor(80, 90).name().toStdString();   // top-left tile, colour 0
    EXPECT_TRUE(near(560, 90, 87, 77, 124)) << img.pixelColor(560, 90).name().toStdString(); // top-right, colour 2
    EXPECT_TRUE(near(240, 315, 160, 77, 66)) << img.pixelColor(240, 315).name().toStdString(); // row 3, colour 6
    EXPECT_TRUE(near(720, 200, 255, 255, 255)) << img.pixelColor(720, 200).name().toStdString(); // the page
}

} // namespace
