#pragma once

#include "multiview/CardBackend.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace qx::mvtest {

// A card layer under the test's control. Opening succeeds while `available` is true; an open
// input can make frames on its own thread (like a card's callback thread) at the asked rate, or
// the test pushes them.
class FakeCards final : public mv::CardBackend {
public:
    struct OpenCall {
        QString name;
        qint64 index;
        qint32 w, h;
        double fps, quality;
    };

    class Input final : public mv::CardInput {
    public:
        Input(FakeCards& owner, mv::FrameCallback cb, double fps, bool autoFrames);
        ~Input() override;
        QString format() const override;
        quint64 framesIn() const override { return in.load(); }
        quint64 framesOut() const override { return out.load(); }
        std::optional<QString> lastError() const override;
        void stop() override;

        // Calls the frame callback as the card thread would; ignored after stop().
        void push(std::optional<QByteArray> jpeg);

        mv::FrameCallback callback; // kept so a test can call it after stop, like a late card event
        std::atomic<quint64> in{0}, out{0};
        std::atomic<bool> stopped{false};
        mutable std::mutex textLock;
        QString formatText;
        std::optional<QString> error;

    private:
        FakeCards& m_owner;
        std::mutex m_pushLock;
        std::thread m_thread;
        std::atomic<bool> m_run{false};
    };

    std::vector<mv::CardDeviceEntry> devices() override;
    std::unique_ptr<mv::CardInput> open(const QString& name, qint64 index, qint32 w, qint32 h, double fps,
                                        double quality, mv::FrameCallback onFrame, QString* error) override;
    std::optional<QString> driverVersion() override;

    void setAvailable(bool v);
    void setFailText(std::optional<QString> text);
    void setDevices(std::vector<mv::CardDeviceEntry> list);
    void setDriver(std::optional<QString> v);
    void setAutoFrames(bool v) { m_autoFrames = v; }
    void setFrameBytes(int n) { m_frameBytes = n; }
    std::vector<OpenCall> opens() const;
    int stops() const { return m_stops.load(); }
    Input* current() const; // the input opened last, if it still runs

    // The frame an input makes for number n: "frame <n>" then filler up to the frame size.
    QByteArray makeFrame(quint64 n) const;

private:
    friend class Input;
    mutable std::mutex m_lock;
    bool m_available = true;
    std::optional<QString> m_failText;
    std::vector<mv::CardDeviceEntry> m_devices;
    std::optional<QString> m_driver;
    std::vector<OpenCall> m_opens;
    Input* m_current = nullptr;
    std::atomic<bool> m_autoFrames{true};
    std::atomic<int> m_frameBytes{2000};
    std::atomic<int> m_stops{0};
    std::atomic<quint64> m_made{0};
};

// A fake card layer that lives for the whole process, like the capture that uses it.
FakeCards& newFakeCards();

// A port on 127.0.0.1 that nothing listens on right now.
quint16 freePort();
// Descriptors open in this process.
int openFdCount();

// A blocking loopback TCP client with time limits.
class Client {
public:
    explicit Client(quint16 port, const char* host = "127.0.0.1");
    ~Client();
    bool connected() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    bool send(const QByteArray& bytes);
    // Reads until the peer closes or the time is up.
    QByteArray readAll(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Reads until at least n bytes are buffered or the time is up; returns the buffer so far.
    const QByteArray& readAtLeast(qsizetype n, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Waits for the peer to close; true when it did.
    bool waitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    void closeNow();
    void resetNow(); // closes with a reset (SO_LINGER 0)
    QByteArray& buffer() { return m_buf; }

private:
    int m_fd = -1;
    bool m_eof = false;
    QByteArray m_buf;
    bool readSome(std::chrono::milliseconds timeout);
};

// Splits a Motion-JPEG byte stream (after the header) into its parts' bodies; stops at the first
// incomplete part. *consumed gets the bytes used; *badHead is set when a part head is malformed.
std::vector<QByteArray> splitParts(const QByteArray& data, qsizetype* consumed, bool* badHead);

} // namespace qx::mvtest
