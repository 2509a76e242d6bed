#include "dashboard/DashboardRules.h"

#include <algorithm>
#include <cmath>

namespace qx::DashboardRules {

QUrl dashboardAddress(const QUrl& base) {
    QUrl url = base;
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("dashboard"));
    return url;
}

bool hostChanged(const QUrl& current, const QUrl& next) { return current.host() != next.host(); }

namespace {
double onGrid(double zoom) { return std::round(zoom * 100.0) / 100.0; }
} // namespace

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

bool isUsableBase(const QUrl& url) {
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace qx::DashboardRules
