// The stream of the test source as real viewers see it: ffprobe, ffmpeg and a headless browser.
#include "MvTestSupport.h"
#include "TestEnv.h"

#include "multiview/MultiviewCapture.h"
#include "multiview/MultiviewServer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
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

// A site of another name that has pointed its name at this computer (DNS rebinding), played by
// the browser's proxy: its page comes from the proxy, and everything else the browser asks of
// that name the proxy passes to our server untouched, as a browser would send it to 127.0.0.1
// once the name resolves there. The browser goes straight to loopback addresses, as it does
// past any proxy, so the crew's own page reaches the server directly.
class RebindSite {
public:
    explicit RebindSite(quint16 target) {
        m_p.start("python3", {qx::test::sourceDir() + "/tests/multiview/fixtures/rebind_site.py", "--target",
                              QString::number(target)});
        if (!m_p.waitForStarted(5000) || !waitUntil([&] { return m_p.canReadLine(); }, 10s))
            return;
        const QByteArray first = m_p.readLine().trimmed();
        if (first.startsWith("QX-REBIND "))
            m_port = quint16(first.mid(10).toUInt());
    }
    ~RebindSite() {
        m_p.kill();
        m_p.waitForFinished(3000);
    }
    quint16 port() const { return m_port; }
    // The lines it has printed since the first one.
    const QList<QByteArray>& lines() {
        while (m_p.canReadLine())
            m_lines << m_p.readLine().trimmed();
        return m_lines;
    }
    // The report a page posted under the given key, once it has come.
    QJsonObject report(const QString& key) {
        for (const QByteArray& line : lines()) {
            if (!line.startsWith("REPORT "))
                continue;
            const QJsonObject o = QJsonDocument::fromJson(line.mid(7)).object();
            if (o.contains(key))
                return o.value(key).toObject();
        }
        return {};
    }

private:
    QProcess m_p;
    quint16 m_port = 0;
    QList<QByteArray> m_lines;
};

TEST(Clients, APageOfAnotherSiteReadsNothingOfTheServerWhileTheCrewsOwnPageShowsTheStream) {
    const QString chromium = QStandardPaths::findExecutable("chromium");
    if (chromium.isEmpty())
        GTEST_SKIP() << "chromium is not installed (scripts/deps.sh installs it)";
    PretendRig rig;
    const QString port = QString::number(rig.server.port());
    RebindSite site(rig.server.port());
    ASSERT_NE(site.port(), 0);
    // The attacker's site uses the server's port, so that once its name points at 127.0.0.1 the
    // browser takes the server for the page's own origin.
    const QString attackUrl = "http://rebind.attacker.example:" + port + "/attack.html";
    const QString crewUrl = QStringLiteral("http://127.0.0.1:%1/crew.html?port=%2").arg(site.port()).arg(port);
    // Opens one page in a browser of its own and waits for the page's report under `key`.
    auto visit = [&](const QString& url, const QString& key) {
        QProcess browser;
        browser.start(chromium, {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                 "--disable-features=HttpsUpgrades", "--user-data-dir=" + qx::test::makeTempDir("profile"),
                                 QStringLiteral("--proxy-server=http://127.0.0.1:%1").arg(site.port()), url});
        const bool reported = browser.waitForStarted(10000) && waitUntil([&] {
            return !site.report(key).isEmpty() || browser.state() == QProcess::NotRunning;
        }, 90s) && !site.report(key).isEmpty();
        browser.terminate();
        if (!browser.waitForFinished(10000)) {
            browser.kill();
            browser.waitForFinished(5000);
        }
        EXPECT_TRUE(reported) << key.toStdString() << ": " << site.lines().join('\n').constData() << "\n"
                              << browser.readAllStandardError().right(3000).constData();
        return site.report(key);
    };
    const QJsonObject attack = visit(attackUrl, "attack");
    const QJsonObject crew = visit(crewUrl, "crew");
    const QByteArray log = site.lines().join('\n');
    const auto show = [](const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(); };

    // The crew's page on the loopback shows the stream in its image.
    EXPECT_EQ(crew.value("width").toInt(), 640) << show(crew);

    // The attacker's page can read what its site serves itself...
    EXPECT_EQ(attack.value("own").toObject().value("body").toString(), "{\"own\":true}") << show(attack);
    // ...but of the server, through its rebound name, only the refusal.
    for (const char* name : {"status", "devices", "longStatus"}) {
        const QJsonObject r = attack.value(name).toObject();
        EXPECT_EQ(r.value("status").toInt(), 403) << name << " " << show(r);
        EXPECT_EQ(r.value("body").toString(), "{}") << name << " " << show(r);
    }
    const QJsonObject streamFetch = attack.value("streamFetch").toObject();
    EXPECT_EQ(streamFetch.value("status").toInt(), 403) << show(streamFetch);
    EXPECT_EQ(streamFetch.value("bytes").toInt(), 2) << show(streamFetch);
    const QJsonObject streamImage = attack.value("streamImage").toObject();
    EXPECT_EQ(streamImage.value("width").toInt(-1), 0) << show(streamImage);
    EXPECT_FALSE(streamImage.contains("pixel")) << show(streamImage);
    // By the loopback address the page is another origin: the server answers as ever, and the
    // browser keeps the answer from the page.
    const QJsonObject directStatus = attack.value("directStatus").toObject();
    EXPECT_TRUE(directStatus.contains("error")) << show(directStatus);
    EXPECT_FALSE(directStatus.contains("body")) << show(directStatus);
    const QJsonObject directImage = attack.value("directImage").toObject();
    EXPECT_FALSE(directImage.contains("pixel")) << show(directImage);

    // The rebound requests did reach the server, with the site's name in their Host header.
    int refused = 0;
    for (const QByteArray& line : site.lines()) {
        if (!line.startsWith("FORWARD "))
            continue;
        EXPECT_EQ(line.toStdString(), "FORWARD rebind.attacker.example:" + port.toStdString() + " | HTTP/1.1 403 OK");
        ++refused;
    }
    EXPECT_GE(refused, 5) << log.constData();
}

} // namespace
