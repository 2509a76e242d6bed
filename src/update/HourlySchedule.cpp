#include "update/HourlySchedule.h"

#include <QDateTime>

#include <limits>

namespace qx {

HourlySchedule::HourlySchedule(QObject* context, std::function<void()> due)
    : HourlySchedule(context, std::move(due), Options{}) {}

HourlySchedule::HourlySchedule(QObject* context, std::function<void()> due, Options options)
    : due_(std::move(due)), options_(std::move(options)) {
    if (!options_.wallClockMs)
        options_.wallClockMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
    precise_ = new QTimer(context);
    precise_->setSingleShot(true);
    precise_->setTimerType(Qt::PreciseTimer);
    QObject::connect(precise_, &QTimer::timeout, precise_, [this] { fire(); });
    watch_ = new QTimer(context);
    watch_->setTimerType(Qt::CoarseTimer);
    QObject::connect(watch_, &QTimer::timeout, watch_, [this] { watch(); });
}

qint64 HourlySchedule::intervalFromEnvironment(const QByteArray& value, qint64 fallbackMs) {
    if (value.isEmpty() || value.size() > 4)
        return fallbackMs;
    for (const char c : value)
        if (c < '0' || c > '9')
            return fallbackMs;
    const qint64 seconds = value.toLongLong();
    return seconds >= 10 && seconds <= 3600 ? seconds * 1000 : fallbackMs;
}

HourlySchedule::~HourlySchedule() {
    delete precise_.data();
    delete watch_.data();
}

int HourlySchedule::preciseMs() const { return int(qMin<qint64>(options_.intervalMs, std::numeric_limits<int>::max())); }

void HourlySchedule::start() {
    nextDue_ = options_.wallClockMs() + options_.intervalMs;
    precise_->start(preciseMs());
    watch_->start(options_.watchMs);
}

void HourlySchedule::fire() {
    // Counted from now, not from when it was due: a check that ran late (after a sleep) is
    // followed by the next one a whole interval later.
    nextDue_ = options_.wallClockMs() + options_.intervalMs;
    precise_->start(preciseMs());
    due_();
}

void HourlySchedule::watch() {
    // The precise timer is behind the wall clock only when the monotonic clock stood still (a
    // sleep): then the check is overdue. A wall clock set back leaves it to the precise timer.
    if (options_.wallClockMs() >= nextDue_)
        fire();
}

} // namespace qx
