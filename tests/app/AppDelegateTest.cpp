// The application delegate driven as the user would: launches with scripted alert answers, the
// status menu's commands, the move into the Applications folder, the login item and quit. Real
// helper processes, real files in the test's home folder; only the alerts, the URL opener, the
// dashboard window and the final quit are stand-ins.
#include "app/shell/AppDelegate.h"
#include "app/shell/StatusMenuView.h"
#include "helper/Paths.h"
#include "platform/LauncherEntry.h"
#include "platform/LoginItem.h"
#include "platform/UserDefaults.h"
#include "platform/gui/StatusItem.h"

#include "StandinService.h"
#include "TestEnv.h"

#include "DelegateFakes.h"
#include "MenuSearch.h"
#include "QtPrinters.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QAbstractButton>
#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>
#include <QWidget>
#include <QWidgetAction>

#include <csignal>

#include "qx/BuildConfig.h"

using namespace qx;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

namespace {

using qx::test::CountingDashboard;
using qx::test::ScriptedAlerts;

// Creates the missing parent folders first, so a test can put a file anywhere in a fresh home. The
// ASSERT returns from this helper alone: the calling test goes on with the failure recorded. The
// QFile closes when it leaves scope, so the data is written out before the caller's next step,
// such as a launch that reads it.
void writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(data);
}

using qx::test::readFile;

// Signal 0 delivers nothing and just asks whether the target exists; the negated number addresses
// the whole process group. The guard matters for a pid of 0, which the helper reports when nothing
// was started: kill(0, 0) would ask about the test's own group and succeed.
bool processGroupAlive(qint32 pgid) { return pgid > 0 && ::kill(-pgid, 0) == 0; }

using qx::test::find;

// Holds one delegate at a time together with the recorders its environment writes to. A test
// prepares files, defaults and alert answers first, calls launch() or make(), then reads the
// recorders and the delegate's own state.
class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The single-instance lock then lives in this test's home, apart from any real copy.
        qunsetenv("XDG_RUNTIME_DIR");
    }

    // Termination comes before destruction because it is what stops the helper's process group;
    // without it a helper sleeping for 300 seconds could outlive its test. A test may have called
    // applicationWillTerminate() itself, so the call has to bear being repeated.
    void TearDown() override {
        if (delegate)
            delegate->applicationWillTerminate();
        delegate.reset();
    }

    // Ends the delegate from an earlier call before building the next, so two launches in one test
    // stand for quitting and opening again, not for two copies side by side. Any reference
    // returned earlier dangles after this call. Nothing is launched yet, which lets a test call
    // single methods such as toggleLogin() or version() on their own.
    AppDelegate& make() {
        if (delegate)
            delegate->applicationWillTerminate();
        delegate.reset();
        AppDelegate::Environment env;
        env.alerts = &alerts;
        env.dashboard = &dashboard;
        // The lambdas capture the fixture and run whenever the delegate calls them, so the
        // fixture's recorders must outlive the delegate. Returning true reports a successful
        // opening.
        env.openUrl = [this](const QString& u) {
            opened << u;
            return true;
        };
        env.openFile = [this](const QString& p) {
            openedFiles << p;
            return true;
        };
        // Reports failure, unlike the other openers. CommandsOpenTheirAddresses therefore also
        // shows that a pane that could not be opened is not passed on to openUrl, since opened
        // stays empty there.
        env.openPrivacySettings = [this](const QString& anchor) {
            privacyPanes << anchor;
            return false;
        };
        // Reads the member at the time of the call. A test picks the place the app seems to run
        // from by assigning bundle before make() or launch(); std::nullopt means there is no
        // bundle at all.
        env.runningBundle = [this] { return bundle; };
        env.reopenLater = [this](const QString& p) {
            reopened << p;
            return true;
        };
        // Counts the request and lets the process go on, so a test can still look at the helper,
        // the menu and the files after a quit.
        env.terminate = [this] { ++terminated; };
        env.startMultiview = [this] { ++multiviewStarts; };
        // Calls done(true) before returning, so whatever the delegate does after a successful
        // install happens inside installUpdateNow(), and a test can check the outcome straight
        // after that call.
        env.installUpdate = [this](const QUrl&, const QString&, std::function<void(bool)> done) {
            ++updateInstalls;
            done(true);
        };
        // The update check is recorded, never sent: no test talks to the real service.
        env.requestManifest = [this](const QUrl& url, const QList<QNetworkCookie>&, const QString&, const QString&, QObject*,
                                     std::function<void(const UpdateCheck::Offer&)>) { manifestRequests << url; };
        delegate = std::make_unique<AppDelegate>(env);
        return *delegate;
    }

    // Everything that launch decisions depend on (helper files, tookOver, bundle, scripted
    // answers) has to be in place before this call, because the alerts are asked and the helper is
    // started inside it.
    AppDelegate& launch() {
        AppDelegate& d = make();
        d.applicationDidFinishLaunching();
        return d;
    }

    // A computer set up as a helper whose helper sleeps (and so keeps running).
    void installHelper(const QByteArray& env = "ROLE=foh\nCAMPUS=hlw\n") {
        // The exec puts sleep in the shell's place. Its 300 seconds are longer than the longest
        // wait in these tests, 60 seconds, so the helper ends because something stopped it and not
        // by itself.
        writeFile(Paths::startScript(), "exec sleep 300\n");
        writeFile(Paths::envFile(), env);
    }

    // An earlier install's login agent, as the take-over finds it.
    QString oldAgentFile() const {
        return qx::test::home() + QStringLiteral("/.config/systemd/user/") + QString::fromUtf8(qx::build::oldAgent1) +
               QStringLiteral(".service");
    }
    void addOldAgent() { writeFile(oldAgentFile(), "[Service]\nExecStart=/bin/true\n"); }
    // A take-over keeps the earlier install's service file under its own name in a folder below
    // the helper's, instead of deleting it. LaunchDecisionTable checks both ends: the file is here
    // and gone from the systemd folder, or the reverse.
    bool oldAgentDisabled() const {
        return QFileInfo::exists(Paths::helperDir() + QStringLiteral("/disabled-launchagent/") +
                                 QFileInfo(oldAgentFile()).fileName());
    }

    // The answers are button indexes, used in order: 0 is the first button in the alert's list, 1
    // the second. With {1, 0} the first alert gets its second button and the next alert its first.
    // The shown list grows over several launches unless a test clears it.
    ScriptedAlerts alerts;
    CountingDashboard dashboard;
    QStringList opened, openedFiles, privacyPanes, reopened;
    std::optional<QString> bundle;
    int terminated = 0;
    int multiviewStarts = 0;
    int updateInstalls = 0;
    // Filled by a lambda that drops the callback, so an update check made through this environment
    // gets no offer back. A pending update exists in these tests where one is assigned to the
    // delegate directly.
    QList<QUrl> manifestRequests;
    // Declared last, so it is destroyed before the recorders that its environment points to.
    std::unique_ptr<AppDelegate> delegate;
};

// Which of the two titles appears depends on whether an earlier install's agent is found: this one
// without it, the next one with it.
const QString kStartTitle = QStringLiteral("Start Quorvix on this computer?");
const QString kTakeOverTitle = QStringLiteral("Run Quorvix from the menu bar?");

} // namespace

// ---- Launch decisions -----------------------------------------------------------------------------

TEST_F(AppDelegateTest, LaunchDecisionTable) {
    // One row is one computer at launch: whether consent was given before, whether an earlier
    // install is present, which button is pressed, and what must follow. Row {false, true, 1,
    // kTakeOverTitle, false}, for example, means the take-over alert is refused, no helper starts
    // and the old agent file stays where it was.
    struct Case {
        bool tookOver;
        bool old;
        int answer; // -1: no alert expected
        QString title;
        bool started;
    };
    const Case cases[] = {
        {true, false, -1, {}, true},
        {true, true, -1, {}, true},
        {false, false, 0, kStartTitle, true},
        {false, true, 0, kTakeOverTitle, true},
        {false, false, 1, kStartTitle, false},
        {false, true, 1, kTakeOverTitle, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "tookOver " << c.tookOver << " old " << c.old << " answer " << c.answer);
        // Rows share one home, so each starts by clearing what the one before left. The folder
        // with disabled agents lies inside the helper folder and goes with it; otherwise
        // oldAgentDisabled() would still be true from the second row when the third is checked.
        QDir(Paths::helperDir()).removeRecursively();
        QFile::remove(oldAgentFile());
        QFile::remove(platform::LoginItem::entryPath());
        // Written for each row, also when false, because a consenting launch stores true and would
        // silence the alert in the next row.
        UserDefaults::setValue(QStringLiteral("tookOver"), c.tookOver);
        installHelper();
        if (c.old)
            addOldAgent();
        alerts.shown.clear();
        // For the rows without an alert this leaves -1 in the script. It is not meant to be used
        // up: the check for an empty shown list fails if an alert asks for it.
        alerts.answers = {c.answer};

        AppDelegate& d = launch();

        if (c.title.isEmpty()) {
            EXPECT_TRUE(alerts.shown.isEmpty());
        } else {
            ASSERT_EQ(alerts.shown.size(), 1);
            EXPECT_EQ(alerts.shown[0].title, c.title);
        }
        EXPECT_EQ(d.helper().pid() > 0, c.started);
        // A pid above 0 says only that the delegate believes in a helper; this asks the system.
        // For a refused row the pid is 0, which processGroupAlive() answers with false.
        EXPECT_EQ(processGroupAlive(d.helper().pid()), c.started);
        // Consent is remembered and registers the login item; a refusal changes nothing.
        const bool consented = c.tookOver || c.answer == 0;
        EXPECT_EQ(UserDefaults::boolValue(QStringLiteral("tookOver")), consented);
        // Compared with the answer and not with consented: in the rows with earlier consent no
        // alert is shown, the answer is -1 and the launch does not register a login item.
        // Registration belongs to the moment consent is given.
        EXPECT_EQ(platform::LoginItem::status() == platform::LoginItem::Status::Enabled, c.answer == 0);
        // The earlier install is taken over only on the way to starting ours.
        EXPECT_EQ(oldAgentDisabled(), c.old && c.started);
        // The counterpart of the check above. In rows without an earlier install both are false;
        // in the others exactly one is true, so the agent file is neither lost nor present twice.
        EXPECT_EQ(QFileInfo::exists(oldAgentFile()), c.old && !c.started);
        EXPECT_EQ(d.statusItem()->isDimmed(), !c.started);
        EXPECT_EQ(dashboard.shown, 0);
        EXPECT_EQ(terminated, 0);
    }
}

TEST_F(AppDelegateTest, StartAlertNamesRoleAndVenue) {
    installHelper("ROLE=foh\nCAMPUS=hlw\n");
    alerts.answers = {1};
    launch();
    ASSERT_EQ(alerts.shown.size(), 1);
    const Alert& a = alerts.shown[0];
    EXPECT_EQ(a.text, QStringLiteral("This computer is set up as the Front of House for Hollowmere, but its helper isn't "
                                     "running. Only start it if this is the computer that should do that job (not a spare "
                                     "or an old one)."));
    EXPECT_EQ(a.buttons, QStringList({QStringLiteral("Start"), QStringLiteral("Not Now")}));
}

TEST_F(AppDelegateTest, TakeOverAlertText) {
    // VENUE is free text and appears in the alert as written, while a CAMPUS code such as hlw is
    // turned into a name, Hollowmere in the test above.
    installHelper("ROLE=stream\nVENUE=Main Hall\n");
    addOldAgent();
    alerts.answers = {1};
    launch();
    ASSERT_EQ(alerts.shown.size(), 1);
    const Alert& a = alerts.shown[0];
    EXPECT_EQ(a.text, QStringLiteral("This computer's Quorvix helper (Stream Mix, Main Hall) runs in a Terminal window "
                                     "today. Quorvix can take it over: the Terminal window stops, and from now on the "
                                     "helper runs from this menu bar app and starts at login.\n\nIt stops for a few "
                                     "seconds while it switches over."));
    EXPECT_EQ(a.buttons, QStringList({QStringLiteral("Take Over"), QStringLiteral("Not Now")}));
}

TEST_F(AppDelegateTest, NotNowLeavesTheIconDimmedAndAsksAgainNextLaunch) {
    installHelper();
    alerts.answers = {1};
    // The checks on first come before the second launch(), which destroys that delegate. The shown
    // list is not cleared in between, so the final size of 2 is one alert for each launch.
    AppDelegate& first = launch();
    EXPECT_TRUE(first.statusItem()->isDimmed());
    EXPECT_EQ(first.helper().pid(), 0);
    alerts.answers = {1};
    launch();
    EXPECT_EQ(alerts.shown.size(), 2);
}

TEST_F(AppDelegateTest, NoLoginItemIsHonouredOnConsent) {
    installHelper();
    // Set before the launch, since consent and registration both happen inside it.
    UserDefaults::setValue(QStringLiteral("noLoginItem"), true);
    alerts.answers = {0};
    AppDelegate& d = launch();
    EXPECT_GT(d.helper().pid(), 0);
    EXPECT_TRUE(UserDefaults::boolValue(QStringLiteral("tookOver")));
    // Looks for the file instead of asking status(), which also says NotRegistered for an entry
    // that exists but is switched off.
    EXPECT_FALSE(QFileInfo::exists(platform::LoginItem::entryPath()));
}

TEST_F(AppDelegateTest, NotSetUpOpensTheDashboardUnlessJustUpdated) {
    // Without installHelper() the computer counts as not set up, so there is nothing to ask about
    // and the dashboard opens. The counter runs on over the three launches: 1 after the first,
    // still 1 after the update launch, 2 after the last.
    launch();
    EXPECT_TRUE(alerts.shown.isEmpty());
    EXPECT_EQ(dashboard.shown, 1);
    EXPECT_FALSE(delegate->statusItem()->isDimmed()); // a dashboard-only computer is never dimmed

    UserDefaults::setValue(QStringLiteral("afterUpdate"), true);
    launch();
    EXPECT_EQ(dashboard.shown, 1);
    EXPECT_FALSE(UserDefaults::boolValue(QStringLiteral("afterUpdate")));
    launch(); // the flag served once
    EXPECT_EQ(dashboard.shown, 2);
}

// The first delegate stays alive and keeps the single-instance lock while others try to launch in
// the same process. They get their own environment, because make() would end the first one.
TEST_F(AppDelegateTest, SecondCopyLeavesWithoutDoingAnything) {
    AppDelegate& first = launch();
    ASSERT_EQ(terminated, 0);
    AppDelegate::Environment env;
    env.alerts = &alerts;
    env.dashboard = &dashboard;
    // A separate counter keeps the second copy's exit apart from the first copy's, which must not
    // happen.
    int secondTerminated = 0;
    env.terminate = [&] { ++secondTerminated; };
    env.startMultiview = [&] { ++multiviewStarts; };
    AppDelegate second(env);
    second.applicationDidFinishLaunching();
    EXPECT_EQ(secondTerminated, 1);
    // A copy that finds the lock taken has to stop before it creates a status item; otherwise the
    // user would see a second icon for a moment.
    EXPECT_EQ(second.statusItem(), nullptr);
    // Both environments add to the same counter, so 1 means that the first launch started it and
    // the second did not.
    EXPECT_EQ(multiviewStarts, 1);
    EXPECT_NE(first.statusItem(), nullptr);
    // Opening it again asks the running copy to reopen: with no window visible, the dashboard.
    EXPECT_TRUE(qx::test::waitUntil([&] { return dashboard.shown == 2; }, 2s));
    // With a window visible the same request changes nothing. No event marks something that does
    // not happen, so the test lets the event loop run for 300 ms and then finds the counter still
    // at 2: one from the first launch, one from the reopen before.
    dashboard.visible = true;
    AppDelegate(env).applicationDidFinishLaunching();
    qx::test::spin(300ms);
    EXPECT_EQ(dashboard.shown, 2);
}

// The argument says whether a window is visible. Both calls return true; the dashboard is shown
// only for false.
TEST_F(AppDelegateTest, ReopenWithNoWindowShowsTheDashboard) {
    AppDelegate& d = make();
    EXPECT_TRUE(d.applicationShouldHandleReopen(true));
    EXPECT_EQ(dashboard.shown, 0);
    EXPECT_TRUE(d.applicationShouldHandleReopen(false));
    EXPECT_EQ(dashboard.shown, 1);
}

// ---- Setup -------------------------------------------------------------------------------------------

TEST_F(AppDelegateTest, SetupStopsTheHelperAndStartsTheNewOneOnSuccess) {
    AppDelegate& d = launch(); // not set up yet
    // The delegate connects itself to the setup through these two callbacks. Calling them directly
    // plays an installer's start and end without running one.
    ASSERT_TRUE(d.setup().beforeInstall && d.setup().onFinished);

    d.setup().onFinished(false); // a failed setup changes nothing
    EXPECT_FALSE(UserDefaults::boolValue(QStringLiteral("tookOver")));
    EXPECT_EQ(d.helper().pid(), 0);

    installHelper("ROLE=stream\nCAMPUS=brk\n"); // what the installer writes
    d.setup().onFinished(true);
    EXPECT_TRUE(UserDefaults::boolValue(QStringLiteral("tookOver")));
    EXPECT_EQ(platform::LoginItem::status(), platform::LoginItem::Status::Enabled);
    // The role comes from the file written a moment ago, so a successful finish must read the
    // configuration again before it starts the helper. No alert is scripted here: finishing a
    // setup is consent in itself.
    EXPECT_EQ(d.config().roleName(), QStringLiteral("Stream Mix"));
    const qint32 group = d.helper().pid();
    ASSERT_GT(group, 0);

    // Setting up again stops the running helper before the installer runs.
    d.setup().beforeInstall();
    // The group is gone as soon as beforeInstall() returns, because the installer starts right
    // after it and must not rewrite files under a running helper. With keepRunning() false the
    // supervisor does not start it again. The Stopped state is reported a little later, hence the
    // wait for it.
    EXPECT_FALSE(processGroupAlive(group));
    EXPECT_FALSE(d.helper().keepRunning());
    EXPECT_TRUE(qx::test::waitUntil([&] { return d.helper().state() == Helper::State::Stopped; }, 5s));
}

// A computer set up before, its helper running, set up again from the stand-in service.
class AppDelegateSetupTest : public AppDelegateTest {
protected:
    // Runs once for the whole fixture, so its tests share one service. Its arguments give each
    // code a behaviour, slow or failing, and set the ROLE=stream line that a finished setup leaves
    // in the helper's configuration.
    static void SetUpTestSuite() {
        service = new test::StandinService({QStringLiteral("--code"), kSlowCode + QStringLiteral(":slow"),
                                            QStringLiteral("--code"), kFailCode + QStringLiteral(":fail"),
                                            QStringLiteral("--env"), QStringLiteral("ROLE=stream")});
    }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }

    // Consent is stored beforehand, so the launch starts the helper without an alert. The pid
    // check is an EXPECT because a gtest ASSERT needs a function that returns void. The
    // confirmation is replaced by a plain yes, so that a repeated setup goes ahead without a
    // person to answer it.
    AppDelegate& launchRunning() {
        installHelper("ROLE=foh\nCAMPUS=hlw\n");
        UserDefaults::setValue(QStringLiteral("tookOver"), true);
        AppDelegate& d = launch();
        EXPECT_GT(d.helper().pid(), 0);
        d.setup().show();
        d.setup().confirmSetUpAgain = [](const QString&, const QString&) { return true; };
        return d;
    }
    // Enters the complete shell command a user would paste, not the bare code, so the setup has to
    // find the address and the code in it by itself. When this returns without a failure, the
    // setup is running and the helper from before has been told to stop.
    void startSetup(AppDelegate& d, const QString& code) {
        ASSERT_TRUE(service->isRunning()) << service->error().toStdString();
        d.setup().input()->setText(QStringLiteral("curl -fsSL '") + service->base() +
                                   QStringLiteral("/api/bridge/install/") + code + QStringLiteral("?app=1' | zsh"));
        d.setup().go();
        ASSERT_TRUE(d.setup().isRunning()) << d.setup().logText().toStdString();
    }
    // Gives up after 60 seconds and returns false, so callers assert on the result before they
    // look at what the setup left behind.
    bool waitForSetupEnd(AppDelegate& d) {
        return qx::test::waitUntil([&] { return !d.setup().isRunning(); }, 60s);
    }

    static inline const QString kSlowCode = QStringLiteral("slow-code-0123456789abcdef");
    static inline const QString kFailCode = QStringLiteral("fail-code-0123456789abcdef");
    static inline test::StandinService* service = nullptr;
};

TEST_F(AppDelegateSetupTest, QuitDuringASetupLetsTheInstallerFinishFirst) {
    AppDelegate& d = launchRunning();
    const qint32 before = d.helper().pid();
    startSetup(d, kSlowCode);
    EXPECT_FALSE(processGroupAlive(before)); // stopped for the installer

    // The first quit() gets Cancel, which leaves everything as it was; the second gets Quit
    // anyway. Even then the quit is only remembered: terminated stays 0 while the installer runs
    // and becomes 1 once the setup has ended.
    alerts.answers = {1, 0};
    d.quit(); // Cancel
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown[0].title, QStringLiteral("A setup is running…"));
    EXPECT_EQ(alerts.shown[0].buttons, QStringList({QStringLiteral("Quit anyway"), QStringLiteral("Cancel")}));
    d.quit(); // Quit anyway
    EXPECT_EQ(terminated, 0);
    EXPECT_TRUE(d.setup().isRunning());

    ASSERT_TRUE(waitForSetupEnd(d));
    EXPECT_EQ(terminated, 1);
    EXPECT_THAT(d.setup().logText().toStdString(), HasSubstr("All set."));
    // Shows that the installer really got to the end: the launch had written ROLE=foh, and an
    // installer cut off halfway would not have left a complete new configuration.
    EXPECT_THAT(readFile(Paths::envFile()).toStdString(), HasSubstr("ROLE=stream"));
    EXPECT_EQ(d.config().roleName(), QStringLiteral("Stream Mix"));
    EXPECT_GT(d.helper().pid(), 0); // the new helper, which the next launch runs too
    EXPECT_TRUE(UserDefaults::boolValue(QStringLiteral("tookOver")));
}

TEST_F(AppDelegateSetupTest, AnUpdateDuringASetupWaitsForIt) {
    AppDelegate& d = launchRunning();
    // The address is not contacted, because installing an update is a lambda that reports success
    // at once. What the test follows is when the quit comes after that success.
    d.update = PendingUpdate{QStringLiteral("9.9"), QUrl(QStringLiteral("http://127.0.0.1:1/q.zip")), true};
    EXPECT_TRUE(d.quietMoment()); // a set-up computer with its dashboard closed
    startSetup(d, kSlowCode);
    EXPECT_FALSE(d.quietMoment());

    d.installUpdateNow(); // chosen from the menu: installed, the quit waits
    // The install itself does not wait for the setup; only the quit that follows it does. Quitting
    // at once would leave the setup half done.
    EXPECT_EQ(updateInstalls, 1);
    EXPECT_EQ(terminated, 0);
    ASSERT_TRUE(waitForSetupEnd(d));
    EXPECT_EQ(terminated, 1);
    EXPECT_THAT(d.setup().logText().toStdString(), HasSubstr("All set."));
    EXPECT_TRUE(d.quietMoment());
}

TEST_F(AppDelegateSetupTest, HelperCommandsWaitWhileASetupRuns) {
    AppDelegate& d = launchRunning();
    ASSERT_TRUE(find(d.statusMenuModel(), QStringLiteral("Restart Helper"))->enabled);
    startSetup(d, kSlowCode);
    EXPECT_FALSE(find(d.statusMenuModel(), QStringLiteral("Restart Helper"))->enabled);
    // Disabling the menu item is not enough, since a command can arrive from a menu drawn before
    // the setup began. Both commands must be ignored by perform() itself, or a helper would run on
    // files the installer is replacing.
    d.perform(QStringLiteral("restartHelper")); // a tray may still send it
    d.perform(QStringLiteral("takeOverNow"));
    qx::test::spin(100ms);
    EXPECT_FALSE(d.helper().keepRunning());
    ASSERT_TRUE(waitForSetupEnd(d));
    EXPECT_TRUE(find(d.statusMenuModel(), QStringLiteral("Restart Helper"))->enabled);
    // The helper from before, and the new setup's: nothing started in between.
    EXPECT_EQ(QString::fromUtf8(readFile(Paths::logFile())).count(QStringLiteral("Quorvix app started the helper")), 2);
}

// The crew's working helper must not stay off because a new setup command had expired.
TEST_F(AppDelegateSetupTest, AFailedRepeatSetupRunsTheHelperThatRanBefore) {
    AppDelegate& d = launchRunning();
    const qint32 before = d.helper().pid();
    startSetup(d, kFailCode);
    EXPECT_FALSE(processGroupAlive(before));
    ASSERT_TRUE(waitForSetupEnd(d));
    EXPECT_THAT(d.setup().logText().toStdString(), HasSubstr("Setup didn't finish."));
    // The setup had switched the helper off in beforeInstall; a failed finish has to switch it on
    // again, with the old configuration, since nothing new was written. That is why the role below
    // is still Front of House.
    EXPECT_TRUE(d.helper().keepRunning());
    // Started again at once, or once the old one's watcher has reported its end.
    EXPECT_TRUE(qx::test::waitUntil([&] { return d.helper().pid() > 0 && d.helper().pid() != before; }, 15s));
    EXPECT_EQ(d.config().roleName(), QStringLiteral("Front of House"));
    EXPECT_EQ(terminated, 0);
}

// Restart Helper chosen just before Set Up Again: the restart's delayed start must not run the old
// files while the installer rewrites them, nor keep the new setup's helper from starting.
TEST_F(AppDelegateSetupTest, RestartThenSetUpAgainRunsTheNewHelper) {
    AppDelegate& d = launchRunning();
    // An installer slower than the restart's 4 s, writing a helper that says which one it is.
    d.setup().startProcess = [](QProcess& p, const QString&, const QStringList&) {
        // The fake installer sleeps for 5 seconds before it writes anything, so the restart's
        // start, due after 4, falls in the middle of the setup while the old files are still
        // there. The echo in the new start script then leaves a mark in the log that the old
        // script could not.
        p.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("sleep 5; mkdir -p \"$QX_DIR\"; "
                                                      "printf 'ROLE=stream\\nCAMPUS=hlw\\n' > \"$QX_DIR/.env\"; "
                                                      "printf 'echo new-helper-files\\nexec sleep 300\\n' > "
                                                      "\"$QX_DIR/start.command\"")});
    };
    // The order is the point of the test: the restart is already waiting when the setup begins, so
    // the setup has to cancel it or make it harmless.
    d.restartHelper();
    startSetup(d, QStringLiteral("abcdefghij_klmnopqrst"));
    ASSERT_TRUE(waitForSetupEnd(d));
    ASSERT_THAT(d.setup().logText().toStdString(), HasSubstr("All set."));
    // Remembered here and compared again at the end. An unchanged pid shows that the helper
    // started by the setup was not replaced by a late restart.
    const qint32 group = d.helper().pid();
    ASSERT_GT(group, 0);
    EXPECT_TRUE(qx::test::waitUntil(
        [] { return readFile(Paths::logFile()).contains("new-helper-files"); }, 10s));
    // Only two helpers were ever started: the one before, and the new one.
    const QString log = QString::fromUtf8(readFile(Paths::logFile()));
    EXPECT_EQ(log.count(QStringLiteral("Quorvix app started the helper")), 2) << log.toStdString();
    EXPECT_EQ(d.config().roleName(), QStringLiteral("Stream Mix"));
    EXPECT_EQ(d.helper().pid(), group);
}

TEST_F(AppDelegateTest, SetupCommandShowsTheSetupWindow) {
    AppDelegate& d = launch();
    d.perform(QStringLiteral("showSetup"));
    ASSERT_NE(d.setup().window(), nullptr);
    EXPECT_TRUE(d.setup().window()->isVisible());
}

// ---- Status refresh -------------------------------------------------------------------------------

TEST_F(AppDelegateTest, IconDimsWhileTheHelperIsDown) {
    installHelper();
    UserDefaults::setValue(QStringLiteral("tookOver"), true);
    AppDelegate& d = launch();
    EXPECT_FALSE(d.statusItem()->isDimmed());
    // Ends the helper behind the delegate's back, without a menu command, so the icon can change
    // only if the supervisor's report reaches it.
    d.helper().stopNow();
    // The supervisor reports the end through onChange, which refreshes the icon.
    EXPECT_TRUE(qx::test::waitUntil([&] { return d.statusItem()->isDimmed(); }, 5s));
    EXPECT_EQ(d.helper().state(), Helper::State::Stopped);
}

// ---- Status menu commands ---------------------------------------------------------------------------

TEST_F(AppDelegateTest, StartHelperCommandGivesConsentAndBecomesRestart) {
    installHelper();
    alerts.answers = {1};
    AppDelegate& d = launch();
    const QList<MenuItem> before = d.statusMenuModel();
    ASSERT_NE(find(before, QStringLiteral("Start Helper")), nullptr);
    EXPECT_NE(find(before, QStringLiteral("Front of House: not started")), nullptr);

    // The same command serves as Start Helper and as Take Over from Terminal; the menu merely
    // names it differently. It counts as consent, so it stores tookOver and registers the login
    // item just as pressing Start at launch does.
    d.perform(QStringLiteral("takeOverNow"));
    EXPECT_TRUE(UserDefaults::boolValue(QStringLiteral("tookOver")));
    EXPECT_GT(d.helper().pid(), 0);
    EXPECT_EQ(platform::LoginItem::status(), platform::LoginItem::Status::Enabled);
    const QList<MenuItem> after = d.statusMenuModel();
    EXPECT_NE(find(after, QStringLiteral("Restart Helper")), nullptr);
    // The menu is read directly after the start, before the helper can have reported anything,
    // hence starting and not running.
    EXPECT_NE(find(after, QStringLiteral("Front of House: starting…")), nullptr);
}

TEST_F(AppDelegateTest, TakeOverCommandStopsTheEarlierInstall) {
    installHelper();
    addOldAgent();
    alerts.answers = {1};
    AppDelegate& d = launch();
    EXPECT_NE(find(d.statusMenuModel(), QStringLiteral("Take Over from Terminal")), nullptr);
    EXPECT_NE(find(d.statusMenuModel(), QStringLiteral("Front of House: running in Terminal")), nullptr);
    d.perform(QStringLiteral("takeOverNow"));
    EXPECT_TRUE(oldAgentDisabled());
    EXPECT_GT(d.helper().pid(), 0);
}

TEST_F(AppDelegateTest, MenuReadsTheConfigurationAfresh) {
    installHelper("ROLE=foh\nCAMPUS=hlw\n");
    UserDefaults::setValue(QStringLiteral("tookOver"), true);
    AppDelegate& d = launch();
    // Changes the file under a running app. Building the menu model reads it again, so brk becomes
    // Brackenford in the header and the panel port makes the Offline Panel item appear.
    writeFile(Paths::envFile(), "ROLE=media\nCAMPUS=brk\nLOCAL_PANEL_PORT=8080\nTARVEL_BASE_URL=http://10.0.0.5:3000\n");
    const QList<MenuItem> m = d.statusMenuModel();
    EXPECT_EQ(m[0].title, QStringLiteral("Quorvix · Brackenford"));
    EXPECT_NE(find(m, QStringLiteral("Open Offline Panel")), nullptr);
    // Later commands use the fresh values.
    d.perform(QStringLiteral("openPanel"));
    d.perform(QStringLiteral("openDashboard"));
    EXPECT_EQ(opened, QStringList({QStringLiteral("http://localhost:8080"), QStringLiteral("http://10.0.0.5:3000/dashboard")}));
}

TEST_F(AppDelegateTest, CommandsOpenTheirAddresses) {
    installHelper();
    UserDefaults::setValue(QStringLiteral("tookOver"), true);
    AppDelegate& d = launch();
    // The order of the actions matters, since the lists below are compared with their order. The
    // log goes to openFile and the dashboard to its own window, so nothing arrives at openUrl.
    for (const char* action : {"openScreenRecording", "openLocalNetwork", "openFiles", "showLog", "showDashboard"})
        d.perform(QString::fromUtf8(action));
    EXPECT_EQ(privacyPanes, QStringList({QStringLiteral("Privacy_ScreenCapture"), QStringLiteral("Privacy_LocalNetwork"),
                                         QStringLiteral("Privacy_FilesAndFolders")}));
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(openedFiles, QStringList({Paths::logFile()}));
    EXPECT_EQ(dashboard.shown, 1);
    d.perform(QStringLiteral("noSuchAction")); // ignored
}

TEST_F(AppDelegateTest, PrivacySettingsCommandsStartNothing) {
    // The desktop's real openers, with a stand-in xdg-open first on PATH that records its calls:
    // Linux has no privacy panes to show, and a Mac deep link must never reach a web browser.
    const QString bin = qx::test::makeTempDir(QStringLiteral("bin"));
    const QString calls = bin + QStringLiteral("/calls");
    // The script adds one line with its arguments for each call, so the file's whole content can
    // be compared at the end.
    writeFile(bin + QStringLiteral("/xdg-open"), "#!/bin/sh\necho \"$*\" >> '" + calls.toUtf8() + "'\n");
    // A file without the execute permission is passed over when a program is looked up on PATH,
    // and the system's own xdg-open would be run.
    QFile::setPermissions(bin + QStringLiteral("/xdg-open"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Put in front and not in place of the old value, so this xdg-open is found first while the
    // helper's shell and sleep can still be found.
    qputenv("PATH", bin.toUtf8() + ':' + qgetenv("PATH"));
    qunsetenv("BROWSER");
    installHelper("ROLE=media\nTARVEL_BASE_URL=http://127.0.0.1:9\n");
    UserDefaults::setValue(QStringLiteral("tookOver"), true);
    // Built by hand because make() would install the recording openers. The URL and privacy
    // openers are left unset, which selects the real ones. The delegate is still stored in the
    // fixture, so TearDown() stops its helper.
    AppDelegate::Environment env;
    env.alerts = &alerts;
    env.dashboard = &dashboard;
    env.terminate = [this] { ++terminated; };
    env.startMultiview = [] {};
    delegate = std::make_unique<AppDelegate>(env);
    delegate->applicationDidFinishLaunching();

    for (const char* action : {"openScreenRecording", "openLocalNetwork", "openFiles"})
        delegate->perform(QString::fromUtf8(action));
    // A command that does open something, so the stand-in is known to see the calls that come.
    delegate->perform(QStringLiteral("openDashboard"));
    ASSERT_TRUE(qx::test::waitUntil([&] { return !readFile(calls).isEmpty(); }, 5s));
    // The wait above ends at the first recorded call. This gives a late call from one of the
    // privacy commands time to arrive; as the content must equal one single line, any extra call
    // fails the test.
    qx::test::spin(300ms);
    EXPECT_EQ(QString::fromUtf8(readFile(calls)), QStringLiteral("http://127.0.0.1:9/dashboard\n"));
}

TEST_F(AppDelegateTest, LastLogLineAppearsInTheMenu) {
    installHelper();
    UserDefaults::setValue(QStringLiteral("tookOver"), true);
    AppDelegate& d = launch();
    // Written after the launch, so it replaces what the helper's start had logged. Empty lines and
    // lines of spaces are skipped, which makes the 200 letters the last line, and the menu cuts it
    // to 80.
    writeFile(Paths::logFile(), "first\n" + QByteArray(200, 'z') + "\n\n   \n");
    const QList<MenuItem> m = d.statusMenuModel();
    // Index 2 comes after the header and the status line, the same order the other menu tests rely
    // on.
    EXPECT_EQ(m[2].kind, MenuItem::Kind::Info);
    EXPECT_EQ(m[2].title, QString(80, QLatin1Char('z')));
}

TEST_F(AppDelegateTest, MenuWidgetIsRebuiltEachTimeItOpens) {
    installHelper();
    alerts.answers = {1};
    AppDelegate& d = launch();
    QMenu* menu = d.statusMenu();
    ASSERT_NE(menu, nullptr);
    // The widget's contents are made when the menu is about to open. Emitting the signal does this
    // without showing a popup, which would need a user to close it.
    emit menu->aboutToShow();
    auto titles = [menu] {
        QStringList t;
        for (QAction* a : menu->actions())
            t << (a->isSeparator() ? QStringLiteral("---") : a->text());
        return t;
    };
    EXPECT_TRUE(titles().contains(QStringLiteral("Start Helper")));
    UserDefaults::setValue(QStringLiteral("tookOver"), true);
    emit menu->aboutToShow();
    const QStringList now = titles();
    EXPECT_TRUE(now.contains(QStringLiteral("Restart Helper")));
    EXPECT_FALSE(now.contains(QStringLiteral("Start Helper")));
    // The model and the widget have the same number of entries, separators included. Had the
    // second opening added to the first, the widget would hold more.
    EXPECT_EQ(now.size(), d.statusMenuModel().size()); // replaced, not appended
}

TEST(MessageBoxAlerts, TextsAreShownAsWrittenAndTheFirstButtonAnswersZero) {
    // A venue is whatever the helper's configuration says; angle brackets in it are no markup,
    // and the blank line before the second paragraph stays.
    const Alert alert{QStringLiteral("Run Quorvix from the menu bar?"),
                      QStringLiteral("This computer's Quorvix helper (Main Computer, Hall <b>North</b>) runs in a Terminal "
                                     "window today.\n\nIt stops for a few seconds while it switches over."),
                      {QStringLiteral("Take Over"), QStringLiteral("Not Now")}};
    // Says whether Qt would treat a label's text as markup. A label left on AutoText counts as
    // markup only if Qt would take its text for rich text, which the venue with its bold tags is
    // there to provoke.
    const auto markup = [](const QLabel* l) {
        return l->textFormat() == Qt::RichText || (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()));
    };
    QStringList shownAs;
    // ask() blocks in the dialog's own event loop, so the inspection has to be scheduled
    // beforehand and runs from inside that loop. It notes how each label is drawn and then presses
    // a button, which lets ask() return.
    QTimer::singleShot(200ms, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (!label->text().isEmpty())
                shownAs << (markup(label) ? QStringLiteral("markup: ") : QStringLiteral("plain: ")) + label->text();
        }
        // Finds the button by its text, because a message box may arrange its buttons differently
        // on each desktop. The answer is the position in the alert's own list, so Take Over gives
        // 0 wherever it stands.
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == QLatin1String("Take Over"))
                b->click();
        }
    });
    MessageBoxAlerts alerts;
    EXPECT_EQ(alerts.ask(alert), 0);
    EXPECT_TRUE(shownAs.contains(QStringLiteral("plain: ") + alert.title)) << shownAs.join(u'|').toStdString();
    EXPECT_TRUE(shownAs.contains(QStringLiteral("plain: ") + alert.text)) << shownAs.join(u'|').toStdString();
}

TEST(StatusMenuView, DrawsEachKindAndRunsCommands) {
    const QList<MenuItem> items = {
        MenuItem::header(QStringLiteral("Quorvix · Hollowmere")),
        MenuItem::status(QStringLiteral("Front of House: running")),
        MenuItem::info(QStringLiteral("last line")),
        MenuItem::separator(),
        MenuItem::submenu(QStringLiteral("Permissions"),
                          {MenuItem::command(QStringLiteral("Screen Recording: Allowed"),
                                             QStringLiteral("openScreenRecording"), true)}),
        MenuItem::command(QStringLiteral("Start at Login"), QStringLiteral("toggleLogin")),
    };
    QMenu menu;
    QStringList performed;
    fillMenu(&menu, items, [&](const QString& a) { performed << a; });
    const QList<QAction*> actions = menu.actions();
    ASSERT_EQ(actions.size(), items.size());

    // Returns the label of an entry drawn as a widget and null for an ordinary one. Header and
    // info lines need a widget to have their own font and colour; the status line is an ordinary
    // disabled action, so null is expected for it.
    auto label = [](QAction* a) {
        auto* wa = qobject_cast<QWidgetAction*>(a);
        return wa ? qobject_cast<QLabel*>(wa->defaultWidget()) : nullptr;
    };
    QLabel* header = label(actions[0]);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->text(), items[0].title);
    EXPECT_TRUE(header->font().bold());
    // Sized against the menu's own font, as the Mac's 13 and 11 points are against its 13-point menus.
    const qreal itemSize = menu.font().pointSizeF();
    EXPECT_DOUBLE_EQ(header->font().pointSizeF(), itemSize);
    EXPECT_FALSE(actions[0]->isEnabled());
    EXPECT_EQ(label(actions[1]), nullptr);
    EXPECT_FALSE(actions[1]->isEnabled());
    QLabel* info = label(actions[2]);
    ASSERT_NE(info, nullptr);
    // The ratio keeps the info line smaller at any font size: 13 points would give 11, and 10
    // points about 8.5.
    EXPECT_NEAR(info->font().pointSizeF(), itemSize * 11.0 / 13.0, 0.01);
    EXPECT_LT(info->font().pointSizeF(), itemSize);
    EXPECT_FALSE(info->font().bold());
    // Disabled items, yet not greyed: the header in the label colour, the info line fainter.
    const QColor text = menu.palette().color(QPalette::Active, QPalette::WindowText);
    // The entries are disabled, so the colour that gets painted is the one in the palette's
    // Disabled group; that is where the normal text colour must have been put.
    EXPECT_EQ(header->palette().color(QPalette::Disabled, QPalette::WindowText), text);
    const QColor secondary = info->palette().color(QPalette::Disabled, QPalette::WindowText);
    // rgb() leaves out the transparency, so this compares the colour alone. The fainter look must
    // come from the alpha value, checked next.
    EXPECT_EQ(secondary.rgb(), text.rgb());
    EXPECT_LT(secondary.alpha(), 255);
    EXPECT_TRUE(actions[3]->isSeparator());
    ASSERT_NE(actions[4]->menu(), nullptr);
    // value(0) gives null for an empty submenu, which the assertion below reports, where indexing
    // would be undefined.
    QAction* screen = actions[4]->menu()->actions().value(0);
    ASSERT_NE(screen, nullptr);
    // A command created with a state for its check mark becomes checkable, here already checked.
    EXPECT_TRUE(screen->isCheckable() && screen->isChecked());
    EXPECT_FALSE(actions[5]->isChecked());

    screen->trigger();
    actions[5]->trigger();
    EXPECT_EQ(performed, QStringList({QStringLiteral("openScreenRecording"), QStringLiteral("toggleLogin")}));

    fillMenu(&menu, items.mid(0, 2), {}); // a second opening replaces everything
    EXPECT_EQ(menu.actions().size(), 2);
}

TEST(StatusMenuView, RefillingTheSameShapeKeepsEveryAction) {
    // A D-Bus tray knows the items by their actions: a refresh that changes only titles, states,
    // check marks and commands must keep them.
    const auto items = [](const QString& state, const QString& helperTitle, const QString& helperAction, bool login) {
        return QList<MenuItem>{
            MenuItem::header(QStringLiteral("Quorvix · Hall & Foyer")),
            MenuItem::status(QStringLiteral("Front of House: ") + state),
            MenuItem::separator(),
            MenuItem::command(helperTitle, helperAction),
            MenuItem::submenu(QStringLiteral("Permissions"),
                              {MenuItem::command(QStringLiteral("Local Network…"), QStringLiteral("openLocalNetwork"))}),
            MenuItem::command(QStringLiteral("Start at Login"), QStringLiteral("toggleLogin"), login),
        };
    };
    QMenu menu;
    QStringList performed;
    const auto perform = [&](const QString& a) { performed << a; };
    fillMenu(&menu, items(QStringLiteral("stopped"), QStringLiteral("Start Helper"), QStringLiteral("takeOverNow"), false),
             perform);
    const QList<QAction*> before = menu.actions();
    const QList<QAction*> subBefore = before[4]->menu()->actions();

    fillMenu(&menu, items(QStringLiteral("S&L running"), QStringLiteral("Restart Helper"), QStringLiteral("restartHelper"), true),
             perform);
    const QList<QAction*> after = menu.actions();
    // These are lists of pointers, so equality means the very same action objects in the same
    // order, not merely equal texts. The submenu's actions are compared in the same way.
    EXPECT_EQ(after, before);
    EXPECT_EQ(after[4]->menu()->actions(), subBefore);
    EXPECT_EQ(after[3]->text(), QStringLiteral("Restart Helper"));
    EXPECT_TRUE(after[5]->isCheckable() && after[5]->isChecked());
    // An "&" in a title is shown as written, never taken as a shortcut marker.
    EXPECT_TRUE(QKeySequence::mnemonic(after[1]->text()).isEmpty()) << after[1]->text().toStdString();
    auto* header = qobject_cast<QLabel*>(qobject_cast<QWidgetAction*>(after[0])->defaultWidget());
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->text(), QStringLiteral("Quorvix · Hall & Foyer"));
    // The command follows the new item, not the one the action first stood for.
    after[3]->trigger();
    after[4]->menu()->actions()[0]->trigger();
    EXPECT_EQ(performed, QStringList({QStringLiteral("restartHelper"), QStringLiteral("openLocalNetwork")}));

    // Another shape (a line more) is drawn anew.
    QList<MenuItem> longer = items(QStringLiteral("stopped"), QStringLiteral("Start Helper"), QStringLiteral("takeOverNow"), false);
    // The new line goes in at index 2, so the separator moves from 2 to 3 and the helper command
    // from 3 to 4. Reusing actions by position would now put commands on the wrong kinds of entry,
    // so the menu has to be built again.
    longer.insert(2, MenuItem::info(QStringLiteral("last log line")));
    fillMenu(&menu, longer, perform);
    ASSERT_EQ(menu.actions().size(), longer.size());
    EXPECT_EQ(menu.actions()[3]->isSeparator(), true);
    EXPECT_EQ(menu.actions()[4]->text(), QStringLiteral("Start Helper"));
}

// ---- Login item ------------------------------------------------------------------------------------

TEST_F(AppDelegateTest, LoginToggleAndNoLoginItem) {
    // Uses make() without a launch, so the entry changes through the calls below and nothing else.
    AppDelegate& d = make();
    using platform::LoginItem::Status;
    d.toggleLogin();
    EXPECT_EQ(platform::LoginItem::status(), Status::Enabled);
    d.toggleLogin();
    EXPECT_EQ(platform::LoginItem::status(), Status::NotRegistered);

    // "noLoginItem": neither consent nor the toggle registers, but the toggle still unregisters.
    d.enableLoginItem();
    UserDefaults::setValue(QStringLiteral("noLoginItem"), true);
    d.toggleLogin();
    EXPECT_EQ(platform::LoginItem::status(), Status::NotRegistered);
    d.toggleLogin();
    d.enableLoginItem();
    EXPECT_EQ(platform::LoginItem::status(), Status::NotRegistered);

    // An entry the desktop switched off counts as not registered and is switched back on.
    UserDefaults::setValue(QStringLiteral("noLoginItem"), false);
    d.enableLoginItem();
    // In the desktop's autostart standard, Hidden=true means the entry is to be treated as if it
    // were deleted. The file still exists, so status() has to read its content and not just look
    // for it.
    writeFile(platform::LoginItem::entryPath(), readFile(platform::LoginItem::entryPath()) + "Hidden=true\n");
    EXPECT_EQ(platform::LoginItem::status(), Status::NotRegistered);
    d.enableLoginItem();
    EXPECT_EQ(platform::LoginItem::status(), Status::Enabled);
}

TEST_F(AppDelegateTest, StartAtLoginCheckMarkFollowsTheEntry) {
    installHelper();
    UserDefaults::setValue(QStringLiteral("tookOver"), true);
    AppDelegate& d = launch();
    // Consent was stored before the launch, so no alert was answered and nothing was registered;
    // the check mark starts off. It is read from the entry each time the model is built, so the
    // toggle shows at once.
    EXPECT_FALSE(find(d.statusMenuModel(), QStringLiteral("Start at Login"))->checked);
    d.perform(QStringLiteral("toggleLogin"));
    EXPECT_TRUE(find(d.statusMenuModel(), QStringLiteral("Start at Login"))->checked);
}

// ---- Quit ------------------------------------------------------------------------------------------

TEST_F(AppDelegateTest, QuitWithoutAHelperNeedsNoConfirmation) {
    AppDelegate& d = launch();
    d.perform(QStringLiteral("quit"));
    EXPECT_TRUE(alerts.shown.isEmpty());
    EXPECT_EQ(terminated, 1);
}

TEST_F(AppDelegateTest, QuitWithARunningHelperAsksFirst) {
    installHelper("ROLE=build\n");
    UserDefaults::setValue(QStringLiteral("tookOver"), true);
    AppDelegate& d = launch();
    ASSERT_GT(d.helper().pid(), 0);
    // Cancel first, then Quit. The helper is set up without a venue here, so the text names the
    // role alone in its brackets.
    alerts.answers = {1, 0};
    d.quit();
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown[0].title, QStringLiteral("Quit Quorvix?"));
    EXPECT_EQ(alerts.shown[0].text, QStringLiteral("This stops Quorvix on this computer (Build Computer) until Quorvix is "
                                                   "opened again or the computer restarts."));
    EXPECT_EQ(alerts.shown[0].buttons, QStringList({QStringLiteral("Quit"), QStringLiteral("Cancel")}));
    EXPECT_EQ(terminated, 0); // cancelled
    d.quit();
    EXPECT_EQ(terminated, 1);

    // Termination stops the helper's whole group.
    const qint32 group = d.helper().pid();
    d.applicationWillTerminate();
    EXPECT_FALSE(processGroupAlive(group));
}

// ---- Move to Applications -----------------------------------------------------------------------------

namespace {

// Makes the least a bundle needs here: a property list without a version, a program file and a
// marker. The marker's text tells apart copies that otherwise have the same files. The path is
// returned so that it can be assigned to bundle directly.
QString makeBundle(const QString& path, const QByteArray& marker) {
    writeFile(path + QStringLiteral("/Contents/Info.plist"), "<plist><dict></dict></plist>\n");
    writeFile(path + QStringLiteral("/Contents/MacOS/quorvix"), "#!/bin/sh\n");
    writeFile(path + QStringLiteral("/Contents/Resources/which"), marker);
    return path;
}

const QString kMoveTitle = QStringLiteral("Move Quorvix to Applications?");

} // namespace

TEST_F(AppDelegateTest, MoveIsNeverOfferedOutsideABundleOrInsideApplications) {
    const QString home = qx::test::home();
    const std::optional<QString> cases[] = {
        std::nullopt, // development build
        home + QStringLiteral("/Applications/Quorvix.app"),
        home + QStringLiteral("/Applications/Production/Quorvix.app"),
        QStringLiteral("/opt/quorvix/Quorvix.app"), // installed by the package manager
    };
    for (const auto& c : cases) {
        bundle = c;
        alerts.shown.clear();
        // Asks the delegate directly instead of launching, so no launch alert can get into the
        // list. The result false means there was no move and this copy is to carry on.
        EXPECT_FALSE(make().offerMoveToApplications());
        EXPECT_TRUE(alerts.shown.isEmpty()) << c.value_or(QStringLiteral("none")).toStdString();
    }
}

TEST_F(AppDelegateTest, NotNowStaysPutForGood) {
    bundle = makeBundle(qx::test::home() + QStringLiteral("/Downloads/Quorvix.app"), "new");
    alerts.answers = {1};
    AppDelegate& d = launch();
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown[0].title, kMoveTitle);
    EXPECT_EQ(alerts.shown[0].text, QStringLiteral("Quorvix should live in your Applications folder so it can start "
                                                   "by itself when this computer starts."));
    EXPECT_EQ(alerts.shown[0].buttons, QStringList({QStringLiteral("Move to Applications"), QStringLiteral("Not Now")}));
    EXPECT_TRUE(UserDefaults::boolValue(QStringLiteral("stayPut")));
    EXPECT_EQ(dashboard.shown, 1); // the launch carried on
    // The refusal is stored, so asking again returns false without an alert, and so does the whole
    // second launch: the list still holds one alert.
    EXPECT_FALSE(d.offerMoveToApplications());
    launch();
    EXPECT_EQ(alerts.shown.size(), 1);
}

TEST_F(AppDelegateTest, MoveReplacesTheInstalledCopyAndReopensIt) {
    const QString dest = qx::test::home() + QStringLiteral("/Applications/Quorvix.app");
    makeBundle(dest, "old");
    bundle = makeBundle(qx::test::home() + QStringLiteral("/Downloads/Quorvix.app"), "new");
    installHelper();
    alerts.answers = {0};
    AppDelegate& d = launch();

    // The helper is installed but not running, so a launch that carried on would have shown the
    // start alert as well. Starting it is left to the copy that is reopened.
    ASSERT_EQ(alerts.shown.size(), 1); // the move alert alone: this copy stops there
    EXPECT_EQ(readFile(dest + QStringLiteral("/Contents/Resources/which")), "new");
    EXPECT_EQ(readFile(*bundle + QStringLiteral("/Contents/Resources/which")), "new"); // a copy, not a move
    // The old copy is in the Trash, not gone.
    const QString trashed = qx::test::home() + QStringLiteral("/.local/share/Trash/files/Quorvix.app");
    EXPECT_EQ(readFile(trashed + QStringLiteral("/Contents/Resources/which")), "old");
    EXPECT_EQ(reopened, QStringList{dest});
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(d.helper().pid(), 0);
    EXPECT_EQ(dashboard.shown, 0);
}

TEST_F(AppDelegateTest, FailedMoveSaysWhyAndCarriesOn) {
    bundle = makeBundle(qx::test::home() + QStringLiteral("/Downloads/Quorvix.app"), "new");
    // A file where the Applications folder should be: the copy cannot be made.
    writeFile(qx::test::home() + QStringLiteral("/Applications"), "not a folder");
    alerts.answers = {0};
    launch();
    // One answer is enough for two alerts: the offer takes it, and the failure message has no
    // buttons to choose from.
    ASSERT_EQ(alerts.shown.size(), 2);
    const Alert& failure = alerts.shown[1];
    EXPECT_EQ(failure.title, QStringLiteral("Couldn't move Quorvix"));
    const QString prefix =
        QStringLiteral("Drag Quorvix into your Applications folder yourself, then open it from there.\n\n");
    EXPECT_TRUE(failure.text.startsWith(prefix)) << failure.text.toStdString();
    EXPECT_THAT(failure.text.mid(prefix.size()).toStdString(), HasSubstr("couldn't be copied"));
    EXPECT_TRUE(failure.buttons.isEmpty());
    EXPECT_TRUE(reopened.isEmpty());
    EXPECT_EQ(terminated, 0);
    EXPECT_EQ(dashboard.shown, 1); // carries on from where it is
    // A failed move is not a refusal, so the choice to stay put must not be stored.
    EXPECT_FALSE(UserDefaults::boolValue(QStringLiteral("stayPut")));
}

TEST_F(AppDelegateTest, SessionEndingDuringTheMoveAlertLaunchesNothingElse) {
    // The session ends (SIGTERM) while the move alert is open: the alert is no answer, and the
    // quitting copy neither opens the dashboard nor takes over and starts the helper.
    struct Case {
        const char* name;
        bool setUp;
    };
    // The first case would open the dashboard and the second would start the helper if the launch
    // carried on after the alert, so the two together cover both ways out of a launch.
    for (const Case& c : {Case{"not set up", false}, Case{"set up, consent given", true}}) {
        SCOPED_TRACE(c.name);
        dashboard.shown = 0;
        alerts.shown.clear();
        if (c.setUp) {
            installHelper();
            UserDefaults::setValue(QStringLiteral("tookOver"), true);
        }
        bundle = makeBundle(qx::test::home() + QStringLiteral("/Downloads/Quorvix.app"), "new");
        // Runs while the alert is open, inside applicationDidFinishLaunching(). The delegate
        // pointer is already set then, because make() stores the object before launch() calls into
        // it.
        alerts.whileShown = [this](const Alert&) { delegate->terminate(); };
        AppDelegate& d = launch();
        // Removed again so that alerts outside this launch do not end the session a second time.
        alerts.whileShown = nullptr;
        ASSERT_EQ(alerts.shown.size(), 1);
        EXPECT_EQ(alerts.shown[0].title, kMoveTitle);
        EXPECT_FALSE(UserDefaults::boolValue(QStringLiteral("stayPut")));
        EXPECT_EQ(dashboard.shown, 0);
        EXPECT_EQ(d.helper().pid(), 0);
        EXPECT_TRUE(reopened.isEmpty());
    }
}

TEST_F(AppDelegateTest, VersionComesFromTheBundle) {
    EXPECT_EQ(make().version(), QString::fromUtf8(qx::build::version)); // development build
    bundle = makeBundle(qx::test::home() + QStringLiteral("/b/Quorvix.app"), "x");
    // The test bundle's property list has no version, so a fixed 1.0 is reported, not the build's
    // own version, which is kept for running without a bundle.
    EXPECT_EQ(make().version(), QStringLiteral("1.0")); // a bundle without the key
    writeFile(*bundle + QStringLiteral("/Contents/Info.plist"),
              "<plist><dict><key>CFBundleShortVersionString</key><string>4.2</string></dict></plist>");
    EXPECT_EQ(make().version(), QStringLiteral("4.2"));
}

TEST_F(AppDelegateTest, LauncherEntryPointsAtTheInstalledCopyAfterAMoveOrAnUpdate) {
    namespace Launcher = platform::LauncherEntry;
    const QString home = qx::test::home();
    // The newlines on both sides make the search match the whole Exec line, so a longer path that
    // merely begins the same way does not pass.
    const auto exec = [](const QString& b) {
        return "\nExec=" + platform::LoginItem::desktopExecValue(b + QStringLiteral("/Contents/MacOS/quorvix")).toStdString() + "\n";
    };
    const QString appIcon = Launcher::iconFolder() + QStringLiteral("/scalable/apps/") +
                            QString::fromUtf8(qx::build::bundleId) + QStringLiteral(".svg");
    const QString statusIcon = Launcher::iconFolder() + QStringLiteral("/scalable/status/quorvix-status-symbolic.svg");
    // Several launches below run from outside Applications, where the move would be offered; this
    // keeps the alert away without affecting the launcher entry.
    UserDefaults::setValue(QStringLiteral("stayPut"), true);
    EXPECT_EQ(Launcher::entryPath(), home + QStringLiteral("/.local/share/applications/") +
                                         QString::fromUtf8(qx::build::bundleId) + QStringLiteral(".desktop"));

    // Outside Applications (a downloads folder, the package's folder): no entry is made.
    for (const QString& b : {home + QStringLiteral("/Downloads/Quorvix.app"), QStringLiteral("/opt/quorvix/Quorvix.app")}) {
        bundle = b;
        launch();
        EXPECT_FALSE(QFileInfo::exists(Launcher::entryPath())) << b.toStdString();
    }

    // In Applications: the entry starts this copy and names the icon, which is in place.
    bundle = makeBundle(home + QStringLiteral("/Applications/Quorvix.app"), "first");
    launch();
    const std::string entry = readFile(Launcher::entryPath()).toStdString();
    EXPECT_THAT(entry, HasSubstr(exec(*bundle)));
    EXPECT_THAT(entry, HasSubstr("\nIcon=" + std::string(qx::build::bundleId) + "\n"));
    EXPECT_THAT(readFile(appIcon).toStdString(), HasSubstr("<svg"));
    EXPECT_THAT(readFile(statusIcon).toStdString(), HasSubstr("<svg"));

    // The user's own changes stay; an icon someone overwrote is put right by the next launch
    // (after an update, say).
    writeFile(Launcher::entryPath(), readFile(Launcher::entryPath()) + "NoDisplay=false\n");
    writeFile(appIcon, "stale");
    launch();
    EXPECT_THAT(readFile(Launcher::entryPath()).toStdString(), HasSubstr("\nNoDisplay=false\n"));
    EXPECT_THAT(readFile(appIcon).toStdString(), HasSubstr("<svg"));

    // Moved into a subfolder of Applications, then out of it: the entry follows the copy.
    bundle = makeBundle(home + QStringLiteral("/Applications/Live Tools/Quorvix.app"), "moved");
    launch();
    EXPECT_THAT(readFile(Launcher::entryPath()).toStdString(), HasSubstr(exec(*bundle)));
    // The same kind of place for which no entry was made above. Now that an entry exists, it is
    // updated even outside Applications, or it would go on starting a copy the user has moved.
    bundle = makeBundle(home + QStringLiteral("/Desktop/Quorvix.app"), "out");
    launch();
    EXPECT_THAT(readFile(Launcher::entryPath()).toStdString(), HasSubstr(exec(*bundle)));
}

TEST_F(AppDelegateTest, LoginItemFollowsTheCopyThatRuns) {
    // Registered while running from the downloads folder, then moved into Applications: the next
    // launch points the entry at the copy that now runs.
    bundle = makeBundle(qx::test::home() + QStringLiteral("/Downloads/Quorvix.app"), "old");
    UserDefaults::setValue(QStringLiteral("stayPut"), true);
    // Registered before any launch, so the entry does not yet hold the path of the bundle. The
    // comparison with before shows that the launch rewrote it.
    ASSERT_TRUE(platform::LoginItem::registerApp());
    const QByteArray before = readFile(platform::LoginItem::entryPath());
    launch();
    const QString downloads = QString::fromUtf8(readFile(platform::LoginItem::entryPath()));
    EXPECT_THAT(downloads.toStdString(),
                HasSubstr(("\nExec=" + platform::LoginItem::desktopExecValue(*bundle + QStringLiteral("/Contents/MacOS/quorvix")) + "\n")
                              .toStdString()));
    EXPECT_NE(downloads.toUtf8(), before);

    bundle = makeBundle(qx::test::home() + QStringLiteral("/Applications/Quorvix.app"), "new");
    launch();
    const QString moved = QString::fromUtf8(readFile(platform::LoginItem::entryPath()));
    EXPECT_THAT(moved.toStdString(),
                HasSubstr(("\nExec=" + platform::LoginItem::desktopExecValue(*bundle + QStringLiteral("/Contents/MacOS/quorvix")) + "\n")
                              .toStdString()));
    EXPECT_EQ(platform::LoginItem::status(), platform::LoginItem::Status::Enabled);

    // Never registered: a launch registers nothing.
    platform::LoginItem::unregisterApp();
    launch();
    EXPECT_FALSE(QFileInfo::exists(platform::LoginItem::entryPath()));
}
