// The application delegate's side of self-update against the stand-in service: what the hourly
// check sends (campus, version, which cookies), what it remembers, when it installs by itself,
// what it does after an installation, and the update alert after a real failed installation.
#include "app/shell/AppDelegate.h"
#include "app/shell/OnScreen.h"

#include "helper/Paths.h"
#include "platform/UserDefaults.h"
#include "update/BundleSignature.h"
#include "update/Updater.h"

#include "StandinService.h"
#include "TestEnv.h"
#include "UpdateFixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QWidget>

using namespace qx;
using namespace qx::test;
using namespace std::chrono_literals;

namespace {

// Answers 0 at once and keeps what it was asked, so a test can read an alert's title and text from
// shown without anybody having to click.
class ScriptedAlerts : public Alerts {
public:
    int ask(const Alert& alert) override {
        shown << alert;
        return 0;
    }
    QList<Alert> shown;
};

// Stands in for the dashboard window. The tests set its fields directly, and the delegate reads
// them through the pointer it is given in make(), so a change made after make() still counts.
class FakeDashboard : public DashboardHost {
public:
    void showDashboard() override {}
    bool hasVisibleWindows() const override { return visible; }
    // With window set, isOnScreen decides, so a minimised window can count as closed. Without one
    // the plain flag is the answer. hasVisibleWindows goes by the flag in both cases.
    bool dashboardVisible() const override { return window ? isOnScreen(*window) : visible; }
    // Calls done before it returns, with the list as it is at that moment, so cookies must be
    // filled before checkForUpdate is called.
    void dashboardCookies(std::function<void(const QList<QNetworkCookie>&)> done) override { done(cookies); }
    bool visible = false;
    QWidget* window = nullptr; // when set, a real window decides, as the dashboard's does
    QList<QNetworkCookie> cookies;
};

QNetworkCookie cookie(const char* name, const char* value, const char* domain) {
    QNetworkCookie c(name, value);
    c.setDomain(QString::fromUtf8(domain));
    return c;
}

// The requests the stand-in has seen: path and Cookie header.
QList<QPair<QString, QString>> seen(const StandinService& s) {
    // Asks from a separate process, so the delegate's own network code and cookies play no part.
    // If curl can't start, the empty output parses to an empty array and the result is an empty
    // list, which the callers' waitUntil takes as "not yet" and asks again.
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), s.base() + QStringLiteral("/api/standin/requests")});
    curl.waitForFinished(10000);
    QList<QPair<QString, QString>> out;
    for (const QJsonValue& v : QJsonDocument::fromJson(curl.readAllStandardOutput()).array()) {
        const QString path = v.toObject().value(QLatin1String("path")).toString();
        // Keeps update checks only, so that requests[0] in the tests is the first of them whatever
        // else the service has logged.
        if (path.startsWith(QLatin1String("/api/mac-app")))
            out << qMakePair(path, v.toObject().value(QLatin1String("cookie")).toString());
    }
    return out;
}

class DelegateUpdateTest : public ::testing::Test {
protected:
    void SetUp() override { qunsetenv("XDG_RUNTIME_DIR"); }
    void TearDown() override {
        if (delegate)
            delegate->applicationWillTerminate();
        QDir(Paths::helperDir()).removeRecursively(); // the next test's computer is not set up
    }

    // Builds a delegate over the fixture's fakes. realInstaller and the optional clock are read
    // here and must be settled before the call. A second call replaces the delegate, which leaves
    // a reference returned earlier dangling.
    AppDelegate& make(const QString& base, std::function<QDateTime()> now = {}) {
        AppDelegate::Environment env;
        env.alerts = &alerts;
        env.dashboard = &dashboard;
        env.runningBundle = [] { return std::optional<QString>(); };
        // Counts instead of quitting, because a real quit would end the test process.
        env.terminate = [this] { ++terminated; };
        env.startMultiview = [] {};
        env.dashboardBase = [base] { return QUrl(base); };
        if (now)
            env.now = now;
        // Records the request and keeps done, so the installation stays in progress until the test
        // calls installDone with the outcome it wants.
        env.installUpdate = [this](const QUrl& url, const QString& version, std::function<void(bool)> done) {
            installs << qMakePair(url, version);
            installDone = std::move(done);
        };
        // Takes the fake away again, so that the command reaches the real Updater, whose lastError
        // the alert test then waits for.
        if (realInstaller)
            env.installUpdate = {};
        delegate = std::make_unique<AppDelegate>(env);
        return *delegate;
    }

    ScriptedAlerts alerts;
    FakeDashboard dashboard;
    int terminated = 0;
    bool realInstaller = false;
    QList<QPair<QUrl, QString>> installs;
    std::function<void(bool)> installDone;
    // Declared last so that it is destroyed first: it holds pointers to alerts and dashboard and
    // callbacks into this fixture.
    std::unique_ptr<AppDelegate> delegate;
};

} // namespace

TEST_F(DelegateUpdateTest, DashboardOnlyAsksWithNoCampusAndTheDashboardsCookies) {
    StandinService standin; // answers with the caller's own version: nothing newer
    ASSERT_TRUE(standin.isRunning());
    dashboard.cookies = {cookie("host", "1", "127.0.0.1"), cookie("parent", "2", ".0.0.1"),
                         cookie("unrelated", "3", "example.org"), cookie("letters", "4", "27.0.0.1")};
    // The two extra slashes must not reach the request, whose path is expected to start with a
    // single one.
    AppDelegate& d = make(standin.base() + QStringLiteral("//"));
    d.checkForUpdate();
    QList<QPair<QString, QString>> requests;
    // The assignment inside the condition keeps the very list that ended the wait, so the checks
    // below need no second query.
    ASSERT_TRUE(waitUntil([&] { return !(requests = seen(standin)).isEmpty(); }, 10s));
    EXPECT_EQ(requests[0].first, QStringLiteral("/api/mac-app?campus=&have=") + d.version());
    EXPECT_EQ(requests[0].second, QStringLiteral("host=1; parent=2"));
    // A logged request only shows that the question arrived. The reply needs this time to be
    // handled, or the checks that nothing changed would pass too early.
    spin(300ms);
    // The answer was not newer: nothing changed, not even venueKnown (which it said was true).
    EXPECT_FALSE(d.update);
    EXPECT_FALSE(d.venueKnown);
    EXPECT_TRUE(installs.isEmpty());
}

TEST_F(DelegateUpdateTest, AHelperComputerAsksWithItsCampusAndBase) {
    StandinService standin;
    ASSERT_TRUE(standin.isRunning());
    // The start script and the environment file make this a helper computer.
    writeFile(Paths::startScript(), "exit 0\n");
    // The campus holds a space, "&" and "=" on purpose. Unescaped, "&have=9" would become a
    // parameter of its own; escaped, it stays within the campus as "%26have%3D9".
    writeFile(Paths::envFile(), "CAMPUS=h l&have=9\nTARVEL_BASE_URL=" + standin.base().toUtf8() + "\n");
    dashboard.cookies = {cookie("host", "1", "127.0.0.1")};
    AppDelegate& d = make(QStringLiteral("http://127.0.0.1:9"));
    d.checkForUpdate();
    QList<QPair<QString, QString>> requests;
    ASSERT_TRUE(waitUntil([&] { return !(requests = seen(standin)).isEmpty(); }, 10s));
    EXPECT_EQ(requests[0].first, QStringLiteral("/api/mac-app?campus=h%20l%26have%3D9&have=") + d.version());
    EXPECT_EQ(requests[0].second, QString()); // no cookies on a helper computer
}

TEST_F(DelegateUpdateTest, ANewerOfferIsKeptAndInstalledAtAQuietMoment) {
    StandinService standin({QStringLiteral("--app-version"), QStringLiteral("9.0"), QStringLiteral("--app-url"),
                            QStringLiteral("/downloads/Quorvix.zip"), QStringLiteral("--install-now")});
    ASSERT_TRUE(standin.isRunning());
    AppDelegate& d = make(standin.base());
    d.checkForUpdate();
    ASSERT_TRUE(waitUntil([&] { return !installs.isEmpty(); }, 10s));
    // The offer's address was given as a path, and is expected back completed with the service's
    // base. The last field is the --install-now flag.
    const PendingUpdate expected{QStringLiteral("9.0"), QUrl(standin.base() + QStringLiteral("/downloads/Quorvix.zip")), true};
    EXPECT_EQ(d.update, expected);
    EXPECT_TRUE(d.venueKnown);
    EXPECT_EQ(installs[0], qMakePair(expected.url, QStringLiteral("9.0")));

    // A failure keeps the offer and the application; success quits, and the closed dashboard
    // stays closed at the next start.
    installDone(false);
    EXPECT_EQ(terminated, 0);
    EXPECT_EQ(d.update, expected);
    installDone(true);
    EXPECT_EQ(terminated, 1);
    EXPECT_TRUE(UserDefaults::boolValue(QStringLiteral("afterUpdate")));
}

TEST_F(DelegateUpdateTest, WithoutAKnownVenueTheClockDecides) {
    StandinService standin({QStringLiteral("--app-version"), QStringLiteral("9.0"), QStringLiteral("--app-url"),
                            QStringLiteral("/downloads/Quorvix.zip"), QStringLiteral("--install-now"), QStringLiteral("--venue-unknown")});
    ASSERT_TRUE(standin.isRunning());
    // The pairs sit on either side of each limit: on the Tuesday 16:59 installs and 17:00 doesn't,
    // on the Sunday 13:59 doesn't and 14:00 does. The last case has a quiet hour but an open
    // dashboard, which alone holds the installation back.
    struct Case {
        int day; // March 2026: the 1st is a Sunday, the 3rd a Tuesday
        int hour, minute;
        bool dashboardVisible;
        bool installs;
    } cases[] = {
        {3, 16, 59, false, true}, {3, 17, 0, false, false}, {1, 13, 59, false, false},
        {1, 14, 0, false, true},  {3, 10, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("March %1 %2:%3 visible %4").arg(c.day).arg(c.hour).arg(c.minute).arg(c.dashboardVisible).toStdString());
        installs.clear();
        dashboard.visible = c.dashboardVisible;
        const QDateTime when(QDate(2026, 3, c.day), QTime(c.hour, c.minute));
        AppDelegate& d = make(standin.base(), [when] { return when; });
        d.checkForUpdate();
        ASSERT_TRUE(waitUntil([&] { return d.update.has_value(); }, 10s));
        // The offer is known by now. The short wait gives an unwanted installation time to show
        // up, so that a count of 0 means something.
        spin(100ms);
        EXPECT_FALSE(d.venueKnown);
        EXPECT_EQ(installs.size(), c.installs ? 1 : 0);
    }
    // The user's command installs whatever the moment; a dashboard open when it started opens
    // again after the update.
    installs.clear();
    dashboard.visible = true;
    // The delegate is still the one from the last case, which has just declined to install by
    // itself with the dashboard open.
    delegate->perform(QStringLiteral("installUpdateNow"));
    // The command reaches the installer before perform returns, so no wait is needed. Stopping
    // here on failure matters, because installDone could still hold the callback of an earlier
    // case.
    ASSERT_EQ(installs.size(), 1);
    installDone(true);
    EXPECT_FALSE(UserDefaults::boolValue(QStringLiteral("afterUpdate")));
}

TEST_F(DelegateUpdateTest, TheAlertTellsWhyARealInstallationFailed) {
    // The running copy: a signed 1.0 bundle; the offer: a 1.1 changed after signing.
    const QString root = makeTempDir();
    const QString bundle = root + QStringLiteral("/Applications/Quorvix.app");
    makeBundle(bundle, QStringLiteral("1.0"));
    QString error;
    ASSERT_TRUE(BundleSignature::sign(bundle, testKey(), &error));
    const QString build = root + QStringLiteral("/build/Quorvix.app");
    makeBundle(build, QStringLiteral("1.1"));
    ASSERT_TRUE(BundleSignature::sign(build, testKey(), &error));
    // Changes a file the signature covers and leaves the version alone, so the offer still looks
    // like a proper 1.1 until its signature is checked.
    writeFile(build + QStringLiteral("/Contents/Resources/MenuIcon.png"), "tampered");
    QDir().mkpath(root + QStringLiteral("/served"));
    zipFolder(root + QStringLiteral("/served/Quorvix.zip"), build, "Quorvix.app");
    Updater::Environment env;
    env.runningBundle = [bundle] { return std::optional<QString>(bundle); };
    // The signing key is approved, so the refusal can only come from the changed file and not from
    // an unknown signer.
    env.approvedKeys = QStringList{testPublicKeyLine()};
    env.temporaryFolder = root;
    Updater::setEnvironment(env);

    StandinService standin({QStringLiteral("--app-version"), QStringLiteral("1.1"), QStringLiteral("--app-url"),
                            QStringLiteral("/downloads/Quorvix.zip"), QStringLiteral("--downloads"), root + QStringLiteral("/served")});
    ASSERT_TRUE(standin.isRunning());
    realInstaller = true;
    AppDelegate& d = make(standin.base());
    // Asked before the first check, while no version is known: the empty version is what leaves
    // two spaces in the title.
    d.openUpdate();
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown[0].title, QStringLiteral("Quorvix  is ready")); // nothing offered yet
    EXPECT_EQ(alerts.shown[0].text, QStringLiteral("Close the Quorvix window and it installs by itself in a minute."));

    d.checkForUpdate();
    ASSERT_TRUE(waitUntil([&] { return d.update.has_value(); }, 10s));
    // Not "install now": the menu offers it, and this copy can replace itself.
    const QList<MenuItem> menu = d.statusMenuModel();
    EXPECT_TRUE(std::any_of(menu.begin(), menu.end(), [](const MenuItem& i) {
        return i.title == QStringLiteral("Install Update Now (1.1)") && i.action == QStringLiteral("installUpdateNow");
    }));
    d.perform(QStringLiteral("installUpdateNow"));
    // Download, unpacking and checking run after perform has returned, so the recorded error is
    // what marks their end.
    ASSERT_TRUE(waitUntil([] { return Updater::lastError().has_value(); }, 20s));
    EXPECT_EQ(terminated, 0);
    d.perform(QStringLiteral("openUpdate"));
    ASSERT_EQ(alerts.shown.size(), 2);
    EXPECT_EQ(alerts.shown[1].title, QStringLiteral("Quorvix 1.1 is ready"));
    EXPECT_EQ(alerts.shown[1].text, QStringLiteral("This computer didn't let Quorvix update itself (signature check failed). "
                                                   "Quit Quorvix and open it again to retry."));
    // The installed copy still says 1.0, so the refused bundle was not swapped in.
    EXPECT_EQ(readFile(bundle + QStringLiteral("/Contents/Info.plist")).contains("<string>1.0</string>"), true);
}

TEST_F(DelegateUpdateTest, AMinimisedDashboardIsNotOnScreenAndAnUpdateInstallsAtTheQuietMoment) {
    // "Hide Quorvix" minimises the dashboard; Qt still calls a minimised window visible.
    StandinService standin({QStringLiteral("--app-version"), QStringLiteral("9.0"), QStringLiteral("--app-url"),
                            QStringLiteral("/downloads/Quorvix.zip"), QStringLiteral("--install-now"), QStringLiteral("--venue-unknown")});
    ASSERT_TRUE(standin.isRunning());
    QWidget window;
    dashboard.window = &window;
    // The hour allows an installation in both passes, which leaves the window's state as the only
    // difference.
    const QDateTime quiet(QDate(2026, 3, 3), QTime(10, 0)); // a Tuesday morning
    // The minimised pass has to come last: it is the one that installs, and installDone below must
    // belong to the delegate that is still alive.
    for (bool minimised : {false, true}) {
        SCOPED_TRACE(minimised ? "minimised" : "shown");
        installs.clear();
        window.showNormal();
        if (minimised)
            window.showMinimized();
        ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }, 5s));
        AppDelegate& d = make(standin.base(), [quiet] { return quiet; });
        d.checkForUpdate();
        ASSERT_TRUE(waitUntil([&] { return d.update.has_value(); }, 10s));
        spin(100ms);
        EXPECT_EQ(installs.size(), minimised ? 1 : 0);
    }
    // The dashboard was not on screen: it stays closed after the update.
    ASSERT_TRUE(installDone);
    installDone(true);
    EXPECT_TRUE(UserDefaults::boolValue(QStringLiteral("afterUpdate")));
}
