#pragma once

#include "screens/core/ScreensBridge.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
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
// (`accepts`), only from a document made since the page's owner last called renew() (before it
// sent the page to a new dashboard load) and described by the page's address, and only when its
// body was made by the main frame's script: the page may have been sent to another site by a
// script redirect, a document may still run while a new load is on its way, and a same-origin
// subframe reaches the handler through its parent. Others get "bad message" and change nothing.
// Cross-origin subframes have no handler at all (the script and the channel exist only in the main
// frame).
//
// The same script tells the page's owner which link the user activated (linkActivated), before
// the link's navigation starts: the engine reports a script's navigation as a link click too.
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
    // `document` is the sending document's identity, `origin` its own origin (location.origin,
    // read before any of its scripts ran).
    Q_INVOKABLE QString post(const QString& body, bool fromMainFrame, const QString& document, const QString& origin);

    // A new document announces its identity, once its channel is up and before any message.
    Q_INVOKABLE void hello(const QString& document);

    // The main frame's document saw the user activate a link (a click, a tap, or a key on a focused
    // link: an event the engine marks as the user's) to `href`, or, with an empty `href`, saw the
    // page keep the last such link from being followed.
    Q_INVOKABLE void activated(const QString& href);

    // The documents that exist now, whatever they are, lose the bridge; those made from now on
    // have it. Called before the page is sent to a new dashboard load.
    void renew();

    // The script put into every document: the web channel's client, the handler and the note of
    // activated links.
    static QString script();

signals:
    // The link the user activated in the main frame's document; empty: none any more.
    void linkActivated(const QUrl& url);

private:
    ScreensChannel(QWebEnginePage* page, ScreensBridge& bridge, Accepts accepts);

    static constexpr qsizetype maxDocumentId = 64;
    static constexpr qsizetype maxDocuments = 16;

    QPointer<QWebEnginePage> page_;
    ScreensBridge& bridge_;
    Accepts accepts_;
    // The documents announced since the last renew(), the newest last.
    QStringList documents_;
};

} // namespace qx
