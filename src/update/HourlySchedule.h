#pragma once

#include <QByteArray>
#include <QPointer>
#include <QTimer>

#include <functional>


namespace qx {

// The update check's repeating schedule. A plain repeating timer runs on the monotonic clock,
// which stands still while the computer sleeps, and a coarse one is minutes off after an hour:
// here a precise timer aims at each check, and a light watch compares the wall clock with the time
// the next check is due, so that one missed while the computer slept runs within a watch period of
// waking. After each check the next is due one interval later (missed checks are not made up).
class HourlySchedule {
public:
    struct Options {
        qint64 intervalMs = 3600 * 1000;
        int watchMs = 10 * 1000;
        std::function<qint64()> wallClockMs; // default: the system's wall clock, ms since 1970
    };

    // `due` runs on the thread of `context`, which owns the timers.
    HourlySchedule(QObject* context, std::function<void()> due, Options options);
    HourlySchedule(QObject* context, std::function<void()> due);
    ~HourlySchedule();
    HourlySchedule(const HourlySchedule&) = delete;
    HourlySchedule& operator=(const HourlySchedule&) = delete;

    // The interval a soak or load run asks for through QX_UPDATE_INTERVAL_S (whole seconds, 10 to
    // 3600), else `fallbackMs`: an unset, malformed or out-of-range value leaves the hourly check
    // as it is, so a crew's computer never checks more often than the service expects.
    static qint64 intervalFromEnvironment(const QByteArray& value, qint64 fallbackMs);

    // Starts counting: the first check is due one interval from now.
    void start();
    // When the next check is due, by the wall clock (ms since 1970).
    qint64 nextDueMs() const { return nextDue_; }

private:
    int preciseMs() const;
    void fire();
    void watch();

    std::function<void()> due_;
    Options options_;
    QPointer<QTimer> precise_; // owned by the context: gone with it
    QPointer<QTimer> watch_;
    qint64 nextDue_ = 0;
};

} // namespace qx
