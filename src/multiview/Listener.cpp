#include "multiview/Listener.h"

#include "platform/SocketOpen.h"

#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace qx::mv {

namespace {

enum class AcceptError { NoneLeft, SkipOne, OutOfDescriptors, ListenerFailed };

AcceptError classify(int error) {
    switch (error) {
    case EAGAIN:
#if EAGAIN != EWOULDBLOCK
    case EWOULDBLOCK:
#endif
        return AcceptError::NoneLeft;
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EOPNOTSUPP:
        return AcceptError::SkipOne;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return AcceptError::OutOfDescriptors;
    default:
        return AcceptError::ListenerFailed;
    }
}

} // namespace

Listener::~Listener() {
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

bool Listener::listen(quint16 port) {
    m_fd = platform::openTcpSocket();
    if (m_fd < 0)
        return false;
    const int one = 1; // local endpoint reuse: a port left in TIME_WAIT can be taken again
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_fd, SOMAXCONN) != 0)
        return false;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &Listener::acceptAll);
    m_pause = new QTimer(this);
    m_pause->setSingleShot(true);
    connect(m_pause, &QTimer::timeout, this, [this] {
        m_notifier->setEnabled(true);
        acceptAll();
    });
    return true;
}

void Listener::resume() {
    if (isPaused())
        m_pause->start(0); // from the event loop: the caller may be in the middle of a teardown
}

bool Listener::isPaused() const { return m_pause && m_pause->isActive(); }

void Listener::acceptAll() {
    for (int i = 0; i < 256; ++i) { // then let other work on the queue run
        const int fd = platform::acceptConnection(m_fd);
        if (fd >= 0) {
            if (onAccepted)
                onAccepted(fd);
            continue;
        }
        switch (classify(errno)) {
        case AcceptError::NoneLeft:
            return;
        case AcceptError::SkipOne:
            continue;
        case AcceptError::OutOfDescriptors:
            // The read notifier is level-triggered: left on, the waiting connection would wake
            // the queue at once, again and again, while nothing can be taken.
            m_notifier->setEnabled(false);
            m_pause->start(kPauseMs);
            return;
        case AcceptError::ListenerFailed:
            m_notifier->setEnabled(false);
            if (onFailed)
                onFailed();
            return;
        }
    }
}

} // namespace qx::mv
