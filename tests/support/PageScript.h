#pragma once

// Page script for web-view tests: run a script and wait for its value, and post a message to the
// screens bridge from the page the way the dashboard's own script does, reading the Promise back.

#include "TestEnv.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QVariant>
#include <QWebEnginePage>

namespace qx::test {

// A page that keeps drawing, as a live screen page does: one colour (#c83c1e), its lower right
// quarter another (#1e78c8), and a square that moves every animation frame, which it counts in
// window.qxFrames.
inline const char* const animatedPage = R"(<!doctype html><html><body style="margin:0;background:#c83c1e;overflow:hidden">
<div style="position:fixed;right:0;bottom:0;width:50vw;height:50vh;background:#1e78c8"></div>
<div id="tick" style="position:absolute;left:0;top:0;width:24px;height:24px;background:#fff"></div>
<script>
window.qxFrames = 0;
function step() { document.getElementById('tick').style.left = (window.qxFrames++ % 64) + 'px'; requestAnimationFrame(step); }
requestAnimationFrame(step);
</script></body></html>)";

// Loads `html` into the page and waits until it has loaded; false when it failed or took too long.
// Lets go of the page afterwards: a later load (a reload) reports to nobody here.
inline bool loadHtml(QWebEnginePage* page, const QString& html) {
    using namespace std::chrono_literals;
    bool loaded = false;
    const QMetaObject::Connection c = QObject::connect(page, &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
    page->setHtml(html);
    const bool done = waitUntil([&] { return loaded; }, 30s);
    QObject::disconnect(c);
    return done;
}

// The value of `script` in the page's main frame, as a string ("" when it took too long).
inline QString runScript(QWebEnginePage* page, const QString& script) {
    using namespace std::chrono_literals;
    QString result;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant& v) {
        result = v.toString();
        done = true;
    });
    waitUntil([&] { return done; }, 20s);
    return result;
}

// Posts `body` (a JavaScript expression, evaluated in `realm`: "window" for the main frame, or
// e.g. "frames[0]" for a same-origin subframe, whose own script then posts through its parent's
// handler) and waits for the Promise. Returns {"value": ...}, {"error": message} or
// {"thrown": text} when posting itself failed (no handler).
inline QJsonObject post(QWebEnginePage* page, const QString& body, const QString& realm = QStringLiteral("window")) {
    using namespace std::chrono_literals;
    static int next = 0;
    const QString id = QString::number(++next);
    const QString send = QStringLiteral(R"JS(
      (function () {
        var r = window.__qxReplies = window.__qxReplies || {};
        var done = function (o) { r[%1] = JSON.stringify(o); };
        try {
          var p = %2.eval('top.webkit.messageHandlers.qxScreens.postMessage(' + %3 + ')');
          p.then(function (v) { done({value: v}); }, function (e) { done({error: e.message}); });
        } catch (e) { done({thrown: String(e)}); }
        return 1;
      })()
    )JS").arg(id, realm, QString::fromUtf8(QJsonDocument::fromVariant(QVariantList{body}).toJson(QJsonDocument::Compact)).mid(1).chopped(1));
    runScript(page, send);
    QString reply;
    waitUntil(
        [&] {
            reply = runScript(page, QStringLiteral("(window.__qxReplies || {})[%1] || ''").arg(id));
            return !reply.isEmpty();
        },
        20s);
    return QJsonDocument::fromJson(reply.toUtf8()).object();
}

} // namespace qx::test
