// An SDI copy of an animated page to the virtual card, run the way the application runs it, on
// whatever platform Qt is given: the Wayland test starts it under a headless compositor. Prints
// one JSON line of what it saw. The card file comes in QX_DECKLINK_SIM.
#include "decklink/sim/SimDriver.h"
#include "screens/OutputScreens.h"
#include "screens/OutputWindow.h"
#include "sdi/SDIOutput.h"

#include "ColourWindow.h"
#include "PageScript.h"
#include "TestEnv.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <cstdio>

namespace {

// One colour, its lower right quarter another, and a square that keeps moving.
const char* kPage = R"(<!doctype html><html><body style="margin:0;background:#c83c1e;overflow:hidden">
<div style="position:fixed;right:0;bottom:0;width:50vw;height:50vh;background:#1e78c8"></div>
<div id="tick" style="position:absolute;left:0;top:0;width:24px;height:24px;background:#fff"></div>
<script>
window.qxFrames = 0;
function step() { document.getElementById('tick').style.left = (window.qxFrames++ % 64) + 'px'; requestAnimationFrame(step); }
requestAnimationFrame(step);
</script></body></html>)";

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QJsonObject out{{"platform", QGuiApplication::platformName()}};
    {
        QWebEngineProfile profile;
        qx::OutputScreens screens(nullptr, &profile);
        screens.openScreen(QStringLiteral("proj"));
        qx::OutputWindow* window = screens.open().value(QStringLiteral("proj"));
        bool loaded = false;
        QObject::connect(window->webView(), &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
        window->webView()->setHtml(QString::fromUtf8(kPage));
        qx::test::waitUntil([&] { return loaded; }, std::chrono::seconds(30));
        out.insert("loaded", loaded);
        screens.assign(QStringLiteral("proj"), QStringLiteral("dl:Monitor"), QStringLiteral("1080p5994"));
        qx::SDIOutput* copy = screens.running().get(QStringLiteral("proj"));
        if (loaded && copy) {
            qx::test::spin(std::chrono::seconds(3));
            copy->status();
            const double drawn = qx::test::runScript(window->page(), QStringLiteral("window.qxFrames")).toDouble();
            const quint64 sent = copy->status().frames;
            QElapsedTimer t;
            t.start();
            qx::test::spin(std::chrono::seconds(3));
            const double seconds = double(t.elapsed()) / 1000;
            const qx::SDIStatus s = copy->status();
            out.insert("on", s.on);
            out.insert("frames", double(s.frames));
            out.insert("cardRate", double(s.frames - sent) / seconds);
            out.insert("pageRate", (qx::test::runScript(window->page(), QStringLiteral("window.qxFrames")).toDouble() - drawn) / seconds);
            out.insert("error", s.error.value_or(QString()));
            out.insert("visibility", qx::test::runScript(window->page(), QStringLiteral("document.visibilityState")));
            out.insert("pageRatio", qx::test::runScript(window->page(), QStringLiteral("window.devicePixelRatio")).toDouble());
            out.insert("pageWidth", qx::test::runScript(window->page(), QStringLiteral("window.innerWidth")).toDouble());
            out.insert("pageHeight", qx::test::runScript(window->page(), QStringLiteral("window.innerHeight")).toDouble());
            // The card's picture: its size, and the colours a quarter in from two opposite corners.
            if (const auto card = qx::decklink::sim::outputSnapshot("Monitor"); card && !card->lastFrame.empty()) {
                const auto at = [&](int x, int y) {
                    return qx::test::bgraAt(card->lastFrame.data(), std::size_t(card->rowBytes), x, y).name();
                };
                out.insert("cardWidth", card->width);
                out.insert("cardHeight", card->height);
                out.insert("cardTopLeft", at(card->width / 4, card->height / 4));
                out.insert("cardBottomRight", at(card->width * 3 / 4, card->height * 3 / 4));
            }
        }
        screens.assign(QStringLiteral("proj"), QStringLiteral("none"), std::nullopt);
    }
    std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    return 0;
}
