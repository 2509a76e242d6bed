// The supervisor with real helper processes: /bin/zsh -l running a start script in the helper
// folder of the test's temporary home. The 2, 4 and 5 second delays are real here.
#include "helper/Helper.h"
#include "helper/HelperLog.h"
#include "TestEnv.h"
#include "helper/Paths.h"
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QRegularExpression>

#include <csignal>
#include <functional>
#include <fcntl.h>
#include <iostream>
#include <sys/wait.h>
#include <unistd.h>

using namespace qx;
using namespace std::chrono_literals;

namespace {

using qx::test::readFile;

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A child of ours that has ended but was not reaped (WNOWAIT: looking does not reap it).
bool hasZombieChild() {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid != 0;
}

// Waits for a specific child (or an orphan adopted by this process) to end; returns the signal
// that ended it, 0 for a normal exit, -1 on timeout.
int reapSignal(pid_t pid, std::chrono::milliseconds timeout) {
    int result = -1;
    test::waitUntil(
        [&] {
            int st = 0;
            if (::waitpid(pid, &st, WNOHANG) != pid) return false;
            result = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
            return true;
        },
        timeout);
    return result;
}

// Reaps the members of a helper's group that this process adopted when their shell died (the
// shell itself is the watcher's to reap), until the group is empty. Returns what ended each.
QMap<pid_t, int> reapAdoptedMembers(pid_t group, std::chrono::milliseconds timeout) {
    QMap<pid_t, int> ended;
    test::waitUntil(
        [&] {
            siginfo_t info{};
            while (::waitid(P_PGID, group, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0 &&
                   info.si_pid != group) {
                int st = 0;
                if (::waitpid(info.si_pid, &st, 0) == info.si_pid)
                    ended.insert(info.si_pid, WIFSIGNALED(st) ? WTERMSIG(st) : 0);
                info = {};
            }
            return !platform::groupHasMembers(group);
        },
        timeout);
    return ended;
}

bool stillRunning(pid_t pid) {
    int st = 0;
    return ::waitpid(pid, &st, WNOHANG) == 0;
}

class HelperProcess : public ::testing::Test {
protected:
    void install(const QByteArray& script) {
        dir = Paths::helperDir();
        QDir().mkpath(dir);
        writeFile(Paths::startScript(), script);
        writeFile(Paths::envFile(), "CAMPUS=hlw\n");
    }

    QString log() const { return QString::fromUtf8(readFile(Paths::logFile())); }
    int logCount(const QString& text) const { return log().count(text); }
    qint64 readPid(const QString& name) const { return readFile(dir + "/" + name).trimmed().toLongLong(); }

    void waitForSpawn() {
        ASSERT_TRUE(test::waitUntil([&] { return helper.pid() > 0; }, 5s));
    }

    void TearDown() override {
        if (HasFailure()) std::cerr << "helper.log:\n" << log().toStdString();
        helper.stopNow();
        // The watcher reaps the helper's shell as soon as it ends.
        EXPECT_TRUE(test::waitUntil([] { return !hasZombieChild(); }, 2s))
            << "a helper process was not reaped";
    }

    QString dir;
    Helper helper;
    int changes = 0;
};

// The shell and everything in its group ignore SIGTERM. zsh gives background jobs the default
// disposition back, so the background child sets its own.
constexpr const char* ignoresTerm =
    "trap '' TERM\n( trap '' TERM; touch \"${0:h}/child.ready\"; exec sleep 60 ) &\n"
    "print -r -- $! > \"${0:h}/child.pid\"\nsleep 60\n";
constexpr const char* started = "Quorvix app started the helper (pid ";
constexpr const char* stoppedLine = "Helper stopped; Quorvix restarts it in 5 s";

} // namespace

TEST_F(HelperProcess, StartWhenNotSetUpOnlyNotifies) {
    helper.onChange = [&] { ++changes; };
    helper.start();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(helper.pid(), 0);
    EXPECT_TRUE(helper.keepRunning());
    EXPECT_EQ(helper.state(), Helper::State::NotSetUp);
    EXPECT_FALSE(QFile::exists(Paths::logFile()));
}

TEST_F(HelperProcess, StopNowWithoutHelperReturnsAtOnce) {
    QElapsedTimer t;
    t.start();
    helper.stopNow();
    EXPECT_LT(t.elapsed(), 500);
    EXPECT_FALSE(helper.keepRunning());
}

TEST_F(HelperProcess, SpawnsLoginShellInOwnGroupWithLogAndCleanDescriptors) {
    install("print -r -- \"$QUORVIX_APP|$PATH|$0\" > \"${0:h}/info\"\n"
            "print out-line\nprint err-line >&2\nexec sleep 30\n");
    writeFile(Paths::logFile(), QByteArray(5'000'001, 'o')); // rotated before the spawn

    // Descriptors of ours without close-on-exec: the helper must not get them.
    const QString marker = test::makeTempDir() + "/marker";
    QFile(marker).open(QIODevice::WriteOnly);
    ASSERT_GE(::open(QFile::encodeName(marker).constData(), O_RDONLY), 3);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);

    helper.onChange = [&] { ++changes; };
    const QDateTime before = QDateTime::currentDateTime();
    helper.start();
    ASSERT_GT(helper.pid(), 0);
    const qint32 pid = helper.pid();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(helper.state(), Helper::State::Starting);
    ASSERT_TRUE(helper.startedAt());
    EXPECT_LE(before.msecsTo(*helper.startedAt()), 1000);
    EXPECT_EQ(platform::processGroupOf(pid), pid);

    EXPECT_EQ(QFileInfo(Paths::oldLogFile()).size(), 5'000'001);
    ASSERT_TRUE(test::waitUntil([&] { return log().contains("err-line"); }, 5s));
    // The helper may print before the supervisor's line is written: look for the line anywhere.
    EXPECT_TRUE(QRegularExpression(
                    QString("^\\d\\d:\\d\\d:\\d\\d Quorvix app started the helper \\(pid %1\\)$").arg(pid),
                    QRegularExpression::MultilineOption)
                    .match(log())
                    .hasMatch())
        << log().toStdString();
    EXPECT_TRUE(log().contains("out-line\n"));

    const QStringList info = QString::fromUtf8(readFile(dir + "/info")).trimmed().split('|');
    ASSERT_EQ(info.size(), 3);
    EXPECT_EQ(info[0], "1");
    EXPECT_TRUE(info[1].startsWith(dir + "/.node/bin:/opt/homebrew/bin:/usr/local/bin:"))
        << info[1].toStdString();
    EXPECT_EQ(info[2], Paths::startScript());

    // After the exec the helper is a plain sleep that shows what it inherited. While it starts
    // up, sleep itself briefly holds files (locale data); an inherited descriptor would stay.
    std::optional<QMap<int, QString>> fds;
    test::waitUntil(
        [&] {
            fds = platform::openDescriptorsOf(pid);
            if (!fds) return false;
            for (auto it = fds->cbegin(); it != fds->cend(); ++it)
                if (it.key() > 2 && it.value() != "/dev/null") return false;
            return true;
        },
        5s);
    ASSERT_TRUE(fds);
    EXPECT_EQ(fds->value(0), "/dev/null");
    EXPECT_EQ(fds->value(1), Paths::logFile());
    EXPECT_EQ(fds->value(2), Paths::logFile());
    for (auto it = fds->cbegin(); it != fds->cend(); ++it) {
        if (it.key() > 2) { // zsh keeps a /dev/null descriptor of its own across exec
            EXPECT_EQ(it.value(), "/dev/null")
                << "inherited descriptor " << it.key() << " -> " << it.value().toStdString();
        }
    }
}

// A helper that runs for a month printing 1 KB a second would grow its log to gigabytes: the log
// is rotated while it runs, and the helper's open descriptor goes on writing into the fresh log.
TEST_F(HelperProcess, LogPastTheLimitIsRotatedWhileTheHelperRuns) {
    // 5,200,000 bytes at once, then a numbered line every 50 ms from the same process.
    install("head -c 5200000 /dev/zero | tr '\\0' a\n"
            "print\n"
            "for (( i = 1; ; i++ )); do print \"tick $i\"; sleep 0.05; done\n");
    helper.start();
    waitForSpawn();
    const qint32 pid = helper.pid();
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo(Paths::oldLogFile()).size() > HelperLog::rotateLimit; },
                                Helper::logCheckMs * 3ms))
        << "log size " << QFileInfo(Paths::logFile()).size();
    EXPECT_EQ(helper.pid(), pid); // the same helper, never restarted for it
    const QByteArray old = readFile(Paths::oldLogFile());
    EXPECT_TRUE(old.contains(QByteArray(5'200'000, 'a')));
    // The helper keeps writing into the log it was given, from its new start (append mode: no
    // hole of zeros where the old content was).
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const QByteArray now = readFile(Paths::logFile());
            return now.count("tick") >= 3;
        },
        10s));
    const QByteArray fresh = readFile(Paths::logFile());
    EXPECT_LT(fresh.size(), 100'000);
    EXPECT_FALSE(fresh.contains('\0'));
    EXPECT_FALSE(fresh.contains("aaaa"));
    EXPECT_TRUE(fresh.startsWith("tick ") || fresh.contains("\ntick ")) << fresh.left(200).constData();
    EXPECT_EQ(helper.lastLogLine().left(5), "tick ");
}

TEST_F(HelperProcess, StateBoundaryAndSecondStart) {
    install("exec sleep 30\n");
    const QDateTime t0 = QDateTime::currentDateTime();
    QDateTime now = t0;
    helper.setClock([&] { return now; });
    helper.onChange = [&] { ++changes; };
    helper.start();
    ASSERT_GT(helper.pid(), 0);
    EXPECT_EQ(helper.startedAt(), t0);
    now = t0.addMSecs(7900);
    EXPECT_EQ(helper.state(), Helper::State::Starting);
    now = t0.addMSecs(8000);
    EXPECT_EQ(helper.state(), Helper::State::Running);

    const qint32 pid = helper.pid();
    helper.start(); // already running: only a notification
    EXPECT_EQ(helper.pid(), pid);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(logCount(started), 1);

    QFile::remove(Paths::envFile());
    EXPECT_EQ(helper.state(), Helper::State::NotSetUp);
}

TEST_F(HelperProcess, HelperThatExitsAtOnceIsRestartedAfterGraceAndDelay) {
    install("print bye\nexit 0\n");
    helper.start();
    const qint32 first = helper.pid();
    ASSERT_GT(first, 0);
    QElapsedTimer t;
    t.start();
    qint64 clearedAt = -1, respawnedAt = -1;
    bool alwaysStarting = true;
    test::waitUntil(
        [&] {
            alwaysStarting = alwaysStarting && helper.state() == Helper::State::Starting;
            if (clearedAt < 0 && helper.pid() == 0) clearedAt = t.elapsed();
            if (helper.pid() != 0 && helper.pid() != first) respawnedAt = t.elapsed();
            return respawnedAt >= 0;
        },
        12s);
    ASSERT_GE(clearedAt, 0);
    ASSERT_GE(respawnedAt, 0);
    EXPECT_TRUE(alwaysStarting);
    EXPECT_GE(clearedAt, 1800); // the watcher's 2 s grace
    EXPECT_LE(clearedAt, 3500);
    EXPECT_GE(respawnedAt - clearedAt, 4800); // the 5 s retry
    EXPECT_LE(respawnedAt - clearedAt, 6500);
    EXPECT_EQ(logCount(stoppedLine), 1);
    EXPECT_EQ(logCount(started), 2);
}

TEST_F(HelperProcess, ChildrenLeftInTheGroupGetTermThenKill) {
    ASSERT_TRUE(platform::adoptOrphanedDescendants()); // so this test can reap and inspect them
    install("sleep 60 &\nprint -r -- $! > \"${0:h}/obeys.pid\"\n"
            "( trap '' TERM; touch \"${0:h}/ignores.ready\"; exec sleep 60 ) &\n"
            "print -r -- $! > \"${0:h}/ignores.pid\"\n"
            "while [[ ! -e \"${0:h}/ignores.ready\" ]]; do sleep 0.05; done\nexit 0\n");
    helper.start();
    const qint32 group = helper.pid();
    ASSERT_GT(group, 0);
    ASSERT_TRUE(test::waitUntil([&] { return readPid("obeys.pid") > 0 && readPid("ignores.pid") > 0; }, 5s));
    const pid_t obeys = readPid("obeys.pid"), ignores = readPid("ignores.pid");

    QElapsedTimer t;
    t.start();
    EXPECT_EQ(reapSignal(obeys, 3s), SIGTERM);
    EXPECT_TRUE(stillRunning(ignores)) << "killed without the 2 s grace";
    EXPECT_EQ(reapSignal(ignores, 4s), SIGKILL);
    EXPECT_GE(t.elapsed(), 1500);
    EXPECT_FALSE(platform::groupHasMembers(group));
    ASSERT_TRUE(test::waitUntil([&] { return helper.pid() == 0; }, 2s));
    EXPECT_EQ(logCount(stoppedLine), 1);
}

enum class LaunchFault { UnopenableLog, MissingShell };

class HelperLaunchFault : public HelperProcess, public ::testing::WithParamInterface<LaunchFault> {};

// The launch cannot happen (the log cannot be opened, or the shell cannot be started): nothing is
// spawned or logged, the state stays "starting", and the launch is tried again every 5 s until the
// cause is gone.
TEST_P(HelperLaunchFault, IsRetriedEveryFiveSecondsWithoutSpawning) {
    install("exec sleep 30\n");
    const QString shell = test::makeTempDir("shell") + "/zsh";
    if (GetParam() == LaunchFault::UnopenableLog)
        QDir().mkpath(Paths::logFile()); // a folder: cannot be opened for writing, not even by root
    else
        helper.setShell(shell); // not there yet
    helper.onChange = [&] { ++changes; };
    QElapsedTimer t;
    t.start();
    helper.start();
    bool spawned = false;
    while (t.elapsed() < 5500) { // the first retry (at 5 s) fails as well
        test::spin(50ms);
        spawned = spawned || helper.pid() != 0;
        EXPECT_EQ(helper.state(), Helper::State::Starting);
    }
    EXPECT_FALSE(spawned);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(logCount(started), 0);
    if (GetParam() == LaunchFault::UnopenableLog)
        ASSERT_TRUE(QDir().rmdir(Paths::logFile()));
    else
        ASSERT_TRUE(QFile::link("/bin/zsh", shell));
    ASSERT_TRUE(test::waitUntil([&] { return helper.pid() != 0; }, 6s));
    EXPECT_GE(t.elapsed(), 9500);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(logCount(started), 1);
    EXPECT_EQ(helper.state(), Helper::State::Starting);
}

INSTANTIATE_TEST_SUITE_P(Launch, HelperLaunchFault,
                         ::testing::Values(LaunchFault::UnopenableLog, LaunchFault::MissingShell),
                         [](const auto& info) {
                             return std::string(info.param == LaunchFault::UnopenableLog ? "UnopenableLog"
                                                                                          : "MissingShell");
                         });

TEST_F(HelperProcess, RestartWithPromptStopSpawnsAfterFourSeconds) {
    install("trap 'exit 0' TERM\ntouch \"${0:h}/ready\"\nwhile true; do sleep 0.2; done\n");
    helper.start();
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(dir + "/ready"); }, 5s));
    const qint32 first = helper.pid();
    ASSERT_GT(first, 0);
    QElapsedTimer t;
    t.start();
    helper.restart();
    EXPECT_FALSE(helper.keepRunning());
    ASSERT_TRUE(test::waitUntil([&] { return helper.pid() != 0 && helper.pid() != first; }, 6s));
    EXPECT_GE(t.elapsed(), 3900);
    EXPECT_LE(t.elapsed(), 5500);
    EXPECT_TRUE(helper.keepRunning());
    EXPECT_EQ(logCount(stoppedLine), 0);
    EXPECT_EQ(logCount(started), 2);
}

// Restart Helper chosen just before Set Up Again (whose first step is stopNow) or Quit must not
// start the old helper 4 s later, while the installer rewrites its files.
TEST_F(HelperProcess, ARestartsDelayedHalfYieldsToALaterStop) {
    install("trap 'exit 0' TERM\ntouch \"${0:h}/ready\"\nwhile true; do sleep 0.2; done\n");
    const struct {
        const char* name;
        std::function<void(Helper&)> later;
    } cases[] = {
        {"stopNow (a setup begins)", [](Helper& h) { h.stopNow(); }},
        {"stop", [](Helper& h) { h.stop(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(dir + "/ready");
        helper.start();
        ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(dir + "/ready") && helper.pid() > 0; }, 5s));
        const int startsBefore = logCount(started);
        helper.restart();
        test::spin(300ms);
        c.later(helper);
        // Past the restart's 4 s and the watcher's 2 + 5 s retry: nothing starts again.
        test::spin(std::chrono::milliseconds(Helper::stopGraceMs + Helper::watcherGraceMs + Helper::retryDelayMs + 500));
        EXPECT_EQ(helper.pid(), 0);
        EXPECT_FALSE(helper.keepRunning());
        EXPECT_EQ(logCount(started), startsBefore);
    }
}

TEST_F(HelperProcess, RestartWithSlowStopWaitsForTheWatcherRetry) {
    install("trap 'sleep 3; exit 0' TERM\ntouch \"${0:h}/ready\"\nwhile true; do sleep 0.2; done\n");
    helper.start();
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(dir + "/ready"); }, 5s));
    const qint32 first = helper.pid();
    ASSERT_GT(first, 0);
    QElapsedTimer t;
    t.start();
    helper.restart();
    test::spin(4500ms); // the 4 s completion found the old helper still there
    EXPECT_EQ(helper.pid(), first);
    EXPECT_TRUE(helper.keepRunning());
    ASSERT_TRUE(test::waitUntil([&] { return helper.pid() != 0 && helper.pid() != first; }, 8s));
    EXPECT_GE(t.elapsed(), 9300); // ends at ~3 s, watcher grace to ~5 s, retry 5 s later
    EXPECT_LE(t.elapsed(), 11500);
    EXPECT_EQ(logCount(stoppedLine), 1);
    EXPECT_EQ(logCount(started), 2);
}

TEST_F(HelperProcess, StopKillsGroupThatIgnoresTermAfterFourSeconds) {
    ASSERT_TRUE(platform::adoptOrphanedDescendants());
    install(ignoresTerm);
    helper.start();
    const qint32 group = helper.pid();
    ASSERT_GT(group, 0);
    ASSERT_TRUE(
        test::waitUntil([&] { return readPid("child.pid") > 0 && QFile::exists(dir + "/child.ready"); }, 5s));
    QElapsedTimer t;
    t.start();
    qint64 doneAt = -1;
    helper.stop([&] { doneAt = t.elapsed(); });
    EXPECT_FALSE(helper.keepRunning());
    ASSERT_TRUE(test::waitUntil([&] { return doneAt >= 0; }, 6s));
    EXPECT_GE(doneAt, 3900);
    const QMap<pid_t, int> ended = reapAdoptedMembers(group, 3s);
    EXPECT_FALSE(platform::groupHasMembers(group));
    EXPECT_EQ(ended.value(readPid("child.pid"), -1), SIGKILL);
    for (int sig : ended)
        EXPECT_EQ(sig, SIGKILL);
}

TEST_F(HelperProcess, StopNowIsBoundedForGroupThatIgnoresTerm) {
    ASSERT_TRUE(platform::adoptOrphanedDescendants());
    install(ignoresTerm);
    helper.start();
    const qint32 group = helper.pid();
    ASSERT_GT(group, 0);
    ASSERT_TRUE(
        test::waitUntil([&] { return readPid("child.pid") > 0 && QFile::exists(dir + "/child.ready"); }, 5s));
    QElapsedTimer t;
    t.start();
    helper.stopNow();
    const qint64 took = t.elapsed();
    EXPECT_GE(took, 2900); // 30 checks 100 ms apart
    EXPECT_LE(took, 4500);
    EXPECT_FALSE(helper.keepRunning());
    const QMap<pid_t, int> ended = reapAdoptedMembers(group, 3s);
    EXPECT_FALSE(platform::groupHasMembers(group));
    EXPECT_EQ(ended.value(readPid("child.pid"), -1), SIGKILL);
    for (int sig : ended)
        EXPECT_EQ(sig, SIGKILL);
}

TEST(HelperLifetime, DestroyingTheSupervisorLeavesTheHelperAndDropsItsWork) {
    const QString dir = Paths::helperDir();
    QDir().mkpath(dir);
    writeFile(Paths::startScript(), "exec sleep 30\n");
    writeFile(Paths::envFile(), "");
    auto* helper = new Helper;
    helper->start();
    const qint32 group = helper->pid();
    ASSERT_GT(group, 0);
    delete helper;
    test::spin(200ms);
    EXPECT_TRUE(platform::groupHasMembers(group)); // not stopped by the destruction
    // Its watcher still reaps it, and its report to the supervisor that is gone is dropped.
    platform::signalGroup(group, SIGKILL);
    test::spin(2500ms);
    EXPECT_FALSE(hasZombieChild());
    EXPECT_FALSE(platform::groupHasMembers(group));
}
