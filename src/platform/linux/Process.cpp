#include "platform/Process.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qx::platform {

ChildFd ChildFd::devNullRead() {
    return open(QStringLiteral("/dev/null"), O_RDONLY);
}
ChildFd ChildFd::devNullWrite() {
    return open(QStringLiteral("/dev/null"), O_WRONLY);
}

namespace {

// Owns the encoded strings and the NULL-terminated pointer array that exec wants.
struct CStringArray {
    std::vector<std::string> storage;
    std::vector<char*> pointers;
    explicit CStringArray(const QStringList& list) {
        storage.reserve(list.size());
        for (const QString& s : list)
            storage.push_back(QFile::encodeName(s).toStdString());
        for (std::string& s : storage)
            pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
    char** get() { return pointers.data(); }
};

int addChildFd(posix_spawn_file_actions_t* actions, const ChildFd& childFd, int target,
               std::vector<std::string>& keep) {
    switch (childFd.kind) {
    case ChildFd::Kind::Inherit:
        return 0;
    case ChildFd::Kind::Dup:
        return posix_spawn_file_actions_adddup2(actions, childFd.fd, target);
    case ChildFd::Kind::Open:
        keep.push_back(QFile::encodeName(childFd.path).toStdString());
        return posix_spawn_file_actions_addopen(actions, target, keep.back().c_str(), childFd.openFlags, 0644);
    }
    return 0;
}

} // namespace

qint32 spawn(const QString& executable, const QStringList& argv, const SpawnOptions& options, int* error) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);

    // A descriptor to duplicate that is itself 0, 1 or 2 (ours was closed when it was opened)
    // could be replaced in the child by an earlier action before it is duplicated: work from a
    // copy above 2 instead.
    std::vector<int> copies;
    const auto fromAbove2 = [&copies](const ChildFd& childFd) {
        if (childFd.kind != ChildFd::Kind::Dup || childFd.fd < 0 || childFd.fd > 2) return childFd;
        const int copy = ::fcntl(childFd.fd, F_DUPFD_CLOEXEC, 3);
        if (copy < 0) return childFd;
        copies.push_back(copy);
        return ChildFd::dup(copy);
    };

    std::vector<std::string> keep;
    keep.reserve(4); // addopen keeps a pointer to the path until the spawn
    int rc = 0;
    rc = rc ? rc : addChildFd(&actions, fromAbove2(options.in), 0, keep);
    rc = rc ? rc : addChildFd(&actions, fromAbove2(options.out), 1, keep);
    rc = rc ? rc : addChildFd(&actions, fromAbove2(options.err), 2, keep);
    // glibc has no POSIX_SPAWN_CLOEXEC_DEFAULT; closing everything from 3 up in the child gives
    // the same result: descriptors opened by other threads without O_CLOEXEC never leak.
    rc = rc ? rc : posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!rc && !options.workingDirectory.isEmpty()) {
        keep.push_back(QFile::encodeName(options.workingDirectory).toStdString());
        rc = posix_spawn_file_actions_addchdir_np(&actions, keep.back().c_str());
    }
    short flags = 0;
    if (options.newSession) {
        flags |= POSIX_SPAWN_SETSID;
    } else if (options.newProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attr, 0);
    }
    // The child starts with default signal dispositions and an empty mask, whatever this
    // process (or the thread that spawns) has blocked or ignored.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    flags |= POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    posix_spawnattr_setflags(&attr, flags);

    pid_t pid = -1;
    if (!rc) {
        CStringArray args(argv);
        const QByteArray exe = QFile::encodeName(executable);
        if (options.environment) {
            CStringArray env(*options.environment);
            rc = posix_spawn(&pid, exe.constData(), &actions, &attr, args.get(), env.get());
        } else {
            rc = posix_spawn(&pid, exe.constData(), &actions, &attr, args.get(), environ);
        }
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    for (int copy : copies)
        ::close(copy);
    if (rc) {
        if (error) *error = rc;
        return -1;
    }
    if (error) *error = 0;
    return pid;
}

bool openPipe(int* readFd, int* writeFd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    *readFd = fds[0];
    *writeFd = fds[1];
    return true;
}

namespace {

// Runs in the child between fork and exec: async-signal-safe calls only. Marks rather than
// closes, so that QProcess's own pipe that reports a failed exec keeps working until the exec.
void closeOnExecAbove2() {
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    // Kernels before 5.11: every descriptor below the limit, one by one.
    rlimit lim{};
    const rlim_t top = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY
                           ? std::min<rlim_t>(lim.rlim_cur, rlim_t(1) << 20)
                           : rlim_t(65536);
    for (int fd = 3; rlim_t(fd) < top; ++fd)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

} // namespace

void startInNewSession(QProcess& process) {
    process.setChildProcessModifier([] {
        ::setsid();
        closeOnExecAbove2();
    });
}


int waitForExit(qint32 pid) {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return WTERMSIG(status);
    return status;
}

void reapAside(qint32 pid) {
    std::thread([pid] { waitForExit(pid); }).detach();
}

bool signalProcess(qint32 pid, int signal) {
    return pid > 0 && ::kill(pid, signal) == 0;
}
bool signalGroup(qint32 groupId, int signal) {
    return groupId > 0 && ::kill(-groupId, signal) == 0;
}
bool groupHasMembers(qint32 groupId) {
    return signalGroup(groupId, 0);
}

qint32 processGroupOf(qint32 pid) {
    const pid_t g = ::getpgid(pid);
    return g < 0 ? -1 : g;
}
qint32 currentPid() {
    return ::getpid();
}
qint32 currentGroup() {
    return ::getpgrp();
}

std::optional<QString> workingDirectoryOf(qint32 pid) {
    if (pid <= 0) return std::nullopt;
    // The kernel's link names the folder as an absolute path with no "." or ".." segments.
    const QByteArray proc = "/proc/" + QByteArray::number(pid) + "/cwd";
    char buf[4096];
    const ssize_t n = ::readlink(proc.constData(), buf, sizeof buf);
    if (n <= 0 || n == ssize_t(sizeof buf) || buf[0] != '/') return std::nullopt;
    return QFile::decodeName(QByteArray(buf, n));
}

std::optional<QMap<int, QString>> openDescriptorsOf(qint32 pid) {
    if (pid <= 0) return std::nullopt;
    const QString dir = QStringLiteral("/proc/%1/fd").arg(pid);
    const QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    if (names.isEmpty() && !QDir(dir).exists()) return std::nullopt;
    QMap<int, QString> fds;
    for (const QString& name : names) {
        bool ok = false;
        const int fd = name.toInt(&ok);
        if (!ok) continue;
        char buf[4096];
        const QByteArray link = QFile::encodeName(dir + u'/' + name);
        const ssize_t n = ::readlink(link.constData(), buf, sizeof buf - 1);
        fds.insert(fd, n > 0 ? QFile::decodeName(QByteArray(buf, n)) : QString());
    }
    return fds;
}

bool adoptOrphanedDescendants() {
    return ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
}

namespace {

void nameThisThread(const char* name) {
    char shortName[16] = {};
    for (int i = 0; i < 15 && name[i]; ++i)
        shortName[i] = name[i];
    pthread_setname_np(pthread_self(), shortName);
}

} // namespace

void markUtilityThread(const char* name) {
    nameThisThread(name);
    // Linux keeps a nice value per thread.
    setpriority(PRIO_PROCESS, 0, 10);
}

ThreadPriority timeCriticalPriorityWithin(unsigned long long rtprioLimit, unsigned long long niceLimit,
                                          int currentNice) {
    if (rtprioLimit > 0)
        return {true, currentNice};
    // RLIMIT_NICE n lets a process lower its nice value to 20 - n (0 lets it lower nothing).
    const unsigned long long capped = std::min<unsigned long long>(niceLimit, 40);
    const int lowest = std::max(-20, 20 - int(capped));
    return {false, std::min(currentNice, lowest)};
}

ThreadPriority markTimeCriticalThread(const char* name) {
    nameThisThread(name);
    rlimit rt{}, nice{};
    getrlimit(RLIMIT_RTPRIO, &rt);
    getrlimit(RLIMIT_NICE, &nice);
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, 0);
    const int now = errno == 0 ? current : 0;
    ThreadPriority want = timeCriticalPriorityWithin(rt.rlim_cur, nice.rlim_cur, now);
    if (want.realTime) {
        const sched_param level{sched_get_priority_min(SCHED_RR)};
        if (pthread_setschedparam(pthread_self(), SCHED_RR, &level) == 0)
            return want;
        want = timeCriticalPriorityWithin(0, nice.rlim_cur, now);
    }
    if (want.niceValue < now && setpriority(PRIO_PROCESS, 0, want.niceValue) != 0)
        want.niceValue = now;
    return want;
}

} // namespace qx::platform
