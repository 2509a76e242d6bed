/*
 * Answers the dashboard's questions about addresses, zoom and user agent from the arguments and
 * the build's constants; the only state kept is the host and scheme lists, filled on first use.
 * The address tests look at different parts: isInside at the host, engineLoads at the scheme. A
 * caller deciding on a navigation has to ask engineLoads first, because a "mailto:" address has no
 * host and so counts as inside.
 */
#include "dashboard/DashboardRules.h"

#include "qx/BuildConfig.h"

#include <algorithm>
#include <cmath>

namespace qx::DashboardRules {

QUrl dashboardAddress(const QUrl& base) {
    QUrl url = base;
    QString path = url.path();
    // Without the slash "/sub" would become "/subdashboard". An empty path gets its leading slash
    // here too.
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("dashboard"));
    return url;
}

bool hostChanged(const QUrl& current, const QUrl& next) { return current.host() != next.host(); }

namespace {
double onGrid(double zoom) { return std::round(zoom * 100.0) / 100.0; }
} // namespace

// 1.2000000000000002 becomes 1.2, then 1.3; the outer rounding drops the error the addition brings
// in. The clamp comes last, so 2.95 gives 3.05 and is held at 3.0.
double zoomedIn(double current) { return std::clamp(onGrid(onGrid(current) + zoomStep), minZoom, maxZoom); }

double zoomedOut(double current) { return std::clamp(onGrid(onGrid(current) - zoomStep), minZoom, maxZoom); }

QString userAgentApplicationName(const QString& shortVersion) {
    const QString version = shortVersion.isEmpty() ? QStringLiteral("1") : shortVersion;
    return QStringLiteral("Version/18.0 Safari/605.1.15 QuorvixMac/") + version;
}

QString userAgent(const QString& standardAgent, const QString& shortVersion) {
    const QString name = userAgentApplicationName(shortVersion);
    return standardAgent.isEmpty() ? name : standardAgent + QLatin1Char(' ') + name;
}

QStringList insideHosts() {
    return {QUrl(QString::fromUtf8(build::defaultServiceBase)).host().toLower(),
            QString::fromUtf8(build::webHostAppDomain).toLower(),
            QString::fromUtf8(build::pcoDomain1).toLower(),
            QString::fromUtf8(build::pcoDomain2).toLower(),
            QStringLiteral("localhost"),
            QStringLiteral("127.0.0.1")};
}

bool isInside(const QUrl& url) {
    const QString host = url.host().toLower();
    if (host.isEmpty())
        return true;
    static const QStringList hosts = insideHosts();
    for (const QString& inside : hosts) {
        // The dot keeps the match on whole labels: "a.localhost" is inside, "notlocalhost" is not.
        if (host == inside || host.endsWith(QLatin1Char('.') + inside))
            return true;
    }
    return false;
}

bool isBrowserAddress(const QUrl& url) {
    if (url.isEmpty() || !url.isValid())
        return false;
    static const QStringList inner = {QStringLiteral("about"), QStringLiteral("javascript"), QStringLiteral("data"),
                                      QStringLiteral("blob")};
    return !inner.contains(url.scheme().toLower());
}

bool engineLoads(const QUrl& url) {
    static const QStringList schemes = {QStringLiteral("http"),  QStringLiteral("https"),       QStringLiteral("file"),
                                        QStringLiteral("data"),  QStringLiteral("blob"),        QStringLiteral("about"),
                                        QStringLiteral("javascript"), QStringLiteral("filesystem"),
                                        QStringLiteral("view-source"), QStringLiteral("qrc")};
    // An unknown or missing scheme is refused here, while isBrowserAddress, which lists what it
    // refuses, lets it through.
    return schemes.contains(url.scheme().toLower());
}

} // namespace qx::DashboardRules
