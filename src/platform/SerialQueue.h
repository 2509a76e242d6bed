#pragma once

#include <QString>

#include <functional>

class QObject;
class QThread;

namespace qx {

// A serial queue with a label: one QThread named after the label that owns one worker QObject.
// Work posted to it runs in order on that thread. sync() posts the work and waits until it has
// run, so it must never be called from the queue's own thread (it runs the work inline there
// rather than deadlock).
//
// Lifetime: a queue that is destroyed first runs everything posted before, then stops its thread
// (objects made on the queue with context() as their parent go with it). Queues that live for the
// whole process are stopped at application teardown, newest first, so a queue that waits on an
// older one finishes first.
class SerialQueue {
public:
    explicit SerialQueue(const QString& label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    QString label() const { return m_label; }
    QObject* context() const { return m_worker; }
    bool isCurrent() const;

    void post(std::function<void()> fn) const;
    void sync(const std::function<void()>& fn) const;
    // Runs fn on the queue after the delay (counted from now, approximately).
    void after(int ms, std::function<void()> fn) const;

private:
    QString m_label;
    QThread* m_thread = nullptr;
    QObject* m_worker = nullptr;
};

} // namespace qx
