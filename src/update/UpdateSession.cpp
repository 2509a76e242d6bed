/*
 * Owns the single update thread and the network manager that lives on it. Work enters through post
 * and runs in order; results leave through deliver, which queues them to the main thread. Both
 * objects are created on first use and never deleted.
 */
#include "update/UpdateSession.h"

#include "platform/Process.h"
#include "platform/SerialQueue.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

namespace qx::UpdateSession {

namespace {
SerialQueue& queue() {
    static SerialQueue* q = [] {
        auto* queue = new SerialQueue(QStringLiteral("qx.update")); // kept for the process
        // Background work: hashing a download must not take the processor from the main thread.
        queue->post([] { platform::markUtilityThread("qx.update"); });
        return queue;
    }();
    return *q;
}
} // namespace

void post(std::function<void()> fn) { queue().post(std::move(fn)); }

QNetworkAccessManager* network() {
    Q_ASSERT(queue().isCurrent());
    static QNetworkAccessManager* nam = new QNetworkAccessManager(queue().context());
    return nam;
}

void abortDownloads() {
    // Replies are children of their manager, so no separate list of running requests is needed.
    for (QNetworkReply* reply : network()->findChildren<QNetworkReply*>())
        reply->abort();
}

void deliver(const QPointer<QObject>& context, std::function<void()> fn) {
    QPointer<QObject> target(context);
    // Always queued, so `fn` never runs inside deliver itself, and the context is tested only when
    // its turn comes.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [target, fn = std::move(fn)] {
            if (target)
                fn();
        },
        Qt::QueuedConnection);
}

} // namespace qx::UpdateSession
