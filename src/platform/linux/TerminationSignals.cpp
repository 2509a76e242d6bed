/*
 * Turns SIGTERM, SIGINT and SIGHUP into handler calls made from the Qt event loop. onSignal writes
 * to one end of a socket pair, the notifier wakes on the other, and drain calls handler_ once per
 * byte read. The pair is global, so one object at a time receives signals.
 */
#include "platform/TerminationSignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace qx::platform {

namespace {

// The self-pipe: the handler may only do async-signal-safe work, so it writes the signal number
// into a socket that the event loop watches.
int g_fds[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void onSignal(int signo) {
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] const ssize_t n = ::write(g_fds[0], &byte, 1);
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)) {
    if (g_fds[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_fds) != 0)
        return;
    notifier_ = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::drain);
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : kSignals)
        ::sigaction(s, &sa, nullptr);
}

TerminationSignals::~TerminationSignals() {
    if (!notifier_)
        return;
    // Default actions come back before the sockets close, so onSignal is no longer installed when
    // its descriptor goes away.
    for (int s : kSignals)
        ::signal(s, SIG_DFL);
    delete notifier_;
    ::close(g_fds[0]);
    ::close(g_fds[1]);
    g_fds[0] = g_fds[1] = -1;
}

void TerminationSignals::drain() {
    unsigned char buf[16];
    ssize_t n;
    // The socket is non-blocking, so the loop ends once it is empty.
    while ((n = ::read(g_fds[1], buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            if (handler_)
                handler_(buf[i]);
        }
    }
}

} // namespace qx::platform
