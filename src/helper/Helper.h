#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qx {

// Runs the helper: its start script under a login shell, leading a process group of its own,
// with the group's output appended to the helper log. A watcher thread per spawn notices when the
// helper's shell ends, clears out the rest of its group, and the helper is started again 5 s
// later while it is wanted. The state shown to the user is derived on every read. The log is
// rotated before each spawn and, while a helper runs, checked every 5 s and rotated in place.
//
// Lives on the main thread; every member is used there (stopNow() may block it up to ~3 s).
// Destroying the supervisor does not stop the helper; deferred work for it is dropped.
class Helper : public QObject {
    Q_OBJECT
public:
    enum class State { NotSetUp, Stopped, Starting, Running };

    static constexpr int startingWindowMs = 8000; // a new helper reads "starting" this long
    static constexpr int retryDelayMs = 5000;     // from the helper's end to the next launch
    static constexpr int watcherGraceMs = 2000;   // SIGTERM to SIGKILL after the shell ended
    static constexpr int stopGraceMs = 4000;      // stop(then:): SIGTERM to SIGKILL
    static constexpr int stopNowChecks = 30;      // stopNow(): checks 100 ms apart, then SIGKILL
    static constexpr int stopNowCheckMs = 100;
    static constexpr int logCheckMs = 5000;       // how often a running helper's log size is checked

    explicit Helper(QObject* parent = nullptr);
    ~Helper() override;

    State state() const;
    qint32 pid() const { return m_pid; }
    std::optional<QDateTime> startedAt() const { return m_startedAt; }
    bool keepRunning() const { return m_keepRunning; }

    std::function<void()> onChange; // main thread, whenever the state may have changed

    void start();
    // Stops the helper and starts it again once the stop has completed, unless start(), stop()
    // or stopNow() was called in between (then the later request holds).
    void restart();
    void stop(std::function<void()> then = {});
    void stopNow();

    QString lastLogLine() const;

    // Where "now" comes from (start times and the starting window). Defaults to the system clock.
    void setClock(std::function<QDateTime()> clock);
    // The login shell that runs the start script; /bin/zsh unless a test points it elsewhere.
    void setShell(const QString& path) { m_shell = path; }

private:
    struct WatcherLink;

    void launch();
    void retryLater();
    void watch(qint32 pid);
    void startWatcher(qint32 pid);
    void helperEnded(qint32 pid);
    void notify();
    void writeLog(const QString& text);
    void rotateLog();
    void rotateRunningLog();

    qint32 m_pid = 0;
    std::optional<QDateTime> m_startedAt;
    bool m_keepRunning = false;
    std::function<QDateTime()> m_clock;
    QString m_shell = QStringLiteral("/bin/zsh");
    std::shared_ptr<WatcherLink> m_link;
    // Counts start, stop and stopNow requests: a restart's delayed half runs only while no later
    // request has come, so a stop or a setup chosen meanwhile is not undone by it.
    quint64 m_requests = 0;
};

} // namespace qx
