#pragma once

namespace qx::platform {

// Sockets of our own servers, made non-blocking and closed on exec in the same call that creates
// them. A flag set by a second call leaves a moment in which a child that another thread starts
// (the setup installer, a tool run) inherits the socket and keeps the port or the peer's
// connection open for as long as it lives.

// A new IPv4 stream socket; -1 with errno set when none can be made.
int openTcpSocket();

// The next pending connection of a listening socket; -1 with errno set as accept sets it
// (EAGAIN/EWOULDBLOCK when none is pending, EMFILE when this process has no descriptor left).
int acceptConnection(int listener);

} // namespace qx::platform
