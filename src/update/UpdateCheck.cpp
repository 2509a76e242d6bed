/*
 * Finds out whether a newer version is on offer and whether now is a good time to install it. A
 * request URL comes from campusQuery and then requestUrl, in that order, because requestUrl
 * inserts the campus as it stands; cookiesFor picks the cookies to send along. request passes the
 * answer through parseManifest, which relies on isNewer, and hands a resulting Offer back through
 * UpdateSession. The functions share no mutable state, so the decisions depend on their arguments
 * alone.
 */
#include "update/UpdateCheck.h"

#include "helper/Shell.h"
#include "update/UpdateSession.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace qx::UpdateCheck {

namespace {
constexpr int kTimeoutMs = 60 * 1000;
// A manifest is a few hundred bytes; an answer this large is not one.
constexpr qint64 kMaxManifestBytes = 1 << 20;
} // namespace

bool isNewer(const QString& a, const QString& b) { return Shell::numericCompare(a, b) > 0; }

bool quietMoment(const Moment& m) {
    if (m.dashboardVisible)
        return false;
    // These two flags are tested before the clock, so they allow an installation at any hour and
    // even when weekday or hour is missing; a visible dashboard still overrules them.
    if (m.installed || m.venueKnown)
        return true;
    if (!m.weekday || !m.hour)
        return false;
    const int day = *m.weekday, hour = *m.hour;
    // Hours are whole, so 16 lasts until 16:59: Sunday is quiet from 14:00 to 16:59 and again from
    // 21:00.
    if (day == 1) // Sunday: services in the morning and the evening
        return (hour >= 14 && hour <= 16) || hour >= 21;
    if (day == 7) // Saturday: from the afternoon on
        return hour <= 15;
    // Hours 17 to 20 are blocked, so 16:59 is quiet, 17:00 is not, and 21:00 is quiet again.
    return hour < 17 || hour > 20; // weekdays: evening events
}

Moment at(const QDateTime& local, Moment m) {
    // Both fields are cleared so that values already in `m` cannot pass for the current time.
    if (!local.isValid()) {
        m.weekday.reset();
        m.hour.reset();
        return m;
    }
    // Monday gives 1 % 7 + 1 = 2, Saturday 6 % 7 + 1 = 7 and Sunday 7 % 7 + 1 = 1.
    m.weekday = local.date().dayOfWeek() % 7 + 1; // Qt counts Monday = 1 ... Sunday = 7
    m.hour = local.time().hour();
    return m;
}

bool cookieDomainMatches(const QString& domain, const QString& host) {
    const QString d = domain.startsWith(QLatin1Char('.')) ? domain.mid(1) : domain;
    if (d.isEmpty() || host.isEmpty())
        return false;
    // The added dot keeps the match on a label boundary: "example.org" covers "app.example.org"
    // but not "myexample.org".
    return host.compare(d, Qt::CaseInsensitive) == 0 ||
           host.endsWith(QLatin1Char('.') + d, Qt::CaseInsensitive);
}

QList<QNetworkCookie> cookiesFor(const QList<QNetworkCookie>& cookies, const QString& host) {
    QList<QNetworkCookie> kept;
    for (const QNetworkCookie& c : cookies) {
        if (cookieDomainMatches(c.domain(), host))
            kept << c;
    }
    return kept;
}

QString campusQuery(const QString& campus) { return QString::fromLatin1(QUrl::toPercentEncoding(campus)); }

std::optional<QUrl> requestUrl(const QString& base, const QString& campus, const QString& version) {
    const QUrl url(base + QStringLiteral("/api/mac-app?campus=") + campus + QStringLiteral("&have=") + version,
                   QUrl::StrictMode);
    // An empty base leaves only "/api/mac-app?...", which parses but has no scheme, hence the
    // second test.
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    return url;
}

std::optional<Offer> parseManifest(const QByteArray& body, const QString& base, const QString& runningVersion) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue version = o.value(QLatin1String("version"));
    const QJsonValue url = o.value(QLatin1String("url"));
    if (!version.isString() || !url.isString())
        return std::nullopt;
    if (!isNewer(version.toString(), runningVersion))
        return std::nullopt;
    const QUrl relative(url.toString(), QUrl::StrictMode);
    const QUrl baseUrl(base, QUrl::StrictMode);
    if (!relative.isValid() || !baseUrl.isValid())
        return std::nullopt;
    // A path such as "/files/a.zip" takes its scheme and host from the base; a url that is already
    // absolute keeps its own.
    const QUrl absolute = baseUrl.resolved(relative);
    if (!absolute.isValid() || absolute.isRelative())
        return std::nullopt;
    Offer offer;
    offer.update.version = version.toString();
    offer.update.url = absolute;
    offer.update.installNow = o.value(QLatin1String("installNow")).toBool(false);
    offer.venueKnown = o.value(QLatin1String("venueKnown")).toBool(false);
    return offer;
}

void request(const QUrl& url, const QList<QNetworkCookie>& cookies, const QString& base, const QString& runningVersion,
             QObject* context, std::function<void(const Offer&)> onOffer) {
    QPointer<QObject> target(context);
    UpdateSession::post([=] {
        QNetworkRequest req(url);
        req.setTransferTimeout(kTimeoutMs);
        if (!cookies.isEmpty()) {
            // Exactly the dashboard's cookies: none from the session's own jar, and none kept.
            req.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
            req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
            req.setHeader(QNetworkRequest::CookieHeader, QVariant::fromValue(cookies));
        }
        QNetworkReply* reply = UpdateSession::network()->get(req);
        // Stops an oversized answer while it is still arriving; the abort also leads to finished,
        // so the reply is still released there.
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
            if (received > kMaxManifestBytes)
                reply->abort();
        });
        QObject::connect(reply, &QNetworkReply::finished, reply, [=] {
            reply->deleteLater();
            // The status and any transport error do not matter: only a manifest in the body does.
            const QByteArray body = reply->readAll();
            if (body.isEmpty() || body.size() > kMaxManifestBytes)
                return;
            const std::optional<Offer> offer = parseManifest(body, base, runningVersion);
            if (!offer)
                return;
            UpdateSession::deliver(target, [onOffer, o = *offer] { onOffer(o); });
        });
    });
}

} // namespace qx::UpdateCheck
