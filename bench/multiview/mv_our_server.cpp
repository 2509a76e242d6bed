// The application's multiview server and capture, serving a JPEG file as if a card made it: the
// bench card input makes frames on its own thread at the asked rate, stamped as they are made,
// exactly where a DeckLink input hands its JPEGs to the capture.
//
//   mv_our_server --port P --jpeg FILE [--seconds S]
#include "BenchFrames.h"

#include "multiview/CardBackend.h"
#include "multiview/MultiviewCapture.h"
#include "multiview/MultiviewServer.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

// Stands in for a card: the constructor starts a thread that makes stamped frames and passes them
// to the callback on that same thread, until stop() ends it.
class BenchInput final : public qx::mv::CardInput {
public:
    BenchInput(const std::vector<std::uint8_t>& base, double fps, qx::mv::FrameCallback cb) {
        m_thread = std::thread([this, base, fps, cb = std::move(cb)] {
            const auto gap = std::chrono::nanoseconds(std::int64_t(1e9 / fps));
            auto next = std::chrono::steady_clock::now();
            while (m_run) {
                // The due time advances from the last due time, not from the moment of waking, so
                // small delays do not add up. At 30 fps the gap is 33,333,333 ns; after a stall
                // the overdue frames follow without a pause.
                next += gap;
                std::this_thread::sleep_until(next);
                // This constructor copies the bytes, so each frame has its own stamp and an
                // earlier frame still being sent is not changed.
                QByteArray frame(reinterpret_cast<const char*>(base.data()), qsizetype(base.size()));
                qxbench::stamp(reinterpret_cast<std::uint8_t*>(frame.data()), qxbench::nowNs());
                ++m_out;
                cb(std::move(frame));
            }
        });
    }
    // The thread uses this object and must end before the members go; destroying a joinable
    // std::thread would also terminate the program.
    ~BenchInput() override { stop(); }
    QString format() const override { return QStringLiteral("bench"); }
    quint64 framesIn() const override { return m_out; }
    quint64 framesOut() const override { return m_out; }
    std::optional<QString> lastError() const override { return std::nullopt; }
    // The flag is read once per frame, so the join may wait for one gap plus a running callback.
    // No callback runs after the return, and a second call does nothing more. It must not be
    // called from the callback, as the thread would then join itself.
    void stop() override {
        m_run = false;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    // Atomic, like the counter, because the frame thread and the callers' threads both use it.
    std::atomic<bool> m_run{true};
    std::atomic<quint64> m_out{0};
    std::thread m_thread;
};

class BenchCards final : public qx::mv::CardBackend {
public:
    explicit BenchCards(std::vector<std::uint8_t> base) : m_base(std::move(base)) {}
    std::vector<qx::mv::CardDeviceEntry> devices() override { return {{QStringLiteral("Bench"), QString(), 0}}; }
    // Only the rate and the callback are used; the asked size changes nothing, and the file goes
    // out at its own size.
    std::unique_ptr<qx::mv::CardInput> open(const QString&, qint64, qint32, qint32, double fps, double,
                                            qx::mv::FrameCallback onFrame, QString*) override {
        return std::make_unique<BenchInput>(m_base, fps, std::move(onFrame));
    }
    std::optional<QString> driverVersion() override { return std::nullopt; }

private:
    std::vector<std::uint8_t> m_base;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int port = 0;
    double seconds = 0;
    std::string jpeg;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        if (k == "--port")
            port = std::atoi(argv[i + 1]);
        else if (k == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (k == "--jpeg")
            jpeg = argv[i + 1];
    }
    // A file that cannot be read and one that is not a JPEG both come back empty, and both end in
    // the usage message.
    std::vector<std::uint8_t> base = qxbench::loadStampable(jpeg);
    if (!port || base.empty()) {
        std::fprintf(stderr, "usage: mv_our_server --port P --jpeg FILE [--seconds S]\n");
        return 2;
    }
    // Not deleted here, since the capture is handed a reference to it and runs until the process
    // ends.
    auto* cards = new BenchCards(std::move(base));
    auto& capture = qx::MultiviewCapture::create(*cards, {});
    auto& server = qx::MultiviewServer::create(capture, quint16(port));
    server.start();
    // Without --seconds the server runs until it is stopped from outside; 2.5 becomes 2500 ms.
    if (seconds > 0)
        QTimer::singleShot(int(seconds * 1000), &app, &QCoreApplication::quit);
    return app.exec();
}
