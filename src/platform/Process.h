#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

class QProcess;

// Child processes, process groups and signals. The POSIX calls are common to the platforms; the
// one platform-specific piece is how a spawn keeps the child from inheriting our descriptors
// (POSIX_SPAWN_CLOEXEC_DEFAULT on macOS, posix_spawn_file_actions_addclosefrom_np on Linux).
namespace qx::platform {

// What one of the child's descriptors 0, 1, 2 becomes.
struct ChildFd {
    enum class Kind { Inherit, Dup, Open };
    Kind kind = Kind::Inherit;
    int fd = -1;       // Dup: our descriptor to duplicate
    QString path;      // Open: file to open
    int openFlags = 0; // Open: O_* flags

    static ChildFd inherit() { return {}; }
    static ChildFd dup(int fd) { return {Kind::Dup, fd, {}, 0}; }
    static ChildFd open(const QString& path, int flags) { return {Kind::Open, -1, path, flags}; }
    static ChildFd devNullRead();
    static ChildFd devNullWrite();
};

struct SpawnOptions {
    ChildFd in, out, err;
    bool newProcessGroup = false;           // the child leads a group whose id is its pid
    bool newSession = false;                // the child leads a new session (and so a new group),
                                            // with no controlling terminal
    QString workingDirectory;               // empty: ours
    std::optional<QStringList> environment; // "NAME=value" entries; nullopt: ours
};

// Starts `executable` with `argv` (argv[0] included). The child inherits no descriptor of ours
// but 0, 1 and 2. Returns the child's pid, or -1 with *error set to the errno value.
qint32 spawn(const QString& executable, const QStringList& argv, const SpawnOptions& options,
             int* error = nullptr);

// Makes the child that `process` starts lead a new session, and so a new process group whose id
// is its pid, with no controlling terminal: signalGroup(pid, ...) then reaches everything it
// starts, and nothing it runs can stop waiting for a terminal it does not own. The child also
// inherits no descriptor of ours but 0, 1 and 2, as with spawn(): QProcess before Qt 6.6 hands on
// every descriptor that lacks close-on-exec, and libraries open many without it (the web
// engine's sockets and files), which the child would hold for as long as it runs. For start()
// only: Qt 6.4's startDetached() ignores the hook.
void startInNewSession(QProcess& process);

// A pipe whose two ends are closed on exec (so no other child inherits them).
bool openPipe(int* readFd, int* writeFd);

// Blocks until the child `pid` ends and reaps it (retrying on EINTR). Returns the exit status,
// or the signal number when a signal ended it, or -1 when `pid` is not our child.
int waitForExit(qint32 pid);

// Reaps the child `pid` on a thread of its own once it ends, for a child nobody waits for (an
// opener, a script that outlives the request), so that it leaves no zombie behind.
void reapAside(qint32 pid);

// Signals. A group id below 1 is refused (kill(0) and kill(-1) would reach far more than meant).
bool signalProcess(qint32 pid, int signal);
bool signalGroup(qint32 groupId, int signal);
bool groupHasMembers(qint32 groupId); // signal 0 to the group succeeds

qint32 processGroupOf(qint32 pid); // -1 when it cannot be read
qint32 currentPid();
qint32 currentGroup();

// A process's current working folder as an absolute path, or nullopt when it cannot be read.
std::optional<QString> workingDirectoryOf(qint32 pid);

// The open descriptors of a process and what each refers to (a path, or a kernel object name
// such as "pipe:[1234]"); nullopt when they cannot be read. For diagnostics and tests.
std::optional<QMap<int, QString>> openDescriptorsOf(qint32 pid);

// Makes this process adopt the orphaned descendants of its children (instead of the system's
// first process), so that it can reap and inspect them. For tests; false where unsupported.
bool adoptOrphanedDescendants();

// Sets the calling thread's name (shown by debuggers and ps) and lowers its scheduling priority
// to that of background utility work.
void markUtilityThread(const char* name);

// A thread's scheduling as asked for: the real-time band (round robin, at its lowest level, which
// is above every ordinary thread and below audio servers), or an ordinary thread at a nice value.
struct ThreadPriority {
    bool realTime = false;
    int niceValue = 0;
    bool operator==(const ThreadPriority&) const = default;
};

// The highest scheduling a process may give itself without privileges, from its resource limits:
// the real-time band where RLIMIT_RTPRIO allows any level, otherwise the lowest nice value that
// RLIMIT_NICE allows (20 - limit, at least -20), never above `currentNice` (nothing is lowered).
// Limits are as getrlimit reports them (RLIM_INFINITY included).
ThreadPriority timeCriticalPriorityWithin(unsigned long long rtprioLimit, unsigned long long niceLimit,
                                          int currentNice);

// Names the calling thread and raises it to timeCriticalPriorityWithin this process's limits, for
// work that a picture on air waits for. Gives back what the system granted (a refused real-time
// request falls back to the nice value).
ThreadPriority markTimeCriticalThread(const char* name);

} // namespace qx::platform
