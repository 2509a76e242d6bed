#pragma once

#include "app/shell/DashboardHost.h"
#include "helper/HelperConfig.h"
#include "platform/gui/Alerts.h"
#include "update/UpdateCheck.h"

#include <QDateTime>
#include <QNetworkCookie>
#include <QObject>
#include <QUrl>

#include <functional>
#include <optional>

namespace qx {

// The delegate's side of self-update: the check (at launch and hourly) and its request, the
// quiet moment, the installation and the update alert. The rules are UpdateCheck's and the work
// is the Updater's; this holds what the last check found.
class UpdateController : public QObject {
    Q_OBJECT
public:
    struct Environment {
        Alerts* alerts = nullptr; // required
        DashboardHost* dashboard = nullptr;
        // Updater::install (done on the main thread; never called for a refused second call)
        std::function<void(const QUrl&, const QString&, std::function<void(bool)>)> installUpdate;
        std::function<QDateTime()> now; // the quiet moment's clock
        std::function<QUrl()> dashboardBase;
        // UpdateCheck::request (the manifest request on the update thread)
        std::function<void(const QUrl&, const QList<QNetworkCookie>&, const QString&, const QString&, QObject*,
                           std::function<void(const UpdateCheck::Offer&)>)>
            requestManifest;
        std::function<void()> terminate; // the application's orderly quit (after a running setup)
        std::function<bool()> setupRunning; // an installer is rewriting the helper's files
    };

    // `config` and `version` are the delegate's and are read at each check.
    UpdateController(Environment env, const HelperConfig& config, const QString& version, QObject* parent = nullptr);

    void checkForUpdate();
    void askForUpdate(const QString& base, const QString& campus, const QList<QNetworkCookie>& cookies);
    bool quietMoment();
    void installUpdate();
    void openUpdate();

    // The user default that says a launch follows an installation that found the dashboard closed.
    static QString afterUpdateKey();

    std::optional<PendingUpdate> update; // set by the update check
    bool venueKnown = false; // set by the update check

private:
    Environment env_;
    const HelperConfig& config_;
    const QString& version_;
};

} // namespace qx
