#pragma once

#include "platform/gui/Alerts.h"
#include "app/shell/DashboardHost.h"
#include "app/shell/StatusMenuModel.h"
#include "app/shell/UpdateController.h"
#include "helper/Helper.h"
#include "helper/HelperConfig.h"
#include "setup/SetupWindow.h"
#include "update/UpdateCheck.h"

#include <QDateTime>
#include <QNetworkCookie>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QTimer;

namespace qx {

class HourlySchedule;

namespace platform {
class StatusItem;
class SingleInstance;
} // namespace platform

// The application delegate: lives as long as the process; owns the helper supervisor, the
// status item and its menu, the setup window and (through DashboardHost) the dashboard window.
// Runs the launch sequence, the status refresh, the status-menu commands and the orderly quit.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // The world outside the delegate. Tests replace parts of it (alerts answered by a script, no
    // browser opened, no real quit); the defaults are the real system.
    struct Environment {
        Alerts* alerts = nullptr; // required
        DashboardHost* dashboard = nullptr; // none: "Open Dashboard" does nothing
        std::function<bool(const QString&)> openUrl; // default: the desktop's URL opener
        std::function<bool(const QString&)> openFile; // default: the desktop's file opener
        std::function<bool(const QString&)> openPrivacySettings; // default: the system's privacy pane
        std::function<std::optional<QString>()> runningBundle; // default: the bundle we run from
        std::function<bool(const QString&)> reopenLater; // default: reopen that bundle in ~1 s
        std::function<void()> terminate; // default: leave the event loop (quit in order)
        std::function<void()> activate; // default: nothing to bring forward on X11
        std::function<bool()> canSelfUpdate; // default: Updater::canSelfUpdate
        // default: Updater::install (done on the main thread; never called for a refused second call)
        std::function<void(const QUrl&, const QString&, std::function<void(bool)>)> installUpdate;
        std::function<QDateTime()> now; // default: the local time (the quiet moment's clock)
        std::function<QUrl()> dashboardBase; // default: qx::dashboardBase
        // default: UpdateCheck::request (the manifest request on the update thread)
        std::function<void(const QUrl&, const QList<QNetworkCookie>&, const QString&, const QString&, QObject*,
                           std::function<void(const UpdateCheck::Offer&)>)>
            requestManifest;
        std::function<void()> startMultiview; // default: the shared loopback multiview server
    };

    explicit AppDelegate(Environment env, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Lifecycle.
    void applicationDidFinishLaunching();
    void applicationWillTerminate();
    bool applicationShouldHandleReopen(bool hasVisibleWindows);

    // Launch helpers.
    bool offerMoveToApplications();
    void enableLoginItem();
    void toggleLogin();
    void refreshStatus();

    // The status menu as it would open now (reads the configuration afresh into config()).
    QList<MenuItem> statusMenuModel();
    // Runs a status-menu action by its name; unknown names do nothing.
    void perform(const QString& action);

    // Commands.
    void showDashboard();
    void openDashboard();
    void openPanel();
    void showLog();
    void restartHelper();
    void takeOverNow();
    void openScreenRecording();
    void openLocalNetwork();
    void openFiles();
    void showSetup();
    void quit();
    void installUpdateNow();
    void openUpdate();

    // The update check (at launch and hourly), its request, the quiet moment and the installation.
    void checkForUpdate();
    void askForUpdate(const QString& base, const QString& campus, const QList<QNetworkCookie>& cookies);
    bool quietMoment();
    void installUpdate();

    // Asks the application to end (the quit path; termination stops the helper).
    void terminate();
    bool isTerminating() const { return terminating_; }

    Helper& helper() { return *helper_; }
    SetupWindow& setup() { return *setup_; }
    platform::StatusItem* statusItem() const { return statusItem_.get(); }
    QMenu* statusMenu() const { return menu_.get(); }
    const HelperConfig& config() const { return config_; }
    const QString& version() const { return version_; }

    UpdateController& updates() { return *updates_; }

private:
    // Declared before the fields below that refer into the update controller.
    Environment env_;
    HelperConfig config_;
    QString version_;
    std::unique_ptr<UpdateController> updates_;

public:
    std::optional<PendingUpdate>& update; // the update controller's: set by the update check
    bool& venueKnown; // the update controller's: set by the update check

private:
    void quitWhenSetupEnds();
    void launchHelperIfConsented();
    void setupFinished(bool ok);
    void rebuildMenu();

    std::unique_ptr<platform::SingleInstance> instance_;

    std::unique_ptr<platform::StatusItem> statusItem_;
    std::unique_ptr<Helper> helper_;
    std::unique_ptr<SetupWindow> setup_;

    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<HourlySchedule> updateSchedule_;
    QTimer* statusTimer_ = nullptr;
    bool terminating_ = false;
    bool terminated_ = false;
    // A setup in progress: whether the helper was wanted before it, and whether a quit waits for it.
    bool helperWantedBeforeSetup_ = false;
    bool quitAfterSetup_ = false;
};

} // namespace qx
