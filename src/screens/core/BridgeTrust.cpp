/*
 * Turns a web address into a comparable origin string and uses it, together with a match on the
 * service's host name, to decide whether a page may use the bridge.
 */
#include "screens/core/BridgeTrust.h"

#include "qx/BuildConfig.h"

namespace qx::BridgeTrust {

QString origin(const QUrl& url) {
    if (!url.isValid())
        return {};
    const QString scheme = url.scheme().toLower();
    const int defaultPort = scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
    const QString host = url.host().toLower();
    if (defaultPort < 0 || host.isEmpty())
        return {};
    return scheme + QStringLiteral("://") + host + QLatin1Char(':') + QString::number(url.port(defaultPort));
}

bool mayUse(const QUrl& page, const QUrl& base) {
    const QString own = origin(page);
    // Without this test, two addresses that both lack an origin would compare equal below and pass
    // as same-origin.
    if (own.isEmpty())
        return false;
    if (own == origin(base))
        return true;
    static const QUrl service(QString::fromUtf8(build::defaultServiceBase));
    const QString domain = service.host().toLower();
    const QString host = page.host().toLower();
    // The dot makes the suffix match whole labels: for a domain example.org, a.example.org matches
    // and badexample.org does not.
    return !domain.isEmpty() && page.scheme().toLower() == QLatin1String("https") &&
           page.port(443) == service.port(443) && (host == domain || host.endsWith(QLatin1Char('.') + domain));
}

} // namespace qx::BridgeTrust
