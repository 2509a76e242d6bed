#pragma once

#include "screens/core/ScreensBridge.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class QWebEnginePage;

namespace qx {

// Carries the screens bridge into a web page. Every document the page loads gets, in its main
// frame and the page's own script world, window.webkit.messageHandlers.qxScreens.postMessage(body),
// which returns a Promise settled by the bridge's one reply: the value, or an Error whose message
// is the error text. Messages travel over a web channel of the page's own, so each one is known
// to come from this page.
//
// A message is handled only while the page's current address is one the dashboard trusts
// (`accepts`) and only when its body was made by the main frame's script: the page may have been
// sent to another site by a script redirect, and a same-origin subframe reaches the handler
// through its parent. Others get "bad message" and change nothing. Cross-origin subframes have no
// handler at all (the script and the channel exist only in the main frame).
class ScreensChannel : public QObject {
    Q_OBJECT
public:
    using Accepts = std::function<bool(const QUrl&)>;

    // Installs the bridge in `page` (before it loads what should have the bridge). The channel
    // lives as long as the page; `bridge` must outlive the page.
    static ScreensChannel* attach(QWebEnginePage* page, ScreensBridge& bridge, Accepts accepts);

    // The page script's entry: the body as JSON text, and the reply as JSON text, {"value": ...}
    // or {"error": text}. Text, because the channel's client rewrites the objects it is handed:
    // a member named "__proto__" vanished from a reply, and an object with the members
    // "__QObject*__" and "id" (a "list" for keys of those names) became a missing value.
    Q_INVOKABLE QString post(const QString& body, bool fromMainFrame);

    // The script put into every document: the web channel's client and the handler.
    static QString script();

private:
    ScreensChannel(QWebEnginePage* page, ScreensBridge& bridge, Accepts accepts);

    QPointer<QWebEnginePage> page_;
    ScreensBridge& bridge_;
    Accepts accepts_;
};

} // namespace qx
