#include "dashboard/DashboardBase.h"

#include "dashboard/DashboardRules.h"
#include "helper/HelperConfig.h"
#include "helper/Paths.h"
#include "platform/UserDefaults.h"
#include "qx/BuildConfig.h"

namespace qx {

QUrl chooseDashboardBase(bool installed, const QString& configBase, const QString& setting) {
    if (installed) {
        const QUrl url(configBase, QUrl::StrictMode);
        if (DashboardRules::isUsableBase(url))
            return url;
    }
    // The setting belongs to an administrator and the application never writes it; a value that
    // is not a usable address is treated like no value rather than loading a broken page.
    if (!setting.isEmpty()) {
        const QUrl url(setting.trimmed(), QUrl::StrictMode);
        if (DashboardRules::isUsableBase(url))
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
