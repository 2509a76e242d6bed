#include "screens/ScreensChannel.h"

#include "screens/core/BridgeTrust.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace qx {

namespace {

constexpr const char* handlerName = "qxScreens";

// The handler, run at document creation in the main frame. The channel's client library is
// wrapped with it in one function, so neither leaves names in the page's global scope.
constexpr const char* handlerSource = R"JS(
  var transport = (typeof qt !== 'undefined') && qt.webChannelTransport;
  if (!transport || window.top !== window)
    return;
  // A window opened by script starts with an empty document, and a page from the same origin that
  // then arrives keeps that document's window object: set up there as well, the bridge would be
  // set up twice in one window, and the later channel client would take the earlier one's
  // replies. The empty document needs no bridge (no address of it may use one), and a window
  // that has the handler already keeps it.
  if (location.protocol === 'about:')
    return;
  if (window.webkit && typeof window.webkit === 'object' &&
      Object.getOwnPropertyDescriptor(window.webkit, 'messageHandlers'))
    return;
  // Read now, before any of the document's own scripts run. The identity names this document
  // alone; the application learns it before any message of the document.
  var documentOrigin = String(location.origin);
  var documentId = Array.prototype.map.call(crypto.getRandomValues(new Uint32Array(4)), function (n) {
    return n.toString(16);
  }).join('-');
  var ready = null;
  var bridge = new Promise(function (resolve) {
    new QWebChannel(transport, function (channel) {
      ready = channel.objects.qxScreens;
      ready.hello(documentId);
      resolve(ready);
    });
  });
  // A body built by another frame's script (a same-origin subframe calling through its parent)
  // carries that frame's prototypes; one built here, or a plain value, carries ours.
  function madeHere(body) {
    try {
      if (body === null || typeof body !== 'object')
        return true;
      return Object.getPrototypeOf(body) === null || body instanceof Object;
    } catch (e) {
      return false; // a proxy that refuses to say
    }
  }
  // The body as JSON text. One that JSON cannot write (a function, a cycle, a BigInt) goes as
  // null, which gets "bad message" like any other body that is no dictionary: the channel would
  // take a function for its own callback and never settle, or throw a script error of its own.
  function asText(body) {
    try {
      var text = JSON.stringify(body);
      return text === undefined ? 'null' : text;
    } catch (e) {
      return 'null';
    }
  }
  var handler = Object.freeze({
    postMessage: function (body) {
      var here = madeHere(body);
      var text = asText(body);
      return bridge.then(function (endpoint) {
        return new Promise(function (resolve, reject) {
          endpoint.post(text, here, documentId, documentOrigin, function (reply) {
            reply = JSON.parse(reply);
            if (typeof reply.error === 'string')
              reject(new Error(reply.error));
            else
              resolve(reply.value);
          });
        });
      });
    }
  });
  var handlers = Object.freeze({ qxScreens: handler });
  var webkit = window.webkit;
  if (!webkit || typeof webkit !== 'object')
    webkit = window.webkit = {};
  Object.defineProperty(webkit, 'messageHandlers', { value: handlers, enumerable: true });
)JS";

// The note of the links the user activates. The engine marks a click, a tap, and Return on a
// focused link as the user's own (isTrusted); a script's a.click() or dispatched event is not,
// nor is a navigation a click handler starts itself. The note is sent at once, in the capture
// phase, so it reaches the application before the link's navigation asks to start (both travel
// on the frame's one ordered channel). A page that keeps the link from being followed
// (preventDefault) withdraws it once the event is over.
constexpr const char* activationSource = R"JS(
  var Anchor = HTMLAnchorElement, Area = HTMLAreaElement, later = setTimeout;
  window.addEventListener('click', function (event) {
    if (!event.isTrusted || !ready)
      return;
    var path = event.composedPath();
    for (var i = 0; i < path.length; ++i) {
      var node = path[i];
      if (node instanceof Anchor || node instanceof Area) {
        if (!node.hasAttribute('href'))
          return;
        ready.activated(String(node.href));
        later(function () {
          if (event.defaultPrevented)
            ready.activated('');
        }, 0);
        return;
      }
    }
  }, true);
)JS";

QString channelClient() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace

QString ScreensChannel::script() {
    static const QString source = QStringLiteral("(function () {\n") + channelClient() + QStringLiteral("\n") +
                                  QString::fromUtf8(handlerSource) + QString::fromUtf8(activationSource) +
                                  QStringLiteral("\n})();\n");
    return source;
}

ScreensChannel::ScreensChannel(QWebEnginePage* page, ScreensBridge& bridge, Accepts accepts)
    : QObject(page), page_(page), bridge_(bridge), accepts_(std::move(accepts)) {}

ScreensChannel* ScreensChannel::attach(QWebEnginePage* page, ScreensBridge& bridge, Accepts accepts) {
    auto* endpoint = new ScreensChannel(page, bridge, std::move(accepts));
    auto* channel = new QWebChannel(page);
    channel->registerObject(QString::fromLatin1(handlerName), endpoint);
    page->setWebChannel(channel, QWebEngineScript::MainWorld);

    QWebEngineScript script;
    script.setName(QString::fromLatin1(handlerName));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(ScreensChannel::script());
    page->scripts().insert(script);
    return endpoint;
}

void ScreensChannel::hello(const QString& document) {
    if (document.isEmpty() || document.size() > maxDocumentId || documents_.contains(document))
        return;
    // A page shows one document at a time; the few before it are kept for their last messages,
    // and a page that announces itself over and over cannot grow the list.
    if (documents_.size() == maxDocuments)
        documents_.removeFirst();
    documents_.append(document);
}

void ScreensChannel::renew() { documents_.clear(); }

void ScreensChannel::activated(const QString& href) { emit linkActivated(href.isEmpty() ? QUrl() : QUrl(href)); }

QString ScreensChannel::post(const QString& body, bool fromMainFrame, const QString& document, const QString& origin) {
    ScreensBridge::Reply reply;
    // The message must come from the document the page's address describes: messages of a document
    // the page has just left may still arrive, and within one dashboard load the page may have
    // been to other sites.
    const QString shown = page_ ? BridgeTrust::origin(page_->url()) : QString();
    const bool current = documents_.contains(document) && !shown.isEmpty() && shown == BridgeTrust::origin(QUrl(origin));
    if (!page_ || !fromMainFrame || !current || !accepts_ || !accepts_(page_->url())) {
        reply = ScreensBridge::refused();
    } else {
        // Any JSON value: wrapped in an array, since a document holds only objects and arrays.
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArrayLiteral("[") + body.toUtf8() + QByteArrayLiteral("]"));
        const QJsonArray values = doc.array();
        reply = bridge_.handle(values.size() == 1 ? values.first() : QJsonValue());
    }
    const QJsonObject out = reply.error.isEmpty() ? QJsonObject{{QStringLiteral("value"), reply.value}}
                                                  : QJsonObject{{QStringLiteral("error"), reply.error}};
    return QString::fromUtf8(QJsonDocument(out).toJson(QJsonDocument::Compact));
}

} // namespace qx
