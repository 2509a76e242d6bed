// The built `quorvix` as a user runs it: one copy per user, and an orderly quit on the signals a
// desktop session or a terminal sends, which stops the helper's whole process group.
#include "helper/Paths.h"
#include "platform/AppBundle.h"
#include "platform/OpenFileLimit.h"
#include "platform/SingleInstance.h"
#include "platform/UserDefaults.h"

#include "TestEnv.h"

#include "QtPrinters.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "qx/BuildConfig.h"

using namespace std::chrono_literals;

namespace {

QString quorvix() { return qx::test::binaryDir() + QStringLiteral("/src/app/quorvix"); }

void writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

class QuorvixProcess : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(QFileInfo(quorvix()).isExecutable()) << quorvix().toStdString(); }

    void TearDown() override {
        for (QProcess* p : procs) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(3000);
            }
            delete p;
        }
    }

    // childSetup runs in the child before it executes quorvix.
    QProcess* start(std::function<void()> childSetup = {}) {
        // No test talks to the real service: the update check of a dashboard-only copy goes to a
        // closed loopback port.
        if (!qx::UserDefaults::contains(QStringLiteral("dashboardBase")))
            qx::UserDefaults::setValue(QStringLiteral("dashboardBase"), QStringLiteral("http://127.0.0.1:9"));
        auto* p = new QProcess;
        if (childSetup)
            p->setChildProcessModifier(childSetup);
        procs << p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("XDG_RUNTIME_DIR")); // the lock then lives in this test's home
        if (::geteuid() == 0) {
            env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
            env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu --no-sandbox"));
        }
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(quorvix(), {});
        EXPECT_TRUE(p->waitForStarted(5000));
        return p;
    }

    QString lockFile() const {
        return qx::test::home() + QStringLiteral("/.cache/") + QString::fromUtf8(qx::build::bundleId) +
               QStringLiteral(".lock");
    }

    QList<QProcess*> procs;
};

// Whether the web engine's library is mapped into a process.
bool webEngineLoaded(qint64 pid) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngineCore");
}

// The processes that run the given executable.
QList<qint64> processesRunning(const QString& executable) {
    QList<qint64> pids;
    const QString target = QFileInfo(executable).canonicalFilePath();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (number && QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() == target)
            pids << pid;
    }
    return pids;
}

// The process group of the helper that the supervisor logged as started.
qint32 loggedHelperGroup() {
    QFile log(qx::Paths::logFile());
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    const auto m = QRegularExpression(QStringLiteral("started the helper \\(pid (\\d+)\\)")).match(QString::fromUtf8(log.readAll()));
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

} // namespace

TEST_F(QuorvixProcess, SecondCopyQuitsAtOnceAndTheFirstKeepsRunning) {
    // Not set up, and just updated: the first copy shows nothing but its status item.
    qx::UserDefaults::setValue(QStringLiteral("afterUpdate"), true);
    QProcess* first = start();
    ASSERT_TRUE(qx::test::waitUntil([&] { return QFileInfo::exists(lockFile()); }, 10s));

    QProcess* second = start();
    ASSERT_TRUE(second->waitForFinished(3000)) << "the second copy did not quit";
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(first->state(), QProcess::Running);

    ::kill(pid_t(first->processId()), SIGTERM);
    ASSERT_TRUE(first->waitForFinished(5000));
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_FALSE(QFileInfo::exists(lockFile())); // released on the way out
}

TEST_F(QuorvixProcess, TerminationSignalsStopTheHelperGroup) {
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signo);
        QDir(qx::Paths::helperDir()).removeRecursively();
        // A helper that ignores nothing but leaves a child in its group.
        writeFile(qx::Paths::startScript(), "sleep 300 &\nexec sleep 301\n");
        writeFile(qx::Paths::envFile(), "ROLE=foh\nTARVEL_BASE_URL=http://127.0.0.1:9\n");
        qx::UserDefaults::setValue(QStringLiteral("tookOver"), true);

        QProcess* app = start();
        qint32 group = 0;
        ASSERT_TRUE(qx::test::waitUntil(
            [&] {
                group = loggedHelperGroup();
                return group > 0 && ::kill(-group, 0) == 0;
            },
            10s));
        qx::test::spin(300ms); // let the script reach its two sleeps

        ::kill(pid_t(app->processId()), signo);
        ASSERT_TRUE(app->waitForFinished(5000));
        EXPECT_EQ(app->exitStatus(), QProcess::NormalExit); // quit in order, not killed by the signal
        EXPECT_TRUE(qx::test::waitUntil([&] { return ::kill(-group, 0) != 0; }, 3500ms))
            << "helper group " << group << " still has members";
    }
}

TEST_F(QuorvixProcess, WebEngineLoadsOnlyWhenTheDashboardIsOpenedAgain) {
    // A closed loopback port as the service: the page fails, nothing leaves this computer.
    qx::UserDefaults::setValue(QStringLiteral("dashboardBase"), QStringLiteral("http://127.0.0.1:9"));

    qx::UserDefaults::setValue(QStringLiteral("afterUpdate"), true); // no dashboard at this start
    QProcess* app = start();
    ASSERT_TRUE(qx::test::waitUntil([&] { return QFileInfo::exists(lockFile()); }, 10s));
    qx::test::spin(500ms);
    EXPECT_FALSE(webEngineLoaded(app->processId()));

    // Opening the application again: the second copy leaves, the first shows its dashboard.
    QProcess* again = start();
    ASSERT_TRUE(again->waitForFinished(3000));
    EXPECT_FALSE(webEngineLoaded(again->processId()));
    EXPECT_TRUE(qx::test::waitUntil([&] { return webEngineLoaded(app->processId()); }, 15s));
    ::kill(pid_t(app->processId()), SIGTERM);
    ASSERT_TRUE(app->waitForFinished(10000));
    EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
}

TEST_F(QuorvixProcess, TheCopyReopenedByAMoveWaitsForTheQuittingOne) {
    // The built bundle, moved into the Applications folder, reopened as a move does while the
    // quitting copy still holds the lock for 3 s (its helper taking a while to stop).
    const QString built = qx::test::binaryDir() + QStringLiteral("/Quorvix.app");
    ASSERT_TRUE(QFileInfo(built).isDir()) << built.toStdString();
    const QString moved = qx::platform::AppBundle::applicationsDestination();
    QString error;
    ASSERT_TRUE(qx::platform::AppBundle::copyBundle(built, moved, &error)) << error.toStdString();
    const QString exe = qx::platform::AppBundle::executableIn(moved);
    qx::UserDefaults::setValue(QStringLiteral("afterUpdate"), true); // no dashboard at its start
    qx::UserDefaults::setValue(QStringLiteral("dashboardBase"), QStringLiteral("http://127.0.0.1:9")); // nor the real service

    qunsetenv("XDG_RUNTIME_DIR"); // the lock in this test's home, for this process and the copy
    auto quitting = std::make_unique<qx::platform::SingleInstance>(QString::fromUtf8(qx::build::bundleId));
    ASSERT_TRUE(quitting->isOnlyInstance());
    ASSERT_TRUE(qx::platform::AppBundle::reopenLater(moved));
    qx::test::spin(3s);
    EXPECT_TRUE(processesRunning(exe).size() == 1) << "the reopened copy should be waiting";
    quitting.reset();

    QList<qint64> running;
    EXPECT_TRUE(qx::test::waitUntil(
        [&] {
            running = processesRunning(exe);
            return running.size() == 1 && QFileInfo::exists(lockFile());
        },
        10s));
    qx::test::spin(1s); // it stays: it did not hand over to a copy that has gone
    running = processesRunning(exe);
    ASSERT_EQ(running.size(), 1);
    // The lock is the new copy's.
    EXPECT_TRUE(QString::fromUtf8(qx::test::readFile(lockFile())).startsWith(QString::number(running[0]) + u'\n'));

    ::kill(pid_t(running[0]), SIGTERM);
    EXPECT_TRUE(qx::test::waitUntil([&] { return processesRunning(exe).isEmpty(); }, 10s));
}

TEST_F(QuorvixProcess, StartsWithItsOpenFileLimitRaisedToTheHardOne) {
    qx::UserDefaults::setValue(QStringLiteral("afterUpdate"), true); // nothing but the status item
    rlimit ours{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &ours), 0);
    ASSERT_GT(ours.rlim_max, rlim_t(128)) << "the hard limit leaves nothing to raise";
    // A desktop session's small soft limit, as the child is started.
    QProcess* app = start([] {
        rlimit low{};
        ::getrlimit(RLIMIT_NOFILE, &low);
        low.rlim_cur = 128;
        ::setrlimit(RLIMIT_NOFILE, &low);
    });
    ASSERT_TRUE(qx::test::waitUntil([&] { return QFileInfo::exists(lockFile()); }, 10s));

    QFile limits(QStringLiteral("/proc/%1/limits").arg(app->processId()));
    ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
    const auto m = QRegularExpression(QStringLiteral("Max open files +(\\d+) +(\\d+|unlimited)"))
                       .match(QString::fromLatin1(limits.readAll()));
    ASSERT_TRUE(m.hasMatch());
    const std::uint64_t hard =
        ours.rlim_max == RLIM_INFINITY ? qx::platform::kOpenFileLimitCap : std::uint64_t(ours.rlim_max);
    EXPECT_EQ(std::uint64_t(m.captured(1).toULongLong()), std::min(hard, qx::platform::kOpenFileLimitCap));

    ::kill(pid_t(app->processId()), SIGTERM);
    ASSERT_TRUE(app->waitForFinished(5000));
}
