/*
 * Gives the multiview tests both ends of a stream: fake cards that feed frames in through a
 * callback, and a TCP client that reads what comes out. FakeCards::open() creates an Input, whose
 * frames go through push() until stop(), either from its own thread or from the test. Client
 * gathers received bytes in one buffer, which splitParts() can cut into frames. A FakeCards must
 * outlive its inputs, because they update its counters and its current pointer.
 */
#include "MvTestSupport.h"

#include "multiview/Protocol.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace qx::mvtest {

FakeCards::Input::Input(FakeCards& owner, mv::FrameCallback cb, double fps, bool autoFrames)
    : callback(std::move(cb)), m_owner(owner) {
    if (!autoFrames)
        return;
    m_run = true;
    m_thread = std::thread([this, fps] {
        // The gap in microseconds: 25 frames a second give 40000. fps must be above zero.
        const auto gap = std::chrono::microseconds(qint64(1e6 / fps));
        auto next = std::chrono::steady_clock::now();
        while (m_run) {
            // Steps from the planned time, not from the moment of waking, so small delays do not
            // add up.
            next += gap;
            std::this_thread::sleep_until(next);
            // stop() may have come during the sleep.
            if (!m_run)
                break;
            // The number comes from the owner, so it runs on across inputs instead of starting
            // again at 1.
            push(m_owner.makeFrame(++m_owner.m_made));
        }
    });
}

FakeCards::Input::~Input() { stop(); }

QString FakeCards::Input::format() const {
    std::lock_guard l(textLock);
    return formatText;
}

std::optional<QString> FakeCards::Input::lastError() const {
    std::lock_guard l(textLock);
    return error;
}

void FakeCards::Input::stop() {
    // Only the first call does the work, so the destructor can call stop() again. Setting the flag
    // first also makes push() ignore frames from here on.
    if (stopped.exchange(true))
        return;
    m_run = false;
    // Join before taking m_pushLock: the thread may be waiting for that lock in push(), and
    // holding it here would block both. For the same reason the frame callback must not be the one
    // to stop its input.
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard l(m_pushLock); // no callback runs after stop returns
    ++m_owner.m_stops;
    std::lock_guard o(m_owner.m_lock);
    // A newer input may have taken this place already, and must then stay current.
    if (m_owner.m_current == this)
        m_owner.m_current = nullptr;
}

void FakeCards::Input::push(std::optional<QByteArray> jpeg) {
    // Held during the callback, so that frames arrive one at a time and stop() waits for a running
    // callback.
    std::lock_guard l(m_pushLock);
    if (stopped)
        return;
    ++in;
    // An empty jpeg counts as a frame in but not out, and still reaches the callback.
    if (jpeg)
        ++out;
    callback(std::move(jpeg));
}

std::vector<mv::CardDeviceEntry> FakeCards::devices() {
    std::lock_guard l(m_lock);
    return m_devices;
}

std::unique_ptr<mv::CardInput> FakeCards::open(const QString& name, qint64 index, qint32 w, qint32 h, double fps,
                                               double quality, mv::FrameCallback onFrame, QString* error) {
    std::lock_guard l(m_lock);
    // Noted before the availability check, so opens() lists refused attempts too.
    m_opens.push_back({name, index, w, h, fps, quality});
    if (!m_available) {
        if (error && m_failText)
            *error = *m_failText;
        return nullptr;
    }
    auto input = std::make_unique<Input>(*this, std::move(onFrame), fps, m_autoFrames.load());
    // The caller owns the input; this plain pointer stays valid because stop(), at the latest from
    // the destructor, clears it.
    m_current = input.get();
    return input;
}

std::optional<QString> FakeCards::driverVersion() {
    std::lock_guard l(m_lock);
    return m_driver;
}

void FakeCards::setAvailable(bool v) {
    std::lock_guard l(m_lock);
    m_available = v;
}

void FakeCards::setFailText(std::optional<QString> text) {
    std::lock_guard l(m_lock);
    m_failText = std::move(text);
}

void FakeCards::setDevices(std::vector<mv::CardDeviceEntry> list) {
    std::lock_guard l(m_lock);
    m_devices = std::move(list);
}

void FakeCards::setDriver(std::optional<QString> v) {
    std::lock_guard l(m_lock);
    m_driver = std::move(v);
}

std::vector<FakeCards::OpenCall> FakeCards::opens() const {
    std::lock_guard l(m_lock);
    return m_opens;
}

FakeCards::Input* FakeCards::current() const {
    std::lock_guard l(m_lock);
    return m_current;
}

QByteArray FakeCards::makeFrame(quint64 n) const {
    // With 2000 bytes set, frame 7 is "frame 7;" and 1992 times "x". A smaller size never cuts the
    // text. It reads only an atomic, so the card thread needs no m_lock.
    QByteArray f = "frame " + QByteArray::number(n) + ";";
    if (f.size() < m_frameBytes)
        f += QByteArray(m_frameBytes - f.size(), 'x');
    return f;
}

FakeCards& newFakeCards() {
    static auto* all = new std::vector<FakeCards*>;
    all->push_back(new FakeCards);
    return *all->back();
}

// Binds to port 0, reads back the port the system chose and closes the socket. Another process can
// take the port before the test uses it.
quint16 freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

int openFdCount() {
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    // The limit can be huge or infinite, so the scan ends at 65536; descriptors above that are not
    // counted.
    const int top = int(std::min<rlim_t>(lim.rlim_cur, 65536));
    int n = 0;
    for (int fd = 0; fd < top; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1)
            ++n;
    }
    return n;
}

Client::Client(quint16 port, const char* host) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, host, &a.sin_addr);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(m_fd);
        // A failed connection leaves -1, which connected() reports as false.
        m_fd = -1;
    }
}

Client::~Client() { closeNow(); }

bool Client::send(const QByteArray& bytes) {
    qsizetype off = 0;
    while (m_fd >= 0 && off < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test process. A send can take only part of the bytes, hence the loop.
        const ssize_t n = ::send(m_fd, bytes.constData() + off, size_t(bytes.size() - off), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        off += n;
    }
    return m_fd >= 0;
}

bool Client::readSome(std::chrono::milliseconds timeout) {
    if (m_fd < 0 || m_eof)
        return false;
    pollfd p{m_fd, POLLIN, 0};
    // A caller's deadline can pass between its check and this call: the time left is then
    // negative, which poll would take for "wait for ever".
    if (::poll(&p, 1, int(std::max<std::chrono::milliseconds::rep>(0, timeout.count()))) <= 0)
        return false;
    char buf[65536];
    const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
    // A receive error, such as a reset by the peer, counts as the end just like an orderly close.
    if (n <= 0) {
        m_eof = true;
        return false;
    }
    m_buf.append(buf, n);
    return true;
}

QByteArray Client::readAll(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!m_eof && std::chrono::steady_clock::now() < end) {
        readSome(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
    }
    return m_buf;
}

// Returns the buffer itself, so later reads change what the caller sees. It can hold more than n
// bytes, or fewer after a timeout or close.
const QByteArray& Client::readAtLeast(qsizetype n, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!m_eof && m_buf.size() < n && std::chrono::steady_clock::now() < end)
        readSome(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
    return m_buf;
}

bool Client::waitClosed(std::chrono::milliseconds timeout) {
    readAll(timeout);
    return m_eof;
}

void Client::closeNow() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void Client::resetNow() {
    if (m_fd < 0)
        return;
    // Lingering for zero seconds makes close() drop unsent data and send a reset instead of a
    // normal end.
    linger l{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    closeNow();
}

std::vector<QByteArray> splitParts(const QByteArray& data, qsizetype* consumed, bool* badHead) {
    std::vector<QByteArray> parts;
    qsizetype pos = 0;
    *badHead = false;
    const QByteArray prefix = "--qxframe\r\nContent-Type: image/jpeg\r\nContent-Length: ";
    for (;;) {
        // Too few bytes to judge the head: this is an incomplete part, not a malformed one.
        if (data.size() - pos < prefix.size())
            break;
        if (data.mid(pos, prefix.size()) != prefix) {
            *badHead = true;
            break;
        }
        const qsizetype headEnd = data.indexOf("\r\n\r\n", pos);
        if (headEnd < 0)
            break;
        bool ok = false;
        const qsizetype len = data.mid(pos + prefix.size(), headEnd - pos - prefix.size()).toLongLong(&ok);
        // The whole head must match what mv::partHead() builds for this length, so an additional
        // header line also counts as malformed.
        if (!ok || mv::partHead(len) != data.mid(pos, headEnd + 4 - pos)) {
            *badHead = true;
            break;
        }
        const qsizetype bodyStart = headEnd + 4;
        // Waits for the body and its closing line break: a length of 5 needs 7 bytes after the
        // head.
        if (data.size() < bodyStart + len + 2)
            break;
        if (data.mid(bodyStart + len, 2) != "\r\n") {
            *badHead = true;
            break;
        }
        parts.push_back(data.mid(bodyStart, len));
        // Moves on only past a complete part, so *consumed ends where the first incomplete or
        // malformed one begins.
        pos = bodyStart + len + 2;
    }
    *consumed = pos;
    return parts;
}

} // namespace qx::mvtest
