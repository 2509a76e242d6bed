#include "helper/DashboardBase.h"

#include "helper/HelperConfig.h"
#include "helper/Paths.h"
#include "platform/UserDefaults.h"
#include "qx/BuildConfig.h"

namespace qx {

bool isUsableBase(const QUrl& url) {
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QUrl chooseDashboardBase(bool installed, const QString& configBase, const QString& setting) {
    if (installed) {
        const QUrl url(configBase, QUrl::StrictMode);
        if (isUsableBase(url))
            return url;
    }
    // The setting belongs to an administrator and the application never writes it; a value that
    // is not a usable address is treated like no value rather than loading a broken page.
    if (!setting.isEmpty()) {
        const QUrl url(setting.trimmed(), QUrl::StrictMode);
        if (isUsableBase(url))
            return url;
    }
    return QUrl(QString::fromUtf8(build::defaultServiceBase));
}

QUrl dashboardBase() {
    const bool installed = Paths::isInstalled();
    const QString configBase = installed ? HelperConfig::load().base : QString();
    return chooseDashboardBase(installed, configBase, UserDefaults::stringValue(QStringLiteral("dashboardBase")));
}

} // namespace qx
