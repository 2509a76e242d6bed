// A real update of a real bundle: this build's Quorvix.app, installed in the test's
// ~/Applications as version 1.0, finds a signed 1.1 offered by the stand-in service with
// "installNow" and "venueKnown", downloads and checks it, quits, and the 1.1 bundle starts by
// itself from the same path. A tampered 1.1 leaves 1.0 running with the reason kept.
#include "platform/AppBundle.h"
#include "platform/Process.h"
#include "platform/UserDefaults.h"
#include "update/BundleSignature.h"

#include "StandinService.h"
#include "TestEnv.h"
#include "UpdateFixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <csignal>
#include <functional>
#include <unistd.h>

#include "qx/BuildConfig.h"

using namespace qx;
using namespace qx::test;
using namespace std::chrono_literals;

namespace {

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        qunsetenv("XDG_RUNTIME_DIR"); // the single-instance lock in this test's home
        const QString built = binaryDir() + QStringLiteral("/Quorvix.app");
        ASSERT_TRUE(QFileInfo(built).isDir()) << built.toStdString();
        bundle = platform::AppBundle::applicationsDestination();
        QDir().mkpath(QFileInfo(bundle).absolutePath());
        ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), built, bundle}), 0);
        writeInfoPlist(bundle, QStringLiteral("1.0"), QString::fromUtf8(build::bundleId));
        QString error;
        ASSERT_TRUE(BundleSignature::sign(bundle, testKey(), &error)) << error.toStdString();

        // The offer: the same bundle as 1.1, signed with the same (approved) test key.
        const QString dir = makeTempDir(QStringLiteral("release"));
        next = dir + QStringLiteral("/Quorvix.app");
        ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), built, next}), 0);
        writeInfoPlist(next, QStringLiteral("1.1"), QString::fromUtf8(build::bundleId));
        ASSERT_TRUE(BundleSignature::sign(next, testKey(), &error)) << error.toStdString();
        served = makeTempDir(QStringLiteral("served"));
        // The application's temporary folder, so its work folders are the test's to see and to
        // remove (one left by a refused download holds a whole bundle).
        tmp = makeTempDir(QStringLiteral("tmp"));
    }

    void TearDown() override {
        for (qint64 pid : {running(), app ? app->processId() : 0}) {
            if (pid > 0)
                ::kill(pid_t(pid), SIGTERM);
        }
        waitUntil([&] { return running() == 0; }, 10s);
        if (app) {
            app->waitForFinished(5000);
            delete app;
        }
    }

    void startStandin(bool zip = true) {
        if (zip)
            zipFolder(served + QStringLiteral("/Quorvix-1.1.zip"), next, "Quorvix.app");
        standin = std::make_unique<StandinService>(QStringList{
            QStringLiteral("--downloads"), served, QStringLiteral("--app-version"), QStringLiteral("1.1"), QStringLiteral("--app-url"),
            QStringLiteral("/downloads/Quorvix-1.1.zip"), QStringLiteral("--install-now")});
        ASSERT_TRUE(standin->isRunning()) << standin->error().toStdString();
        // A dashboard-only computer pointed at the stand-in, just after an update: no dashboard
        // opens (and the web engine stays unloaded).
        UserDefaults::setValue(QStringLiteral("dashboardBase"), standin->base());
        UserDefaults::setValue(QStringLiteral("afterUpdate"), true);
    }

    void launch() {
        app = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu --no-sandbox"));
        env.insert(QStringLiteral("TMPDIR"), tmp);
        app->setProcessEnvironment(env);
        app->setProcessChannelMode(QProcess::ForwardedChannels);
        app->start(platform::AppBundle::executableIn(bundle), {});
        ASSERT_TRUE(app->waitForStarted(5000));
    }

    // The copy that holds the single-instance lock, if it is alive.
    qint64 running() const {
        const QString lock = home() + QStringLiteral("/.cache/") + QString::fromUtf8(build::bundleId) + QStringLiteral(".lock");
        const qint64 pid = readFile(lock).split('\n').value(0).toLongLong();
        return pid > 0 && ::kill(pid_t(pid), 0) == 0 ? pid : 0;
    }

    QString exeOf(qint64 pid) const { return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget(); }

    QString bundle, next, served, tmp;
    std::unique_ptr<StandinService> standin;
    QProcess* app = nullptr;
};

} // namespace

TEST_F(EndToEnd, TheSignedNewVersionReplacesTheRunningOneAndStartsByItself) {
    startStandin();
    launch();
    const qint64 first = app->processId();
    // It checks at launch, finds 1.1, installs (a quiet moment: the venue is known) and quits.
    ASSERT_TRUE(app->waitForFinished(60000)) << "the 1.0 copy did not quit for the update";
    EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app->exitCode(), 0);
    EXPECT_FALSE(UserDefaults::contains(QStringLiteral("updateError"))) << UserDefaults::stringValue(QStringLiteral("updateError")).toStdString();

    qint64 second = 0;
    ASSERT_TRUE(waitUntil([&] { return (second = running()) != 0 && second != first; }, 30s)) << "the 1.1 copy did not start";
    EXPECT_EQ(exeOf(second), QFileInfo(platform::AppBundle::executableIn(bundle)).canonicalFilePath());
    EXPECT_EQ(platform::AppBundle::shortVersion(bundle), QStringLiteral("1.1"));
    const BundleSignature::Verified v = BundleSignature::verify(bundle);
    EXPECT_TRUE(v.ok) << v.error.toStdString();
    EXPECT_EQ(snapshot(bundle), snapshot(next));
    EXPECT_FALSE(QFileInfo::exists(bundle + QStringLiteral(".old")));
    // The swap script removed the work folder once the new version was open.
    EXPECT_TRUE(waitUntil([&] { return QDir(tmp).entryList({QStringLiteral("qvx-*")}, QDir::AllEntries).isEmpty(); }, 10s))
        << QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(u' ').toStdString();
    // The new copy started quietly (the dashboard was closed) and cleared the mark.
    EXPECT_TRUE(waitUntil([] { return !UserDefaults::boolValue(QStringLiteral("afterUpdate")); }, 10s));
    // It keeps running: 1.1 is not older than what the service offers.
    spin(2s);
    EXPECT_EQ(running(), second);
}

TEST_F(EndToEnd, ATamperedNewVersionLeavesTheRunningOneInPlace) {
    writeFile(next + QStringLiteral("/Contents/Resources/MenuIcon.png"), "changed after signing");
    const QMap<QString, QString> before = snapshot(bundle);
    startStandin();
    launch();
    ASSERT_TRUE(waitUntil([] { return UserDefaults::contains(QStringLiteral("updateError")); }, 60s));
    EXPECT_EQ(UserDefaults::stringValue(QStringLiteral("updateError")), QStringLiteral("signature check failed"));
    spin(2s);
    EXPECT_EQ(app->state(), QProcess::Running); // 1.0 runs on
    EXPECT_EQ(running(), app->processId());
    EXPECT_EQ(snapshot(bundle), before);
    // The refused download's work folder is gone: the same update may be offered again every hour.
    EXPECT_EQ(QDir(tmp).entryList({QStringLiteral("qvx-*")}, QDir::AllEntries | QDir::Hidden | QDir::System), QStringList());
}

TEST_F(EndToEnd, QuittingWhileTheUpdateIsCheckedEndsAtOnceAndStartsNothing) {
    // 1.1 carries 2 GiB of zeros: unpacking and hashing take seconds, and the user quits (here:
    // the session ends, SIGTERM) in the middle of each. The teardown waits for the update thread.
    zipSignedWithZeros(served + QStringLiteral("/Quorvix-1.1.zip"), next, qint64(2) << 30, testKey());
    startStandin(false);
    const QMap<QString, QString> before = snapshot(bundle);

    auto open = [](qint64 pid, const QString& part) {
        const std::optional<QMap<int, QString>> fds = platform::openDescriptorsOf(qint32(pid));
        return fds && std::any_of(fds->begin(), fds->end(), [&part](const QString& p) { return p.contains(part); });
    };
    struct Step {
        const char* name;
        std::function<bool(qint64)> reached;
    } steps[] = {
        {"unzip", [&](qint64 pid) { return open(pid, QStringLiteral("/Quorvix.zip")) && open(pid, QStringLiteral("/big.bin")); }},
        {"verify", [&](qint64 pid) { return open(pid, QStringLiteral("/big.bin")) && !open(pid, QStringLiteral("/Quorvix.zip")); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        UserDefaults::setValue(QStringLiteral("afterUpdate"), true);
        UserDefaults::remove(QStringLiteral("updateError"));
        launch();
        const qint64 pid = app->processId();
        ASSERT_TRUE(waitUntil([&] { return step.reached(pid); }, 90s));
        QElapsedTimer quitting;
        quitting.start();
        ::kill(pid_t(pid), SIGTERM);
        ASSERT_TRUE(app->waitForFinished(60000));
        EXPECT_LT(quitting.elapsed(), 1000) << "the quit waited for the update";
        EXPECT_EQ(app->exitCode(), 0);

        // No swap, no new version, nothing reported.
        spin(2s);
        EXPECT_EQ(running(), 0);
        EXPECT_EQ(snapshot(bundle), before);
        EXPECT_FALSE(UserDefaults::contains(QStringLiteral("updateError")))
            << UserDefaults::stringValue(QStringLiteral("updateError")).toStdString();
        QDir(tmp).removeRecursively();
        QDir().mkpath(tmp);
        delete app;
        app = nullptr;
    }
}
