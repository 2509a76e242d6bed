#include "helper/Helper.h"

#include "helper/HelperLog.h"
#include "helper/Paths.h"
#include "helper/Shell.h"
#include "platform/Process.h"

#include <QFile>
#include <QPointer>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

namespace qx {

// Shared between the supervisor and its watcher threads. The supervisor clears `helper` (under
// the lock) when it is destroyed; a watcher posts its outcome only while holding the lock and
// seeing the supervisor alive, and the posted call is bound to the supervisor, so Qt drops it if
// the supervisor goes away before it runs.
struct Helper::WatcherLink {
    std::mutex mutex;
    Helper* helper = nullptr;
};

Helper::Helper(QObject* parent)
    : QObject(parent), m_clock([] { return QDateTime::currentDateTime(); }),
      m_link(std::make_shared<WatcherLink>()) {
    m_link->helper = this;
    // A helper that runs for weeks would grow its log without bound between spawns.
    auto* logCheck = new QTimer(this);
    connect(logCheck, &QTimer::timeout, this, &Helper::rotateRunningLog);
    logCheck->start(logCheckMs);
}

Helper::~Helper() {
    std::lock_guard lock(m_link->mutex);
    m_link->helper = nullptr;
}

void Helper::setClock(std::function<QDateTime()> clock) {
    m_clock = std::move(clock);
}

Helper::State Helper::state() const {
    if (!Paths::isInstalled()) return State::NotSetUp;
    if (m_pid == 0) return m_keepRunning ? State::Starting : State::Stopped;
    if (!m_startedAt) return State::Running;
    return m_startedAt->msecsTo(m_clock()) < startingWindowMs ? State::Starting : State::Running;
}

void Helper::notify() {
    if (onChange) onChange();
}

void Helper::start() {
    ++m_requests;
    m_keepRunning = true;
    launch();
}

void Helper::launch() {
    if (m_pid != 0 || !m_keepRunning || !Paths::isInstalled()) {
        notify();
        return;
    }
    rotateLog();
    const QByteArray logPath = QFile::encodeName(Paths::logFile());
    const int logFd = ::open(logPath.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (logFd < 0) {
        retryLater(); // nothing to log to; the state already reads "starting"
        return;
    }

    platform::SpawnOptions options;
    options.in = platform::ChildFd::devNullRead();
    options.out = platform::ChildFd::dup(logFd);
    options.err = platform::ChildFd::dup(logFd);
    options.newProcessGroup = true;
    options.environment = Shell::helperEnvironment().toStringList();
    const qint32 child = platform::spawn(m_shell, {m_shell, QStringLiteral("-l"), Paths::startScript()}, options);
    ::close(logFd); // the child holds its own duplicates

    if (child <= 0) {
        retryLater();
        return;
    }
    m_pid = child;
    m_startedAt = m_clock();
    writeLog(QStringLiteral("Quorvix app started the helper (pid %1)").arg(child));
    notify();
    watch(child);
}

void Helper::retryLater() {
    QTimer::singleShot(retryDelayMs, Qt::PreciseTimer, this, [this] { launch(); });
}

void Helper::watch(qint32 child) {
    try {
        startWatcher(child);
    } catch (const std::system_error&) {
        // No thread to spare right now: try again shortly, the helper's exit status waits for us.
        QTimer::singleShot(1000, this, [this, child] {
            if (m_pid == child) watch(child);
        });
    }
}

void Helper::startWatcher(qint32 child) {
    std::thread([link = m_link, child] {
        platform::markUtilityThread("qx.helper.watch");
        platform::waitForExit(child);
        // Whatever the start script left behind in its group goes too.
        platform::signalGroup(child, SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(watcherGraceMs));
        if (platform::groupHasMembers(child)) platform::signalGroup(child, SIGKILL);
        std::lock_guard lock(link->mutex);
        if (Helper* h = link->helper)
            QMetaObject::invokeMethod(
                h, [h, child] { h->helperEnded(child); }, Qt::QueuedConnection);
    }).detach();
}

void Helper::helperEnded(qint32 child) {
    if (m_pid != child) return; // a newer helper was started meanwhile
    m_pid = 0;
    m_startedAt.reset();
    if (m_keepRunning) writeLog(QStringLiteral("Helper stopped; Quorvix restarts it in 5 s"));
    notify();
    retryLater();
}

void Helper::stop(std::function<void()> then) {
    ++m_requests;
    m_keepRunning = false;
    if (m_pid <= 0) {
        if (then) then();
        return;
    }
    const qint32 group = m_pid;
    platform::signalGroup(group, SIGTERM);
    QTimer::singleShot(stopGraceMs, Qt::PreciseTimer, this, [group, then = std::move(then)] {
        if (platform::groupHasMembers(group)) platform::signalGroup(group, SIGKILL);
        if (then) then();
    });
}

void Helper::stopNow() {
    ++m_requests;
    m_keepRunning = false;
    if (m_pid <= 0) return;
    const qint32 group = m_pid;
    platform::signalGroup(group, SIGTERM);
    // Checks on a fixed 100 ms grid from the start, so that oversleeping on a busy machine does
    // not add up over the 30 checks: the caller is blocked for about 3 s, not 3 s plus drift.
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < stopNowChecks; ++i) {
        if (!platform::groupHasMembers(group)) return;
        std::this_thread::sleep_until(begin + std::chrono::milliseconds(stopNowCheckMs * (i + 1)));
    }
    platform::signalGroup(group, SIGKILL);
}

void Helper::restart() {
    QPointer<Helper> self(this);
    const quint64 request = m_requests + 1; // the stop's own
    stop([self, request] {
        if (!self || self->m_requests != request) return;
        self->m_keepRunning = true;
        self->launch();
    });
}

void Helper::writeLog(const QString& text) {
    HelperLog::append(Paths::logFile(), HelperLog::supervisorLine(text, m_clock()));
}

void Helper::rotateLog() {
    HelperLog::rotate(Paths::logFile(), Paths::oldLogFile());
}

void Helper::rotateRunningLog() {
    if (m_pid > 0) HelperLog::rotateInPlace(Paths::logFile(), Paths::oldLogFile());
}

QString Helper::lastLogLine() const {
    return HelperLog::lastLine(Paths::logFile());
}

} // namespace qx
