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
