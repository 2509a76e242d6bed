#pragma once

#include "multiview/CardBackend.h"
#include "platform/SerialQueue.h"

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace qx::mv {
struct PretendTimer;
}

namespace qx {

// Runs at most one multiview source (a card input or the test source "Pretend Multiview") and
// keeps its newest picture as a JPEG frame for the loopback server. Viewers join with the
// settings they want; the source runs with the settings of the latest join that asked for other
// ones, a device that cannot be opened is tried again every 5 seconds while viewers wait, and the
// source stops when nobody has come back 15.5 seconds after the last viewer left.
//
// Every field below except m_tick lives on the serial queue "qx.mv.capture". join() and status()
// wait for that queue; frame() reads the newest frame and its number as the queue last published
// them, under a small lock. Nothing here ever waits for another queue, so the server may wait for
// this one.
class MultiviewCapture {
public:
    struct Timings {
        int graceMs = 15000;     // due time of the delayed stop, after the last viewer left
        int stopCheckMs = 15500; // when the delayed stop is tried
        int retryMs = 5000;      // next attempt at a device that failed to open; also how
                                 // often an open card is checked for still being there
    };

    struct Frame {
        std::optional<QByteArray> jpeg;
        quint64 seq = 0;
    };

    static constexpr const char* kPretendName = "Pretend Multiview";
    static constexpr const char* kPretendModel = "Test (no card)";
    static constexpr int kPretendIndex = 99;
    static constexpr const char* kPretendKey = "qxMVPretend";

    // The single instance the application uses, on the DeckLink cards.
    static MultiviewCapture& shared();
    // Another instance on another backend, living for the whole process like the shared one
    // (tests and benchmarks).
    static MultiviewCapture& create(mv::CardBackend& cards, Timings timings);

    // The value of the user default "qxMVPretend".
    static bool pretendOn();
    // Device name, width, height, frame rate and quality as one text, e.g. "Card|1280|720|20.0|0.6".
    static QString settingsKey(const QString& device, qint32 w, qint32 h, double fps, double quality);
    // Shortest decimal that reads back as the same double, always with a decimal point.
    static QString shortestDecimal(double v);

    // Device records: the cards that take video in, then the test source when "qxMVPretend" is
    // on. Runs on the caller's thread.
    QVariantList devices() const;
    void join(const QString& device, qint32 w, qint32 h, double fps, double quality);
    void leave();
    Frame frame() const;
    QVariantMap status() const;
    // The sequence number of the newest frame, readable from any thread without waiting. A
    // viewer that has sent this number already has nothing to ask frame() for.
    quint64 newestSeq() const { return m_publishedSeq.load(std::memory_order_acquire); }

    mv::CardBackend& cards() const { return m_cards; }
    const SerialQueue& queue() const { return m_q; }

private:
    MultiviewCapture(mv::CardBackend& cards, Timings timings);

    void openLocked(const QString& device, qint32 w, qint32 h, double fps, double quality);
    void stopLocked();
    void scheduleRetry(quint64 attempt, const QString& device, qint32 w, qint32 h, double fps, double quality);
    void watchPresence(quint64 generation, const QString& device, qint32 w, qint32 h, double fps, double quality);
    void takeFrame(quint64 generation, std::optional<QByteArray> jpeg);
    void drawPretend(int w, int h, quint64 generation); // main thread
    void publishLocked();

    mv::CardBackend& m_cards;
    const Timings m_timings;
    SerialQueue m_q{QStringLiteral("qx.mv.capture")};

    std::unique_ptr<mv::CardInput> m_input;
    std::shared_ptr<mv::PretendTimer> m_pretend;
    QString m_device;
    std::optional<QString> m_error;
    std::optional<QByteArray> m_latest;
    quint64 m_seq = 0;
    bool m_signal = false;
    int m_viewers = 0;
    std::optional<std::chrono::steady_clock::time_point> m_stopAt;
    QString m_key;
    // Bumped at every stop: frames a stopped source had already posted are dropped, so a
    // restart never shows a picture of the old settings.
    quint64 m_generation = 0;
    // Bumped at every attempt to open: only the retry of the latest failed attempt may try again,
    // so viewers that join a waiting capture do not each add a retry of their own.
    quint64 m_attempt = 0;
    // `latest` and `seq` as the queue last set them, for frame(): every viewer asks for the
    // frame on every new sequence number, and a copy under a small lock spares each of those asks
    // a round trip through the queue.
    mutable QMutex m_publishedLock;
    std::optional<QByteArray> m_publishedFrame;
    std::atomic<quint64> m_publishedSeq{0};

    std::int64_t m_tick = 0; // main thread only
};

} // namespace qx
