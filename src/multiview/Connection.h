#pragma once

#include <QByteArray>
#include <QObject>

#include <deque>
#include <functional>

class QSocketNotifier;

namespace qx::mv {

// One accepted TCP connection of the multiview server, on the server's queue. It makes one read
// for the request; after that it only watches the socket to notice that the peer has gone, and
// throws away whatever else the peer sends. Messages are written without blocking, each made of
// up to three shared byte arrays (so a frame shared by every viewer is never copied), and each
// reports its completion once. The object deletes itself after it has closed.
class Connection : public QObject {
    Q_OBJECT
public:
    // Takes over a connected socket that is already non-blocking and closed on exec (as
    // platform::acceptConnection makes it).
    explicit Connection(int fd, QObject* parent = nullptr);
    ~Connection() override;

    // Called once with the bytes of the single read (at least 1, at most 8192).
    std::function<void(const QByteArray&)> onRequest;
    // Called once when the connection ends: the peer closed or reset it, a write failed, or it
    // was cancelled.
    std::function<void()> onEnded;

    // Queues a message; done(error) runs once when it has been handed to the system, or with
    // error true when the connection ended first.
    void send(QByteArray a, QByteArray b = {}, QByteArray c = {}, std::function<void(bool error)> done = {});
    // Closes after the queued messages have been written, letting the peer read them first.
    void closeAfterSend();
    // Closes at once; queued messages complete with an error.
    void cancel();

    bool isClosed() const { return m_fd < 0; }
    int pendingMessages() const { return int(m_out.size()); }
    qint64 pendingBytes() const;

private:
    struct Message {
        QByteArray piece[3];
        qsizetype offset = 0; // bytes of the message already written
        std::function<void(bool)> done;
        qsizetype size() const { return piece[0].size() + piece[1].size() + piece[2].size(); }
    };

    void readable();
    void flush();
    void linger();

    int m_fd;
    QSocketNotifier* m_read = nullptr;
    QSocketNotifier* m_write = nullptr;
    std::deque<Message> m_out;
    bool m_requestRead = false;
    bool m_closeWhenSent = false;
    bool m_peerClosed = false;
    bool m_lingering = false;
};

} // namespace qx::mv
