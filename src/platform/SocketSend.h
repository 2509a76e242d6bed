#pragma once

#include <sys/uio.h>

namespace qx::platform {

// Writes the pieces to a connected stream socket, in order, as one call that never blocks and
// never raises SIGPIPE when the peer has gone (the error comes back as EPIPE instead). Returns
// the bytes written, or -1 with errno set; EAGAIN/EWOULDBLOCK when the socket's buffer is full.
long long sendPieces(int fd, const iovec* pieces, int count);

} // namespace qx::platform
