#include "app/shell/AppDelegate.h"

#include "app/shell/MoveToApplications.h"
#include "app/shell/ShellTexts.h"
#include "app/shell/StatusMenuView.h"
#include "helper/DashboardBase.h"
#include "helper/Paths.h"
#include "helper/TakeOver.h"
#include "multiview/MultiviewServer.h"
#include "platform/AppBundle.h"
#include "platform/LauncherEntry.h"
#include "platform/LoginItem.h"
#include "platform/ScreenCapture.h"
#include "platform/SingleInstance.h"
#include "platform/UserDefaults.h"
#include "platform/gui/StatusItem.h"
#include "platform/gui/Workspace.h"
#include "update/HourlySchedule.h"
#include "update/Updater.h"

#include <QCoreApplication>
#include <QFile>
#include <QMenu>
#include <QTimer>

#include <utility>

#include "qx/BuildConfig.h"

namespace qx {

namespace {

constexpr int kUpdateIntervalMs = 3600 * 1000;

// Hourly, unless a soak run asks for a shorter interval (off unless QX_UPDATE_INTERVAL_S is set).
qint64 updateIntervalMs() {
    return HourlySchedule::intervalFromEnvironment(qgetenv("QX_UPDATE_INTERVAL_S"), kUpdateIntervalMs);
}
constexpr int kStatusIntervalMs = 5 * 1000;
// How long a copy reopened by a move waits for the quitting one: its helper stops within about 3 s.
constexpr int kReopenWaitMs = 8 * 1000;
// How long a quit (or an installed update) waits for a running setup before it ends it anyway.
constexpr int kSetupQuitWaitMs = 10 * 60 * 1000;

const QString kTookOver = QStringLiteral("tookOver");
const QString kNoLoginItem = QStringLiteral("noLoginItem");

// The application's icon and the status icons (which trays look up by name), for the launcher.
QList<platform::LauncherEntry::Icon> launcherIcons() {
    QList<platform::LauncherEntry::Icon> icons;
    const struct {
        QString name, context, resource;
    } wanted[] = {
        {QString::fromUtf8(qx::build::bundleId), QStringLiteral("apps"), QStringLiteral(":/MenuIcon.svg")},
        {QStringLiteral("quorvix-status-symbolic"), QStringLiteral("status"), QStringLiteral(":/MenuIcon.svg")},
        {QStringLiteral("quorvix-status-dimmed-symbolic"), QStringLiteral("status"), QStringLiteral(":/MenuIconDimmed.svg")},
    };
    for (const auto& w : wanted) {
        QFile f(w.resource);
        if (f.open(QIODevice::ReadOnly))
            icons.append({w.name, w.context, f.readAll()});
    }
    return icons;
}

bool screenCaptureGranted() {
    return platform::ScreenCapture::preflight() == platform::ScreenCapture::Access::Granted;
}

AppDelegate::Environment withDefaults(AppDelegate::Environment env) {
    if (!env.openUrl)
        env.openUrl = platform::Workspace::openUrl;
    if (!env.openFile)
        env.openFile = platform::Workspace::openFile;
    if (!env.openPrivacySettings)
        env.openPrivacySettings = platform::Workspace::openPrivacySettings;
    if (!env.runningBundle)
        env.runningBundle = platform::AppBundle::runningBundle;
    if (!env.reopenLater)
        env.reopenLater = platform::AppBundle::reopenLater;
    if (!env.terminate)
        // exit(), not quit(): quit() first asks every window to close, and the status window
        // (where there is no tray) refuses, being the only way back into the application.
        env.terminate = [] { QCoreApplication::exit(0); };
    if (!env.activate)
        env.activate = [] {};
    if (!env.canSelfUpdate)
        env.canSelfUpdate = [] { return Updater::canSelfUpdate(); };
    if (!env.installUpdate)
        env.installUpdate = Updater::install;
    if (!env.now)
        env.now = [] { return QDateTime::currentDateTime(); };
    if (!env.dashboardBase)
        env.dashboardBase = dashboardBase;
    if (!env.requestManifest)
        env.requestManifest = UpdateCheck::request;
    if (!env.startMultiview)
        env.startMultiview = [] { MultiviewServer::shared().start(); };
    return env;
}

QString bundleVersion(const std::optional<QString>& bundle) {
    // Outside a bundle (a development build) the build's own version stands in for the bundle's.
    if (!bundle)
        return QString::fromUtf8(qx::build::version);
    return platform::AppBundle::shortVersion(*bundle).value_or(QStringLiteral("1.0"));
}

UpdateController::Environment updateEnvironment(const AppDelegate::Environment& env, std::function<void()> terminate,
                                               std::function<bool()> setupRunning) {
    UpdateController::Environment u;
    u.alerts = env.alerts;
    u.dashboard = env.dashboard;
    u.installUpdate = env.installUpdate;
    u.now = env.now;
    u.dashboardBase = env.dashboardBase;
    u.requestManifest = env.requestManifest;
    u.terminate = std::move(terminate);
    u.setupRunning = std::move(setupRunning);
    return u;
}

} // namespace

AppDelegate::AppDelegate(Environment env, QObject* parent)
    : QObject(parent), env_(withDefaults(std::move(env))), config_(HelperConfig::load()),
      version_(bundleVersion(env_.runningBundle())),
      updates_(std::make_unique<UpdateController>(updateEnvironment(
                    env_, [this] { quitWhenSetupEnds(); }, [this] { return setup_ && setup_->isRunning(); }),
                config_, version_)),
      update(updates_->update), venueKnown(updates_->venueKnown), helper_(std::make_unique<Helper>()),
      setup_(std::make_unique<SetupWindow>()) {
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate);
}

AppDelegate::~AppDelegate() {
    helper_->onChange = nullptr;
    setup_->beforeInstall = nullptr;
    setup_->onFinished = nullptr;
    if (statusItem_)
        statusItem_->disconnect(this);
}

void AppDelegate::applicationDidFinishLaunching() {
    // 1. One copy per user: a second one leaves at once, touching nothing. A copy that a move
    // started is no second copy: the one that started it is on its way out (stopping its helper
    // can take a few seconds), so it waits for that one's lock instead of handing over to it.
    const bool reopened = platform::AppBundle::startedByReopen();
    instance_ = std::make_unique<platform::SingleInstance>(QString::fromUtf8(qx::build::bundleId));
    if (!instance_->isOnlyInstance() && reopened)
        instance_->waitForLock(kReopenWaitMs);
    if (!instance_->isOnlyInstance()) {
        // Opening the application again is how a user asks the running copy for its dashboard.
        instance_->askRunningToReopen();
        terminate();
        return;
    }
    // The login item follows the application, so a copy that was moved (into the Applications
    // folder, say) is the one that starts at the next login, not the old one in the Trash. So does
    // the launcher entry of a copy the user installed; one the package manager installed has the
    // package's.
    if (const std::optional<QString> bundle = env_.runningBundle()) {
        namespace Bundle = platform::AppBundle;
        const QString program = Bundle::executableIn(*bundle);
        platform::LoginItem::followProgram(program);
        if (!Bundle::isPackageManaged(*bundle)) {
            if (Bundle::isInApplicationsFolder(*bundle))
                platform::LauncherEntry::install(program, launcherIcons());
            else
                platform::LauncherEntry::followProgram(program);
        }
    }

    QPointer<AppDelegate> reopenTarget(this);
    instance_->onReopen([reopenTarget] {
        if (reopenTarget && reopenTarget->env_.dashboard)
            reopenTarget->applicationShouldHandleReopen(reopenTarget->env_.dashboard->hasVisibleWindows());
    });

    // 2-3. The status item with its menu. The menu is filled now and kept filled (each time it
    // opens, and with the status refresh), because a D-Bus tray may show it, or send a click to
    // one of its items, without asking for a refill first.
    statusItem_ = std::make_unique<platform::StatusItem>();
    statusItem_->setTemplateImage(QStringLiteral("MenuIcon"));
    statusItem_->setToolTip(QString(shellTexts().appName));
    menu_ = std::make_unique<QMenu>();
    menu_->setObjectName(QStringLiteral("qxStatusMenu"));
    statusItem_->setMenu(menu_.get());
    connect(statusItem_.get(), &platform::StatusItem::menuAboutToShow, this, &AppDelegate::rebuildMenu);
    rebuildMenu();
    statusItem_->show();

    // 4. The icon follows the helper.
    QPointer<AppDelegate> self(this);
    helper_->onChange = [self] {
        if (self)
            self->refreshStatus();
    };

    // 5. The loopback multiview server listens from now on.
    env_.startMultiview();

    // 6. A setup stops the running helper first, and on success runs the new one with consent.
    setup_->beforeInstall = [self] {
        if (!self)
            return;
        self->helperWantedBeforeSetup_ = self->helper_->keepRunning();
        self->helper_->stopNow();
    };
    setup_->onFinished = [self](bool ok) {
        if (self)
            self->setupFinished(ok);
    };

    // 7. Offer the Applications folder; a move relaunches from there and this copy leaves. A
    // session that ended while the offer was open leaves too: a quitting copy starts nothing.
    if (offerMoveToApplications() || terminating_)
        return;

    // 8-9. Run the helper on a computer set up for it, with consent; otherwise show the dashboard.
    if (Paths::isInstalled()) {
        launchHelperIfConsented();
    } else {
        const bool afterUpdate = UserDefaults::boolValue(UpdateController::afterUpdateKey());
        UserDefaults::setValue(UpdateController::afterUpdateKey(), false);
        if (!afterUpdate)
            showDashboard();
    }
    if (terminating_)
        return;

    // 10-11. The update check now and hourly; the status refresh every 5 s.
    checkForUpdate();
    // The hourly check keeps to the wall clock: one missed while the computer slept runs at wake.
    updateSchedule_ = std::make_unique<HourlySchedule>(this, [this] { checkForUpdate(); },
                                                       HourlySchedule::Options{updateIntervalMs(), 10 * 1000, {}});
    updateSchedule_->start();
    statusTimer_ = new QTimer(this);
    connect(statusTimer_, &QTimer::timeout, this, &AppDelegate::refreshStatus);
    statusTimer_->start(kStatusIntervalMs);
    refreshStatus();
}

void AppDelegate::launchHelperIfConsented() {
    const bool old = TakeOver::oldSetupPresent(helper_->pid());
    if (!UserDefaults::boolValue(kTookOver)) {
        env_.activate();
        Alert alert;
        const ShellTexts& tx = shellTexts();
        if (old) {
            alert.title = QString(tx.takeOverTitle);
            alert.text = QString(tx.takeOverText).arg(config_.roleName(), config_.venueName());
            alert.buttons = {QString(tx.takeOverButton), QString(tx.notNow)};
        } else {
            alert.title = QString(tx.startTitle);
            alert.text = QString(tx.startText).arg(config_.roleName(), config_.venueName());
            alert.buttons = {QString(tx.startButton), QString(tx.notNow)};
        }
        const int answer = env_.alerts->ask(alert);
        if (terminating_)
            return; // the session ended while asking: that is no answer
        if (answer != 0) {
            refreshStatus();
            return;
        }
        UserDefaults::setValue(kTookOver, true);
        enableLoginItem();
    }
    if (old)
        TakeOver::run(helper_->pid());
    if (config_.role == QLatin1String("media") && !screenCaptureGranted())
        platform::ScreenCapture::request();
    helper_->start();
}

void AppDelegate::setupFinished(bool ok) {
    const bool helperWasWanted = std::exchange(helperWantedBeforeSetup_, false);
    if (ok) {
        config_ = HelperConfig::load();
        UserDefaults::setValue(kTookOver, true);
        enableLoginItem();
        if (config_.role == QLatin1String("media"))
            platform::ScreenCapture::request(); // without asking first whether it is granted
        helper_->start();
    } else if (helperWasWanted && Paths::isInstalled()) {
        // A failed repeat setup leaves the computer as it was, its helper running again.
        helper_->start();
    }
    if (quitAfterSetup_)
        terminate();
}

void AppDelegate::applicationWillTerminate() {
    if (terminated_)
        return;
    terminated_ = true;
    terminating_ = true;
    // An installation still checking stops here: the teardown does not wait for its hashing, and
    // no new version opens after the user quit.
    Updater::cancel();
    helper_->stopNow();
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    if (!hasVisibleWindows)
        showDashboard();
    return true;
}

void AppDelegate::terminate() {
    terminating_ = true;
    env_.terminate();
}

bool AppDelegate::offerMoveToApplications() {
    MoveToApplications::Environment m;
    m.alerts = env_.alerts;
    m.runningBundle = env_.runningBundle;
    m.reopenLater = env_.reopenLater;
    m.activate = env_.activate;
    m.terminating = [this] { return terminating_; };
    m.terminate = [this] { terminate(); };
    return MoveToApplications(std::move(m)).offer();
}

void AppDelegate::enableLoginItem() {
    if (UserDefaults::boolValue(kNoLoginItem))
        return;
    if (platform::LoginItem::status() != platform::LoginItem::Status::Enabled)
        platform::LoginItem::registerApp(); // errors are not reported; the menu shows the state
}

void AppDelegate::toggleLogin() {
    if (platform::LoginItem::status() == platform::LoginItem::Status::Enabled)
        platform::LoginItem::unregisterApp();
    else
        enableLoginItem();
}

void AppDelegate::refreshStatus() {
    if (!statusItem_)
        return;
    const Helper::State s = helper_->state();
    statusItem_->setDimmed(Paths::isInstalled() && s != Helper::State::Running && s != Helper::State::Starting);
    // The menu follows too, unless it is open in front of the user (then it is current already).
    if (!statusItem_->isMenuOpen())
        rebuildMenu();
}

QList<MenuItem> AppDelegate::statusMenuModel() {
    config_ = HelperConfig::load();
    StatusMenuInput in;
    in.installed = Paths::isInstalled();
    in.role = config_.role;
    in.roleName = config_.roleName();
    in.venueName = config_.venueName();
    in.state = helper_->state();
    in.startedAt = helper_->startedAt();
    in.now = QDateTime::currentDateTime();
    if (in.installed)
        in.lastLogLine = helper_->lastLogLine();
    in.update = update;
    in.canSelfUpdate = env_.canSelfUpdate();
    in.version = version_;
    in.tookOver = UserDefaults::boolValue(kTookOver);
    const qint32 pid = helper_->pid();
    in.oldSetupPresent = [pid] { return TakeOver::oldSetupPresent(pid); };
    in.loginEnabled = platform::LoginItem::status() == platform::LoginItem::Status::Enabled;
    in.screenCaptureGranted = screenCaptureGranted();
    in.setupRunning = setup_->isRunning();
    return buildStatusMenu(in);
}

void AppDelegate::rebuildMenu() {
    QPointer<AppDelegate> self(this);
    fillMenu(menu_.get(), statusMenuModel(), [self](const QString& action) {
        // Run after the menu has closed, as a menu-bar item's action does.
        QTimer::singleShot(0, self, [self, action] {
            if (self)
                self->perform(action);
        });
    });
}

void AppDelegate::perform(const QString& action) {
    static const QHash<QString, void (AppDelegate::*)()> actions = {
        {QStringLiteral("showDashboard"), &AppDelegate::showDashboard},
        {QStringLiteral("openDashboard"), &AppDelegate::openDashboard},
        {QStringLiteral("openPanel"), &AppDelegate::openPanel},
        {QStringLiteral("showLog"), &AppDelegate::showLog},
        {QStringLiteral("restartHelper"), &AppDelegate::restartHelper},
        {QStringLiteral("takeOverNow"), &AppDelegate::takeOverNow},
        {QStringLiteral("openScreenRecording"), &AppDelegate::openScreenRecording},
        {QStringLiteral("openLocalNetwork"), &AppDelegate::openLocalNetwork},
        {QStringLiteral("openFiles"), &AppDelegate::openFiles},
        {QStringLiteral("toggleLogin"), &AppDelegate::toggleLogin},
        {QStringLiteral("showSetup"), &AppDelegate::showSetup},
        {QStringLiteral("quit"), &AppDelegate::quit},
        {QStringLiteral("installUpdateNow"), &AppDelegate::installUpdateNow},
        {QStringLiteral("openUpdate"), &AppDelegate::openUpdate},
    };
    if (const auto it = actions.find(action); it != actions.end())
        (this->*it.value())();
}

void AppDelegate::showDashboard() {
    if (env_.dashboard)
        env_.dashboard->showDashboard();
}

void AppDelegate::openDashboard() { env_.openUrl(config_.base + QStringLiteral("/dashboard")); }

void AppDelegate::openPanel() { env_.openUrl(QStringLiteral("http://localhost:") + QString::number(config_.panelPort)); }

void AppDelegate::showLog() { env_.openFile(Paths::logFile()); }

void AppDelegate::restartHelper() {
    if (!setup_->isRunning()) // a tray may send a click to a disabled item
        helper_->restart();
}

void AppDelegate::takeOverNow() {
    if (setup_->isRunning())
        return;
    UserDefaults::setValue(kTookOver, true);
    enableLoginItem();
    TakeOver::run(helper_->pid());
    helper_->start();
}

void AppDelegate::openScreenRecording() {
    platform::ScreenCapture::request();
    env_.openPrivacySettings(QStringLiteral("Privacy_ScreenCapture"));
}

void AppDelegate::openLocalNetwork() { env_.openPrivacySettings(QStringLiteral("Privacy_LocalNetwork")); }

void AppDelegate::openFiles() { env_.openPrivacySettings(QStringLiteral("Privacy_FilesAndFolders")); }

void AppDelegate::showSetup() { setup_->show(); }

void AppDelegate::quit() {
    if (setup_->isRunning()) {
        // Ending now would kill the installer halfway through writing the helper's files.
        env_.activate();
        const ShellTexts& tx = shellTexts();
        const int answer = env_.alerts->ask({QString(tx.setupRunningTitle), QString(tx.setupRunningText),
                                             {QString(tx.quitAnyway), QString(tx.cancel)}});
        if (answer == 0)
            quitWhenSetupEnds();
        return;
    }
    if (helper_->pid() <= 0) {
        terminate();
        return;
    }
    env_.activate();
    const ShellTexts& tx = shellTexts();
    const int answer = env_.alerts->ask(
        {QString(tx.quitTitle), QString(tx.quitText).arg(config_.roleName()), {QString(tx.quitButton), QString(tx.cancel)}});
    if (answer == 0)
        terminate();
}

void AppDelegate::quitWhenSetupEnds() {
    if (!setup_->isRunning()) {
        terminate();
        return;
    }
    if (quitAfterSetup_)
        return;
    quitAfterSetup_ = true;
    // setupFinished() quits; an installer that hangs is ended with the application after a while.
    QTimer::singleShot(kSetupQuitWaitMs, this, [this] {
        if (!terminating_)
            terminate();
    });
}

void AppDelegate::checkForUpdate() { updates_->checkForUpdate(); }

void AppDelegate::askForUpdate(const QString& base, const QString& campus, const QList<QNetworkCookie>& cookies) {
    updates_->askForUpdate(base, campus, cookies);
}

bool AppDelegate::quietMoment() { return updates_->quietMoment(); }

void AppDelegate::installUpdate() { updates_->installUpdate(); }

void AppDelegate::installUpdateNow() { installUpdate(); }

void AppDelegate::openUpdate() { updates_->openUpdate(); }

} // namespace qx
