#include "platform/SerialQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutex>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <vector>

namespace qx {

namespace {

struct Registry {
    QMutex mutex;
    std::vector<QThread*> threads;
    bool hooked = false;
    std::atomic<bool> stopped{false};
};

Registry& registry() {
    static auto* r = new Registry; // lives for the process, like the queues
    return *r;
}

// At application teardown: stop the queues newest first. A queue that waits on another is made
// after it (the multiview server's waits on the capture's), so the one it waits on is still
// running while it finishes its last event.
// GCC 12 at -O3 (Release) takes the store to `stopped` below for a write past the end of the
// registry (a known false positive of -Wstringop-overflow on atomics in heap objects).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
void stopAllQueues() {
    Registry& r = registry();
    std::vector<QThread*> threads;
    {
        QMutexLocker lock(&r.mutex);
        threads = r.threads;
        r.stopped = true;
    }
    for (auto it = threads.rbegin(); it != threads.rend(); ++it) {
        (*it)->quit();
        (*it)->wait();
    }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

} // namespace

SerialQueue::SerialQueue(const QString& label) : m_label(label) {
    m_thread = new QThread;
    m_thread->setObjectName(label); // also the operating system's name of the thread
    m_worker = new QObject;
    m_worker->setObjectName(label);
    m_worker->moveToThread(m_thread);
    m_thread->start();
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    r.threads.push_back(m_thread);
    if (!r.hooked && QCoreApplication::instance()) {
        r.hooked = true;
        qAddPostRoutine(stopAllQueues);
    }
}

SerialQueue::~SerialQueue() {
    Registry& r = registry();
    {
        QMutexLocker lock(&r.mutex);
        std::erase(r.threads, m_thread);
    }
    // Last in line: everything posted before runs first. The worker (and what was made with it as
    // parent) is deleted on its own thread as the thread finishes.
    if (m_thread->isRunning() && !isCurrent()) {
        QObject* worker = m_worker;
        QMetaObject::invokeMethod(
            m_worker,
            [worker] {
                worker->deleteLater();
                QThread::currentThread()->quit();
            },
            Qt::QueuedConnection);
        m_thread->wait();
        delete m_thread;
        return;
    }
    if (isCurrent()) {
        // Destroyed from its own work: the thread ends after this work, and tidies up after itself.
        m_worker->deleteLater();
        QObject::connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
        m_thread->quit();
        return;
    }
    delete m_worker; // stopped at application teardown: nothing runs there any more
    delete m_thread;
}

bool SerialQueue::isCurrent() const { return QThread::currentThread() == m_thread; }

void SerialQueue::post(std::function<void()> fn) const {
    QMetaObject::invokeMethod(m_worker, std::move(fn), Qt::QueuedConnection);
}

void SerialQueue::sync(const std::function<void()>& fn) const {
    if (isCurrent()) {
        fn();
        return;
    }
    if (registry().stopped || !m_thread->isRunning())
        return; // after teardown nothing runs any more; waiting would never end
    QMetaObject::invokeMethod(m_worker, [&fn] { fn(); }, Qt::BlockingQueuedConnection);
}

void SerialQueue::after(int ms, std::function<void()> fn) const {
    QObject* worker = m_worker;
    post([worker, ms, fn = std::move(fn)]() mutable {
        QTimer::singleShot(ms, Qt::PreciseTimer, worker, std::move(fn));
    });
}

} // namespace qx
