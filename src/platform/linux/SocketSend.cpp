/*
 * Sends several buffers in one call without blocking or raising SIGPIPE; the result may be a short
 * count, or -1 with errno set.
 */
#include "platform/SocketSend.h"

#include <sys/socket.h>

#include <cerrno>

namespace qx::platform {

long long sendPieces(int fd, const iovec* pieces, int count) {
    msghdr msg{};
    msg.msg_iov = const_cast<iovec*>(pieces);
    msg.msg_iovlen = count;
    for (;;) {
        const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

} // namespace qx::platform
