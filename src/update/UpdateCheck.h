#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkCookie>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QObject;

// The update check's decisions, as plain functions, and its one request. The application delegate
// calls these at launch and hourly, and keeps what they find.
namespace qx {

// A newer version of the application that the update check found.
struct PendingUpdate {
    QString version;
    QUrl url;
    bool installNow = false;
    bool operator==(const PendingUpdate&) const = default;
};

namespace UpdateCheck {

// The version rule: `a` is newer than `b` when a comparison in which runs of digits compare by
// value orders `a` after `b` (1.10 > 1.9, 2.0 > 1.12.3; equal versions are not newer).
bool isNewer(const QString& a, const QString& b);

// Whether an automatic installation may start now. `weekday` is 1 = Sunday ... 7 = Saturday and
// `hour` 0-23; either missing means "not quiet" (unless an earlier rule decides).
struct Moment {
    bool dashboardVisible = false;
    bool installed = false; // set up as a helper
    bool venueKnown = false;
    std::optional<int> weekday;
    std::optional<int> hour;
};
bool quietMoment(const Moment& m);
// The weekday (1 = Sunday) and hour of a local time, as quietMoment wants them.
Moment at(const QDateTime& local, Moment m);

// Whether a cookie of `domain` goes with a request to `host`: the domain without one leading "."
// equals the host, or the host ends with "." followed by it.
bool cookieDomainMatches(const QString& domain, const QString& host);
QList<QNetworkCookie> cookiesFor(const QList<QNetworkCookie>& cookies, const QString& host);

// The campus as it goes into the request's query: percent-encoded so that no character of it can
// end the value or start another parameter.
QString campusQuery(const QString& campus);

// base + "/api/mac-app?campus=" + campus + "&have=" + version; none when that is no valid URL.
std::optional<QUrl> requestUrl(const QString& base, const QString& campus, const QString& version);

// What a manifest answer says, when it offers a version newer than `runningVersion`: the
// manifest must be a JSON object with string "version" and "url"; the url is resolved against
// `base`; "installNow" and "venueKnown" are false unless they are true Booleans.
struct Offer {
    PendingUpdate update;
    bool venueKnown = false;
};
std::optional<Offer> parseManifest(const QByteArray& body, const QString& base, const QString& runningVersion);

// Sends the manifest request on the update thread (a GET with a 60 s timeout; with cookies, only
// those and none of the session's own) and parses the answer there. A newer offer is handed to
// `onOffer` on the thread of `context`, unless `context` is gone by then; anything else
// (no answer, no manifest, not newer) does nothing.
void request(const QUrl& url, const QList<QNetworkCookie>& cookies, const QString& base, const QString& runningVersion,
             QObject* context, std::function<void(const Offer&)> onOffer);

} // namespace UpdateCheck
} // namespace qx
