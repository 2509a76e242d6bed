#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;
class QTimer;

namespace qx::mv {

// The multiview server's listening socket on 127.0.0.1, driven by the event loop of the thread
// that owns it (the server's queue). Accepted descriptors go to onAccepted.
//
// Not every failed accept is a failed listener. Errors that belong to one arriving connection
// (reset before it was taken, a network error pending on it) skip that connection. Running out
// of descriptors or kernel memory (EMFILE, ENFILE, ENOBUFS, ENOMEM) says nothing about the
// listener either: it pauses accepting for kPauseMs, leaving the waiting connections queued, and
// tries again; resume() tries at once, for when a descriptor has just been freed. Only any other
// error reaches onFailed.
class Listener final : public QObject {
public:
    static constexpr int kPauseMs = 100;

    std::function<void(int fd)> onAccepted;
    std::function<void()> onFailed;

    ~Listener() override;

    // Binds 127.0.0.1:port and listens; false when the address cannot be taken.
    bool listen(quint16 port);
    // Ends a pause for descriptors now instead of when it is due.
    void resume();
    bool isPaused() const;

private:
    void acceptAll();

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_pause = nullptr;
};

} // namespace qx::mv
