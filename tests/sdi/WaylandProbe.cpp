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

#include <cstdio>

// Loads the page, sends it to the card, lets the copy settle, then reads the page's and the card's
// frame counters at both ends of a timed stretch to get the two rates. The exit code is 0 even
// when the page doesn't load or no copy exists: the caller tells from the JSON, where "loaded" is
// present but the measured keys are left out.
int main(int argc, char** argv) {
    // Only a default: a backend already set in the environment wins. It has to be in place before
    // Qt Quick starts up and picks its renderer.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    // Qt reads this when the application object is built, so it can't move below the next line.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QJsonObject out{{"platform", QGuiApplication::platformName()}};
    {
        // Declared before the screens so that it is destroyed after them: a web page must not
        // outlive its profile.
        QWebEngineProfile profile;
        qx::OutputScreens screens(nullptr, &profile);
        screens.openScreen(QStringLiteral("proj"));
        qx::OutputWindow* window = screens.open().value(QStringLiteral("proj"));
        const bool loaded = qx::test::loadHtml(window->page(), QString::fromUtf8(qx::test::animatedPage));
        out.insert("loaded", loaded);
        screens.assign(QStringLiteral("proj"), QStringLiteral("dl:Monitor"), QStringLiteral("1080p5994"));
        qx::SDIOutput* copy = screens.running().get(QStringLiteral("proj"));
        if (loaded && copy) {
            // Keeps the start of the copy out of the measured rates.
            qx::test::spin(std::chrono::seconds(3));
            copy->status();
            const double drawn = qx::test::runScript(window->page(), QStringLiteral("window.qxFrames")).toDouble();
            const quint64 sent = copy->status().frames;
            QElapsedTimer t;
            t.start();
            qx::test::spin(std::chrono::seconds(3));
            // Divides by the time that really passed, as the wait can overrun: 180 frames in 3.1 s
            // are 58 a second, not 60.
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
                // Multiplies before dividing, since 3 / 4 alone is 0 in integers. A 1920x1080
                // picture is read at 1440,810 here and at 480,270 above.
                out.insert("cardBottomRight", at(card->width * 3 / 4, card->height * 3 / 4));
            }
        }
        // Reached on the failure paths too, so the screen is unassigned while its window and
        // profile still exist.
        screens.assign(QStringLiteral("proj"), QStringLiteral("none"), std::nullopt);
    }
    // Printed after the block, so a crash while the screens are torn down leaves no result line.
    std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    return 0;
}
