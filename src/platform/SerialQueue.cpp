#include "platform/SerialQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutex>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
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
    // Waited for with a lock of our own rather than Qt::BlockingQueuedConnection: Qt's semaphore
    // lives in its uninstrumented library, so ThreadSanitizer could not see that the queue's work
    // ends before the caller goes on, and the caller's stack (the captured fn) reused at once
    // raced with the queue's last reads of it. The waiter is released when the posted work is
    // destroyed, after it ran or when it is dropped unrun (the queue stopping), never earlier.
    struct Done {
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
    } state;
    struct Release {
        explicit Release(Done* waiting) : state(waiting) {}
        Release(const Release&) = delete;
        Release& operator=(const Release&) = delete;
        Done* state;
        ~Release() {
            std::lock_guard hold(state->lock);
            state->done = true;
            state->changed.notify_one();
        }
    };
    post([&fn, release = std::make_shared<Release>(&state)] { fn(); });
    std::unique_lock hold(state.lock);
    state.changed.wait(hold, [&state] { return state.done; });
}

void SerialQueue::after(int ms, std::function<void()> fn) const {
    QObject* worker = m_worker;
    post([worker, ms, fn = std::move(fn)]() mutable {
        QTimer::singleShot(ms, Qt::PreciseTimer, worker, std::move(fn));
    });
}

} // namespace qx
