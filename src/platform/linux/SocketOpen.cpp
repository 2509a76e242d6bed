/*
 * Opens IPv4 TCP sockets and accepts connections, both non-blocking and close-on-exec from the
 * moment they exist.
 */
#include "platform/SocketOpen.h"

#include <sys/socket.h>

namespace qx::platform {

int openTcpSocket() {
    return ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

int acceptConnection(int listener) {
    return ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

} // namespace qx::platform
