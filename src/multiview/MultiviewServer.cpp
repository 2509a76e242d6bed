#include "multiview/MultiviewServer.h"

#include "multiview/Connection.h"
#include "multiview/Json.h"
#include "multiview/Listener.h"
#include "multiview/MultiviewCapture.h"

#include <QMutex>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <vector>

namespace qx {

namespace {

// Per-stream state; touched on the server's queue only.
struct StreamState {
    quint64 lastSent = 0;
    bool busy = false;
    bool done = false;
};

} // namespace

MultiviewServer& MultiviewServer::shared() {
    static MultiviewServer* instance = new MultiviewServer(MultiviewCapture::shared(), kPort, kRetryMs);
    return *instance;
}

MultiviewServer& MultiviewServer::create(MultiviewCapture& capture, quint16 port, int retryMs) {
    // Lives for the process, like the shared one; kept in a list that is never destroyed.
    static QMutex lock;
    static auto* all = new std::vector<MultiviewServer*>;
    auto* s = new MultiviewServer(capture, port, retryMs);
    QMutexLocker l(&lock);
    all->push_back(s);
    return *s;
}

MultiviewServer::MultiviewServer(MultiviewCapture& capture, quint16 port, int retryMs)
    : m_capture(capture), m_port(port), m_retryMs(retryMs) {}

void MultiviewServer::start() {
    m_q.sync([this] { startOnQueue(); });
}

bool MultiviewServer::isListening() const {
    bool listening = false;
    m_q.sync([&] { listening = m_listener != nullptr; });
    return listening;
}

int MultiviewServer::connectionCount() const {
    int n = 0;
    m_q.sync([&] { n = m_connections; });
    return n;
}

qint64 MultiviewServer::pendingBytes() const {
    qint64 n = 0;
    m_q.sync([&] {
        for (const mv::Connection* c : m_q.context()->findChildren<mv::Connection*>(Qt::FindDirectChildrenOnly))
            n += c->pendingBytes();
    });
    return n;
}

void MultiviewServer::startOnQueue() {
    if (m_listener)
        return;
    auto* listener = new mv::Listener;
    listener->onAccepted = [this](int fd) { accepted(fd); };
    if (!listener->listen(m_port)) {
        delete listener;
        scheduleRetry();
        return;
    }
    listener->onFailed = [this, listener] {
        if (m_listener != listener)
            return;
        listener->deleteLater();
        m_listener = nullptr;
        scheduleRetry();
    };
    m_listener = listener;
}

void MultiviewServer::scheduleRetry() {
    if (m_retryPending)
        return;
    m_retryPending = true;
    m_q.after(m_retryMs, [this] {
        m_retryPending = false;
        startOnQueue();
    });
}

void MultiviewServer::accepted(int fd) {
    auto* c = new mv::Connection(fd, m_q.context());
    ++m_connections;
    QObject::connect(c, &QObject::destroyed, m_q.context(), [this] {
        --m_connections;
        // Its descriptor is free again: a listener waiting for one need not wait out its pause.
        if (m_listener)
            m_listener->resume();
    });
    c->onRequest = [this, c](const QByteArray& request) { handle(c, request); };
}

void MultiviewServer::handle(mv::Connection* c, const QByteArray& request) {
    const mv::Routed r = mv::route(request, m_port);
    switch (r.route) {
    case mv::Route::Close:
        c->cancel();
        return;
    case mv::Route::BadRequest:
        reply(c, 400, QByteArrayLiteral("{}"));
        return;
    case mv::Route::NotFound:
        reply(c, 404, QByteArrayLiteral("{}"));
        return;
    case mv::Route::Forbidden:
        reply(c, 403, QByteArrayLiteral("{}"));
        return;
    case mv::Route::NoDevice:
        reply(c, 400, QByteArrayLiteral("{\"error\":\"device\"}"));
        return;
    case mv::Route::Status:
        json(c, m_capture.status());
        return;
    case mv::Route::Devices: {
        QVariantMap body;
        body.insert(QStringLiteral("devices"), m_capture.devices());
        body.insert(QStringLiteral("driver"), m_capture.cards().driverVersion().value_or(QString()));
        json(c, body);
        return;
    }
    case mv::Route::Stream:
        stream(c, r.params);
        return;
    }
}

void MultiviewServer::reply(mv::Connection* c, int status, const QByteArray& body) {
    c->send(mv::jsonReply(status, body));
    c->closeAfterSend();
}

void MultiviewServer::json(mv::Connection* c, const QVariant& value) {
    bool ok = false;
    const QByteArray body = mv::toCompactJson(value, &ok);
    reply(c, 200, ok ? body : QByteArrayLiteral("{}"));
}

void MultiviewServer::stream(mv::Connection* c, const mv::StreamParams& p) {
    m_capture.join(p.device, p.w, p.h, p.fps, p.quality);

    auto st = std::make_shared<StreamState>();
    QPointer<mv::Connection> conn(c);
    MultiviewCapture* capture = &m_capture;
    // Runs at most once per stream, whichever way the stream ends first.
    auto finish = [st, conn, capture] {
        if (st->done)
            return;
        st->done = true;
        capture->leave();
        if (conn)
            conn->cancel();
    };
    c->onEnded = finish;
    c->send(mv::streamHeader());

    // One poll: false once the stream has finished, which drops it from the poll clock.
    auto tick = [st, conn, capture, finish]() -> bool {
        if (st->done || !conn)
            return false;
        if (st->busy)
            return true;
        if (capture->newestSeq() == st->lastSent)
            return true; // nothing newer than what this viewer has
        const MultiviewCapture::Frame f = capture->frame();
        if (!f.jpeg || f.seq == st->lastSent)
            return true;
        st->lastSent = f.seq;
        st->busy = true;
        conn->send(mv::partHead(f.jpeg->size()), *f.jpeg, mv::partTail(), [st, finish](bool error) {
            st->busy = false;
            if (error)
                finish();
        });
        return !st->done;
    };
    if (!tick()) // the first poll at once
        return;
    m_polls.push_back(std::move(tick));
    if (!m_pollClock) {
        m_pollClock = new QTimer(m_q.context());
        m_pollClock->setTimerType(Qt::PreciseTimer);
        m_pollClock->setInterval(kPollMs);
        QObject::connect(m_pollClock, &QTimer::timeout, m_pollClock, [this] { pollStreams(); });
    }
    if (!m_pollClock->isActive())
        m_pollClock->start();
}

// Every stream polls on one shared 15 ms clock of the server's queue rather than on a timer of
// its own: the same poll for each viewer, with one wake-up of the queue per interval instead of
// one per viewer.
void MultiviewServer::pollStreams() {
    std::erase_if(m_polls, [](const std::function<bool()>& poll) { return !poll(); });
    if (m_polls.empty())
        m_pollClock->stop();
}

} // namespace qx
