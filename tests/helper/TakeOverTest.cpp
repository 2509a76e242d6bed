// Take-over with real stray processes: shells running the start script and "node" processes
// (a link to sleep) working in the helper directory.
#include "helper/TakeOver.h"
#include "TestEnv.h"
#include "helper/Paths.h"
#include "platform/LaunchAgents.h"
#include "platform/Process.h"
#include "platform/UserDefaults.h"
#include "qx/BuildConfig.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace qx;
using namespace std::chrono_literals;

namespace {

using qx::test::readFile;
using qx::test::writeFile;

// Returns the signal that ended our child `pid` (0 for an exit), or -1 when it still runs.
int endedBy(pid_t pid, std::chrono::milliseconds timeout) {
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

qint32 spawnIn(const QString& exe, const QStringList& argv, const QString& cwd, bool newGroup) {
    platform::SpawnOptions o;
    o.workingDirectory = cwd;
    o.newProcessGroup = newGroup;
    o.in = platform::ChildFd::devNullRead();
    return platform::spawn(exe, argv, o);
}

class TakeOverTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A helper directory named with "." and ".." segments: comparisons use its normal form.
        UserDefaults::setValue("helperDir", "~/elsewhere/../tarvel-bridge/.");
        dir = QDir::cleanPath(Paths::helperDir());
        ASSERT_EQ(dir, test::home() + "/tarvel-bridge");
        QDir().mkpath(dir + "/sub");
        QDir().mkpath(test::home() + "/elsewhere");
        tools = test::makeTempDir("tools");
        node = tools + "/node";
        ASSERT_TRUE(QFile::link("/bin/sleep", node)); // runs as a process named "node"
    }

    // Like an earlier install run from a terminal: a shell running the start script, which
    // starts the runtime in the helper directory (reached through "." and "..").
    void writeStartScript() {
        writeFile(Paths::startScript(),
                  QString("cd '%1/./sub/..'\n'%2' 60 &\n"
                          "sleep 61 &\necho $! > '%3/extra.'$$\nwait\n") // found only through its group
                      .arg(Paths::helperDir(), node, tools)
                      .toUtf8());
    }

    QList<qint32> groupMembers(qint32 group, const QList<qint32>& candidates) {
        QList<qint32> members;
        for (qint32 pid : candidates)
            if (platform::processGroupOf(pid) == group) members << pid;
        return members;
    }

    void TearDown() override {
        for (qint32 g : cleanupGroups)
            platform::signalGroup(g, SIGKILL);
        for (qint32 p : cleanupPids) {
            platform::signalProcess(p, SIGKILL);
            int st;
            ::waitpid(p, &st, 0);
        }
    }

    QString dir, tools, node;
    QList<qint32> cleanupGroups, cleanupPids;
};

} // namespace

TEST(TakeOverParse, PidLines) {
    EXPECT_EQ(TakeOver::parsePidLines("12\nabc\n-3\r\n+4\n 5\n6 \n2147483647\n2147483648\n\n7x\n8"),
              QList<qint32>({12, -3, 4, 2147483647, 8}));
    EXPECT_EQ(TakeOver::parsePidLines(""), QList<qint32>());
}

TEST_F(TakeOverTest, NothingPresent) {
    EXPECT_EQ(TakeOver::oldAgents(), QStringList({build::oldAgent1, build::oldAgent2}));
    EXPECT_TRUE(TakeOver::agentPlists().isEmpty());
    EXPECT_TRUE(TakeOver::strayPids(0).isEmpty());
    EXPECT_FALSE(TakeOver::oldSetupPresent(0));
    QElapsedTimer t;
    t.start();
    TakeOver::run(0);
    EXPECT_LT(t.elapsed(), TakeOver::graceMs); // no grace without strays
    EXPECT_FALSE(QFileInfo::exists(dir + "/disabled-launchagent"));
}

TEST_F(TakeOverTest, AgentFilesAreFoundAndSetAside) {
    // The unload command must not reach the real user's service manager from a test.
    qputenv("XDG_RUNTIME_DIR", test::makeTempDir("run").toUtf8());
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    const QString second = platform::LaunchAgents::agentFile(Paths::home(), build::oldAgent2);
    writeFile(second, "[Service]\nExecStart=/bin/true\n");
    EXPECT_EQ(TakeOver::agentPlists(), QStringList({second}));
    EXPECT_TRUE(TakeOver::oldSetupPresent(0));

    const QString first = platform::LaunchAgents::agentFile(Paths::home(), build::oldAgent1);
    writeFile(first, "first agent");
    EXPECT_EQ(TakeOver::agentPlists(), QStringList({first, second}));

    // An earlier set-aside copy of the same name is replaced.
    const QString aside = dir + "/disabled-launchagent/";
    writeFile(aside + QFileInfo(first).fileName(), "stale copy");

    TakeOver::run(0);
    EXPECT_TRUE(TakeOver::agentPlists().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_FALSE(QFileInfo::exists(second));
    EXPECT_EQ(readFile(aside + QFileInfo(first).fileName()), "first agent");
    EXPECT_EQ(readFile(aside + QFileInfo(second).fileName()), "[Service]\nExecStart=/bin/true\n");
    EXPECT_FALSE(TakeOver::oldSetupPresent(0));
}

TEST_F(TakeOverTest, StopsStraysButNeverTheOwnHelperOrThisProcess) {
    ASSERT_TRUE(platform::adoptOrphanedDescendants()); // to reap what the stray shell leaves
    writeStartScript();
    // A terminal-run helper: its shell and runtime in a group of their own.
    const qint32 strayShell = spawnIn("/bin/sh", {"sh", Paths::startScript()}, tools, true);
    // Our own helper, started the same way; its group is passed as the own group.
    const qint32 ownShell = spawnIn("/bin/sh", {"sh", Paths::startScript()}, tools, true);
    // A runtime working elsewhere, one in the helper directory inside this test's own process
    // group, and one in the helper directory that ignores SIGTERM.
    const qint32 otherNode = spawnIn(node, {"node", "60"}, tools, true);
    const qint32 nodeInOurGroup = spawnIn(node, {"node", "60"}, dir + "/sub/../.", false);
    const qint32 stubborn =
        spawnIn("/bin/sh", {"sh", "-c", QString("trap '' TERM; exec '%1' 60").arg(node)}, dir, true);
    for (qint32 p : {strayShell, ownShell, otherNode, nodeInOurGroup, stubborn})
        ASSERT_GT(p, 0);
    cleanupGroups << strayShell << ownShell << otherNode << stubborn;
    cleanupPids << strayShell << ownShell << otherNode << nodeInOurGroup << stubborn;

    // Wait until both shells have started their runtimes and the stubborn one has exec'd.
    QList<qint32> found;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            found = TakeOver::strayPids(ownShell);
            return found.size() == 4 && QFile::exists(tools + "/extra." + QString::number(strayShell));
        },
        5s))
        << found.size();
    const QList<qint32> strayMembers = [&] {
        QList<qint32> m;
        for (qint32 p : found)
            if (p != strayShell && p != nodeInOurGroup && p != stubborn) m << p;
        return m;
    }();
    ASSERT_EQ(strayMembers.size(), 1); // the stray shell's runtime
    const qint32 strayRuntime = strayMembers.first();
    EXPECT_EQ(platform::processGroupOf(strayRuntime), strayShell);
    QList<qint32> expected{strayShell, strayRuntime, nodeInOurGroup, stubborn};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    EXPECT_TRUE(TakeOver::oldSetupPresent(ownShell));

    // Without an own group, our helper's shell and runtime are strays too.
    EXPECT_EQ(TakeOver::strayPids(0).size(), 6);

    QElapsedTimer t;
    t.start();
    TakeOver::run(ownShell); // this process survives: its group is never signalled
    EXPECT_GE(t.elapsed(), TakeOver::graceMs);

    EXPECT_EQ(endedBy(strayShell, 2s), SIGTERM);
    EXPECT_EQ(endedBy(nodeInOurGroup, 2s), SIGTERM);
    EXPECT_EQ(endedBy(stubborn, 2s), SIGKILL);
    // The stray's group got SIGTERM as a whole: its member that no search finds is gone too.
    const pid_t extra = readFile(tools + "/extra." + QByteArray::number(strayShell)).trimmed().toInt();
    ASSERT_GT(extra, 0);
    EXPECT_EQ(endedBy(extra, 2s), SIGTERM);
    EXPECT_EQ(endedBy(strayRuntime, 2s), SIGTERM);

    int st = 0;
    EXPECT_EQ(::waitpid(ownShell, &st, WNOHANG), 0) << "the own helper was signalled";
    EXPECT_EQ(::waitpid(otherNode, &st, WNOHANG), 0) << "a runtime working elsewhere was signalled";
    EXPECT_TRUE(platform::groupHasMembers(ownShell));

    EXPECT_TRUE(TakeOver::strayPids(ownShell).isEmpty());
    t.restart();
    TakeOver::run(ownShell); // a second run finds nothing
    EXPECT_LT(t.elapsed(), TakeOver::graceMs);
    EXPECT_EQ(::waitpid(ownShell, &st, WNOHANG), 0);
}

// The helper folder reached through a link: the kernel gives the runtime's working folder with the
// link resolved, and the runtime is still found.
TEST_F(TakeOverTest, FindsARuntimeInAHelperFolderReachedThroughALink) {
    ASSERT_TRUE(QFile::link(dir, test::home() + "/linked-bridge"));
    UserDefaults::setValue("helperDir", "~/linked-bridge");
    ASSERT_NE(QDir::cleanPath(Paths::helperDir()), dir);
    const qint32 runtime = spawnIn(node, {"node", "60"}, dir, true);
    ASSERT_GT(runtime, 0);
    cleanupGroups << runtime;
    cleanupPids << runtime;
    QList<qint32> found;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            found = TakeOver::strayPids(0);
            return found.contains(runtime);
        },
        5s));
}
