#include "dashboard/DashboardProfile.h"

#include "dashboard/DashboardRules.h"
#include "qx/BuildConfig.h"

#include <QStandardPaths>
#include <QWebEngineProfile>

namespace qx::DashboardProfile {

namespace {
QString under(QStandardPaths::StandardLocation location) {
    // Fixed folders rather than the application-named defaults, so the store does not move when
    // the process is started under another name (tests, a renamed binary).
    return QStandardPaths::writableLocation(location) + QStringLiteral("/Quorvix/QtWebEngine/") +
           QString::fromLatin1(storageName);
}
} // namespace

QString storagePath() { return under(QStandardPaths::GenericDataLocation); }
QString cachePath() { return under(QStandardPaths::GenericCacheLocation); }

QWebEngineProfile* create(QObject* parent) {
    auto* profile = new QWebEngineProfile(QString::fromLatin1(storageName), parent);
    profile->setPersistentStoragePath(storagePath());
    profile->setCachePath(cachePath());
    profile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
    // Cookies with an expiry are written to disk and outlive the process; session cookies end
    // with it, as in a browser.
    profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    profile->setHttpUserAgent(
        DashboardRules::userAgent(profile->httpUserAgent(), QString::fromUtf8(build::version)));
    return profile;
}

} // namespace qx::DashboardProfile
