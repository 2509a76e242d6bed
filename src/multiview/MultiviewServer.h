#pragma once

#include "multiview/Protocol.h"
#include "platform/SerialQueue.h"

#include <QByteArray>
#include <QVariant>

#include <functional>
#include <vector>

class QObject;
class QTimer;

namespace qx {

class MultiviewCapture;

namespace mv {
class Connection;
class Listener;
}

// The loopback HTTP server of the multiview: "/status", "/devices" and the Motion-JPEG stream
// "/mv.mjpg" on 127.0.0.1:7712 only, and only for requests addressed to this computer by name
// (a Host header of another site gets 403). Everything it does runs on the serial queue "qx.mv.server":
// the listener, every connection and the 15 ms poll of every stream. It waits on the capture's
// queue (join, status), never the other way round.
class MultiviewServer {
public:
    static constexpr quint16 kPort = mv::kPort;
    static constexpr int kRetryMs = 10000;
    static constexpr int kPollMs = 15;

    // The single instance the application starts at launch.
    static MultiviewServer& shared();
    // Another instance on another capture and port, living for the process like the shared one
    // (tests and benchmarks).
    static MultiviewServer& create(MultiviewCapture& capture, quint16 port, int retryMs = kRetryMs);

    // Opens the listener if there is none. When the address cannot be taken, tries again every
    // 10 seconds. Returns once the attempt has been made.
    void start();

    bool isListening() const;
    quint16 port() const { return m_port; }
    // Connections open right now, and the bytes queued on them and not yet handed to the system
    // (tests and benchmarks).
    int connectionCount() const;
    qint64 pendingBytes() const;

private:
    MultiviewServer(MultiviewCapture& capture, quint16 port, int retryMs);

    void startOnQueue();
    void scheduleRetry();
    void accepted(int fd);
    void handle(mv::Connection* c, const QByteArray& request);
    void reply(mv::Connection* c, int status, const QByteArray& body);
    void json(mv::Connection* c, const QVariant& value);
    void stream(mv::Connection* c, const mv::StreamParams& params);
    void pollStreams();

    MultiviewCapture& m_capture;
    const quint16 m_port;
    const int m_retryMs;
    SerialQueue m_q{QStringLiteral("qx.mv.server")};
    mv::Listener* m_listener = nullptr; // on m_q
    bool m_retryPending = false;      // on m_q
    int m_connections = 0;            // on m_q
    QTimer* m_pollClock = nullptr;    // on m_q
    std::vector<std::function<bool()>> m_polls; // on m_q: one per running stream
};

} // namespace qx
