#include "multiview/Connection.h"

#include "platform/SocketSend.h"

#include <QSocketNotifier>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace qx::mv {

namespace {
constexpr int kLingerMs = 2000; // how long a closing connection waits for the peer to finish
}

Connection::Connection(int fd, QObject* parent) : QObject(parent), m_fd(fd) {
    m_read = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    m_write = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    m_write->setEnabled(false);
    connect(m_read, &QSocketNotifier::activated, this, &Connection::readable);
    connect(m_write, &QSocketNotifier::activated, this, &Connection::flush);
}

Connection::~Connection() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void Connection::readable() {
    if (m_fd < 0)
        return;
    if (!m_requestRead) {
        QByteArray buf(8192, Qt::Uninitialized);
        const ssize_t n = ::recv(m_fd, buf.data(), size_t(buf.size()), 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        if (n <= 0) {
            cancel();
            return;
        }
        m_requestRead = true;
        buf.truncate(n);
        if (onRequest)
            onRequest(buf);
        return;
    }
    // After the request: only notice the end of the connection; anything else is dropped.
    char scratch[16384];
    const ssize_t n = ::recv(m_fd, scratch, sizeof scratch, 0);
    if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)))
        return;
    m_peerClosed = true;
    m_read->setEnabled(false);
    if (m_lingering || !m_closeWhenSent || m_out.empty())
        cancel();
    // else: a reply is still being written; the peer may only have closed its sending side.
}

void Connection::send(QByteArray a, QByteArray b, QByteArray c, std::function<void(bool)> done) {
    if (m_fd < 0) {
        if (done)
            done(true);
        return;
    }
    Message m;
    m.piece[0] = std::move(a);
    m.piece[1] = std::move(b);
    m.piece[2] = std::move(c);
    m.done = std::move(done);
    m_out.push_back(std::move(m));
    if (m_out.size() == 1)
        flush();
}

void Connection::flush() {
    while (m_fd >= 0 && !m_out.empty()) {
        Message& m = m_out.front();
        iovec iov[3];
        int count = 0;
        qsizetype skip = m.offset;
        for (const QByteArray& p : m.piece) {
            if (skip >= p.size()) {
                skip -= p.size();
                continue;
            }
            iov[count].iov_base = const_cast<char*>(p.constData() + skip);
            iov[count].iov_len = size_t(p.size() - skip);
            skip = 0;
            ++count;
        }
        if (count > 0) {
            const long long n = platform::sendPieces(m_fd, iov, count);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    m_write->setEnabled(true);
                    return;
                }
                cancel(); // the peer has gone (EPIPE, ECONNRESET, ...)
                return;
            }
            m.offset += qsizetype(n);
            if (m.offset < m.size())
                continue;
        }
        auto done = std::move(m.done);
        m_out.pop_front();
        if (done)
            done(false); // may cancel this connection
    }
    if (m_fd < 0)
        return;
    m_write->setEnabled(false);
    if (m_closeWhenSent)
        linger();
}

qint64 Connection::pendingBytes() const {
    qint64 n = 0;
    for (const Message& m : m_out)
        n += m.size() - m.offset;
    return n;
}

void Connection::closeAfterSend() {
    m_closeWhenSent = true;
    if (m_fd >= 0 && m_out.empty())
        linger();
}

// Half-closes and waits a little for the peer to close too, reading and dropping what it still
// sends. Closing outright while request bytes are still unread would reset the connection and
// could destroy the reply before the peer has read it.
void Connection::linger() {
    if (m_lingering || m_fd < 0)
        return;
    m_lingering = true;
    if (m_peerClosed) {
        cancel();
        return;
    }
    ::shutdown(m_fd, SHUT_WR);
    QTimer::singleShot(kLingerMs, this, &Connection::cancel);
}

void Connection::cancel() {
    if (m_fd < 0)
        return;
    delete m_read;
    m_read = nullptr;
    delete m_write;
    m_write = nullptr;
    ::close(m_fd);
    m_fd = -1;
    std::deque<Message> pending;
    pending.swap(m_out);
    for (Message& m : pending) {
        if (m.done)
            m.done(true);
    }
    if (auto ended = std::move(onEnded))
        ended();
    deleteLater();
}

} // namespace qx::mv
