// The process seam the supervisor and the shell runner stand on.
#include "TestEnv.h"
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <csignal>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

using namespace qx;

TEST(Spawn, ChildInheritsOnlyStandardDescriptors) {
    // Descriptors of ours without close-on-exec, as another thread or library might leave them.
    const QString marker = test::makeTempDir() + "/marker";
    QFile(marker).open(QIODevice::WriteOnly);
    const int markerFd = ::open(QFile::encodeName(marker).constData(), O_RDONLY);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    ASSERT_GE(markerFd, 3);

    platform::SpawnOptions options;
    options.in = platform::ChildFd::devNullRead();
    options.out = platform::ChildFd::dup(pipeFds[1]);
    options.newProcessGroup = true;
    const qint32 pid = platform::spawn("/bin/sleep", {"sleep", "30"}, options);
    ASSERT_GT(pid, 0);

    // Read once the child sits in its sleep. Earlier there are descriptors that are not ours:
    // until the exec the file actions run in order (the standard descriptors first, the close of
    // the rest last), and after it the loader and the locale open libraries and files of their own
    // for a moment, each as fd 3.
    std::optional<QMap<int, QString>> fds;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const QByteArray call = test::readFile(QStringLiteral("/proc/%1/syscall").arg(pid));
            if (call.split(' ').value(0).toLong() != SYS_clock_nanosleep)
                return false;
            fds = platform::openDescriptorsOf(pid);
            return fds.has_value();
        },
        std::chrono::seconds(5)));
    EXPECT_EQ(fds->value(0), "/dev/null");
    EXPECT_EQ(fds->keys(), QList<int>({0, 1, 2}));
    EXPECT_TRUE(fds->value(1).startsWith("pipe:"));
    EXPECT_EQ(platform::processGroupOf(pid), pid);

    EXPECT_TRUE(platform::signalGroup(pid, SIGKILL));
    EXPECT_EQ(platform::waitForExit(pid), SIGKILL);
    EXPECT_FALSE(platform::groupHasMembers(pid));
}

// QProcess children (the setup installer) get no descriptor of ours either, though QProcess
// itself closes nothing.
TEST(Spawn, AQProcessStartedInANewSessionInheritsOnlyStandardDescriptors) {
    // A socket and a file of ours without close-on-exec, as a library (the web engine) leaves them.
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    const int file = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(sock, 3);
    ASSERT_GE(file, 3);
    const QString dir = test::makeTempDir();
    struct Case {
        const char* name;
        void (*prepare)(QProcess&);
    };
    const Case cases[] = {{"new session", platform::startInNewSession}, {"nothing done (the fault)", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString listing = dir + "/" + QString::fromLatin1(c.name);
        QProcess p;
        p.setProgram("/bin/sh");
        // The shell's own descriptors: /proc/self would be those of ls.
        p.setArguments({"-c", "ls -l /proc/$$/fd/ > \"$1\"", "sh", listing});
        if (c.prepare)
            c.prepare(p);
        p.start();
        ASSERT_TRUE(p.waitForFinished(5000));
        const QByteArray fds = test::readFile(listing);
        const bool inherited = fds.contains("socket:") || fds.contains(" " + QByteArray::number(file) + " -> /dev/null");
        EXPECT_EQ(inherited, c.prepare == nullptr) << fds.constData();
    }
    ::close(sock);
    ::close(file);
}

TEST(Spawn, DuplicatesAStandardDescriptorOfOursBeforeReplacingIt) {
    // Started with standard input closed, this process gets 0 for the next file it opens (as
    // the supervisor's log). The child's /dev/null on 0 must not take the place of that file.
    ::close(0);
    const QString path = test::makeTempDir() + "/log";
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_EQ(fd, 0);
    platform::SpawnOptions options;
    options.in = platform::ChildFd::devNullRead();
    options.out = platform::ChildFd::dup(fd);
    options.err = platform::ChildFd::dup(fd);
    const qint32 pid =
        platform::spawn("/bin/sh", {"sh", "-c", "echo out; echo err >&2; read x || echo eof"}, options);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(platform::waitForExit(pid), 0);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "out\nerr\neof\n");
}

TEST(Spawn, FailureReportsError) {
    int error = 0;
    EXPECT_EQ(platform::spawn("/nonexistent/tool", {"tool"}, {}, &error), -1);
    EXPECT_NE(error, 0);
}

TEST(Spawn, RefusesGroupIdsThatReachOtherProcesses) {
    // kill(0) would signal our own group and kill(-1) every process we may signal.
    EXPECT_FALSE(platform::signalGroup(0, 0));
    EXPECT_FALSE(platform::signalGroup(-1, 0));
    EXPECT_FALSE(platform::signalProcess(0, 0));
    EXPECT_TRUE(platform::groupHasMembers(platform::currentGroup()));
}

TEST(Spawn, WorkingDirectoryOfAProcess) {
    const QString dir = test::makeTempDir();
    platform::SpawnOptions options;
    options.workingDirectory = dir + "/./sub/..";
    QDir().mkpath(dir + "/sub");
    const qint32 pid = platform::spawn("/bin/sleep", {"sleep", "30"}, options);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(
        test::waitUntil([&] { return platform::workingDirectoryOf(pid) == dir; }, std::chrono::seconds(5)));
    platform::signalProcess(pid, SIGKILL);
    platform::waitForExit(pid);
    EXPECT_EQ(platform::workingDirectoryOf(pid), std::nullopt);
}

TEST(Spawn, NewSessionLeadsItsOwnSessionAndGroup) {
    platform::SpawnOptions options;
    options.newSession = true;
    const qint32 pid = platform::spawn("/bin/sleep", {"sleep", "30"}, options);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(test::waitUntil([&] { return ::getsid(pid) == pid; }, std::chrono::seconds(5)));
    EXPECT_NE(::getsid(pid), ::getsid(0));
    EXPECT_EQ(platform::processGroupOf(pid), pid);
    platform::signalProcess(pid, SIGKILL);
    platform::waitForExit(pid);
}

TEST(ThreadPriority, TheHighestTheLimitsAllowWithoutPrivileges) {
    using platform::ThreadPriority;
    constexpr unsigned long long unlimited = RLIM_INFINITY;
    struct Case {
        unsigned long long rtprio, nice;
        int current;
        ThreadPriority expected;
    } cases[] = {
        {0, 0, 0, {false, 0}},       // the usual desktop: nothing may be raised
        {0, 20, 0, {false, 0}},      // 20 - 20 = 0: still nothing below where it is
        {0, 25, 0, {false, -5}},     // limits.conf "nice -5"
        {0, 40, 0, {false, -20}},    // the lowest there is
        {0, unlimited, 0, {false, -20}},
        {0, 0, 10, {false, 10}},     // a lowered process is not raised beyond what is allowed...
        {0, 30, 10, {false, -10}},   // ...but as far as it is
        {0, 25, -10, {false, -10}},  // never lowered by asking for more
        {1, 0, 0, {true, 0}},        // any real-time level: the real-time band
        {unlimited, 0, 0, {true, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::timeCriticalPriorityWithin(c.rtprio, c.nice, c.current), c.expected)
            << "rtprio " << c.rtprio << " nice " << c.nice << " current " << c.current;
    }
}

// Applied on a thread of its own, within this process's limits whatever its privileges (a root
// test run could set anything): what it reports is what the system then says of that thread, and
// the other threads keep theirs.
TEST(ThreadPriority, AppliedToTheCallingThreadOnlyWithinTheLimits) {
    rlimit rt{}, nice{};
    ASSERT_EQ(getrlimit(RLIMIT_RTPRIO, &rt), 0);
    ASSERT_EQ(getrlimit(RLIMIT_NICE, &nice), 0);
    const int before = getpriority(PRIO_PROCESS, 0);
    const auto expected = platform::timeCriticalPriorityWithin(rt.rlim_cur, nice.rlim_cur, before);
    platform::ThreadPriority got;
    int seen = 99, policy = -1;
    std::thread t([&] {
        got = platform::markTimeCriticalThread("qx.test.frames");
        seen = getpriority(PRIO_PROCESS, 0);
        sched_param p{};
        pthread_getschedparam(pthread_self(), &policy, &p);
    });
    t.join();
    if (expected.realTime && !got.realTime)
        GTEST_SKIP() << "the real-time band the limits allow was refused here";
    EXPECT_EQ(got, expected);
    EXPECT_EQ(seen, expected.niceValue);
    EXPECT_EQ(policy, expected.realTime ? SCHED_RR : SCHED_OTHER);
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), before) << "the test's own thread was changed";
}
