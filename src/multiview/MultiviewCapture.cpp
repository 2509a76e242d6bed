/*
 * Runs one video source at a time, a card or a drawn test picture, for viewers that come and go,
 * and publishes its newest JPEG with a rising number. join() replaces the source through
 * stopLocked() and openLocked(); leave() arms a delayed stop once the viewer count reaches zero.
 * Pictures from both kinds of source are posted to the serial queue, where takeFrame() drops those
 * of an older generation and publishLocked() hands the rest to frame(). Methods ending in Locked
 * must run on that queue.
 */
#include "multiview/MultiviewCapture.h"

#include "multiview/MultiviewTexts.h"
#include "multiview/TestPicture.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutex>
#include <QTimer>

#include <charconv>
#include <cmath>
#include <vector>

namespace qx {

namespace mv {
// The test source's timer. It lives on the main thread; the capture's queue only holds this
// handle, so the source counts as running from the moment it is opened, and a stop that comes
// before the timer exists still ends it (creation and invalidation run in order on the main
// thread).
struct PretendTimer {
    QTimer* timer = nullptr; // main thread only
    bool cancelled = false;  // main thread only
};
} // namespace mv

namespace {

// Queued even when the caller is already on the main thread, so calls run later, in the order they
// were posted. With no application object, fn is dropped without running.
void onMainThread(std::function<void()> fn) {
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

} // namespace

MultiviewCapture& MultiviewCapture::shared() {
    static MultiviewCapture* instance = new MultiviewCapture(mv::deckLinkCards(), Timings{});
    return *instance;
}

MultiviewCapture& MultiviewCapture::create(mv::CardBackend& cards, Timings timings) {
    // Lives for the process, like the shared one; kept in a list that is never destroyed.
    static QMutex lock;
    static auto* all = new std::vector<MultiviewCapture*>;
    auto* c = new MultiviewCapture(cards, timings);
    QMutexLocker l(&lock);
    all->push_back(c);
    return *c;
}

MultiviewCapture::MultiviewCapture(mv::CardBackend& cards, Timings timings) : m_cards(cards), m_timings(timings) {}

bool MultiviewCapture::pretendOn() { return UserDefaults::boolValue(QLatin1String(kPretendKey)); }

QString MultiviewCapture::shortestDecimal(double v) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    QString s = QString::fromLatin1(buf, res.ptr - buf);
    // to_chars writes 20.0 as "20", so ".0" is added; 0.6 already has its point, 1e+30 keeps its
    // exponent, and inf or nan stay as written.
    if (std::isfinite(v) && !s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e')))
        s += QLatin1String(".0");
    return s;
}

QString MultiviewCapture::settingsKey(const QString& device, qint32 w, qint32 h, double fps, double quality) {
    return device + QLatin1Char('|') + QString::number(w) + QLatin1Char('|') + QString::number(h) +
           QLatin1Char('|') + shortestDecimal(fps) + QLatin1Char('|') + shortestDecimal(quality);
}

QVariantList MultiviewCapture::devices() const {
    QVariantList out;
    for (const mv::CardDeviceEntry& e : m_cards.devices()) {
        QVariantMap rec;
        rec.insert(QStringLiteral("name"), e.name.value_or(QStringLiteral("DeckLink")));
        rec.insert(QStringLiteral("model"), e.model.value_or(QString()));
        rec.insert(QStringLiteral("index"), e.index.value_or(0));
        out.append(rec);
    }
    if (pretendOn()) {
        QVariantMap rec;
        rec.insert(QStringLiteral("name"), QString::fromLatin1(kPretendName));
        rec.insert(QStringLiteral("model"), QString::fromLatin1(kPretendModel));
        rec.insert(QStringLiteral("index"), qint64(kPretendIndex));
        out.append(rec);
    }
    return out;
}

// Returns only after the source has opened or failed to open, since openLocked() runs inside the
// sync. If the same settings failed before and wait for a retry, no source is set, so this join
// tries again at once and its new attempt number retires the older retry.
void MultiviewCapture::join(const QString& device, qint32 w, qint32 h, double fps, double quality) {
    m_q.sync([&] {
        ++m_viewers;
        m_stopAt.reset();
        const QString key = settingsKey(device, w, h, fps, quality);
        if ((m_input || m_pretend) && key == m_key)
            return;
        // Must come before m_key is set: stopLocked() clears the key, and a retry needs the new
        // one to match.
        stopLocked();
        m_key = key;
        m_device = device;
        openLocked(device, w, h, fps, quality);
    });
}

void MultiviewCapture::leave() {
    m_q.post([this] {
        m_viewers = std::max(0, m_viewers - 1);
        if (m_viewers > 0)
            return;
        const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_timings.graceMs);
        m_stopAt = due;
        // The check compares due times for equality and does not read the clock again. With the
        // default timings, a last viewer leaving at 0 s sets 15 s; a join at 10 s clears it and a
        // leave at 12 s sets 27 s, so the check at 15.5 s does nothing and the one at 27.5 s stops
        // the source.
        m_q.after(m_timings.stopCheckMs, [this, due] {
            if (m_viewers == 0 && m_stopAt == due)
                stopLocked();
        });
    });
}

MultiviewCapture::Frame MultiviewCapture::frame() const {
    QMutexLocker lock(&m_publishedLock);
    return Frame{m_publishedFrame, m_publishedSeq.load(std::memory_order_relaxed)};
}

// Picture and number change under one lock, so frame() returns a matching pair. A reader that saw
// the new number through newestSeq() and then calls frame() waits for this lock and gets this
// state or a later one.
void MultiviewCapture::publishLocked() {
    QMutexLocker lock(&m_publishedLock);
    m_publishedFrame = m_latest; // shares the bytes, no copy
    m_publishedSeq.store(m_seq, std::memory_order_release);
}

QVariantMap MultiviewCapture::status() const {
    QVariantMap m;
    m_q.sync([&] {
        m.insert(QStringLiteral("device"), m_device);
        m.insert(QStringLiteral("viewers"), m_viewers);
        m.insert(QStringLiteral("on"), bool(m_input || m_pretend));
        m.insert(QStringLiteral("signal"), m_signal);
        if (m_input) {
            m.insert(QStringLiteral("format"), m_input->format());
            m.insert(QStringLiteral("framesIn"), QVariant::fromValue<quint64>(m_input->framesIn()));
            m.insert(QStringLiteral("framesOut"), QVariant::fromValue<quint64>(m_input->framesOut()));
            if (const auto e = m_input->lastError())
                m.insert(QStringLiteral("error"), *e);
        }
        if (m_pretend)
            m.insert(QStringLiteral("format"), QStringLiteral("Pretend 1920x1080"));
        if (m_error)
            m.insert(QStringLiteral("error"), *m_error);
    });
    return m;
}

// Expects that no source is set. It publishes an empty frame but lets m_seq run on, so pictures
// after a restart never reuse a number that a viewer has already sent.
void MultiviewCapture::openLocked(const QString& device, qint32 w, qint32 h, double fps, double quality) {
    m_error.reset();
    m_signal = false;
    m_latest.reset();
    publishLocked();
    const quint64 generation = m_generation;
    const quint64 attempt = ++m_attempt;

    if (device == QLatin1String(kPretendName)) {
        auto handle = std::make_shared<mv::PretendTimer>();
        m_pretend = handle;
        // 30 fps gives 33.3, rounded to 33 ms. The floor of 1 keeps a very high rate from giving
        // 0, at which a QTimer fires on every pass of the event loop.
        const int intervalMs = std::max(1, int(std::lround(1000.0 / fps)));
        onMainThread([this, handle, w, h, intervalMs, generation] {
            if (handle->cancelled)
                return;
            handle->timer = new QTimer;
            handle->timer->setTimerType(Qt::PreciseTimer);
            handle->timer->setInterval(intervalMs);
            QObject::connect(handle->timer, &QTimer::timeout, handle->timer,
                             [this, w, h, generation] { drawPretend(w, h, generation); });
            handle->timer->start();
        });
        return;
    }

    // Stays -1 for the backend when no listed name matches, and becomes -1 when the index is not
    // an integer. With equal names the first record wins.
    qint64 index = -1;
    for (const QVariant& v : devices()) {
        const QVariantMap rec = v.toMap();
        if (rec.value(QStringLiteral("name")).toString() == device) {
            const QVariant i = rec.value(QStringLiteral("index"));
            index = (i.typeId() == QMetaType::LongLong || i.typeId() == QMetaType::Int) ? i.toLongLong() : -1;
            break;
        }
    }

    QString error;
    // The callback only posts to the queue, which is busy until this method returns, so a picture
    // that arrives during open() is handled after m_input is set.
    auto input = m_cards.open(device, index, w, h, fps, quality,
                              [this, generation](std::optional<QByteArray> jpeg) {
                                  m_q.post([this, generation, jpeg = std::move(jpeg)]() mutable {
                                      takeFrame(generation, std::move(jpeg));
                                  });
                              },
                              &error);
    if (input) {
        m_input = std::move(input);
        watchPresence(m_generation, device, w, h, fps, quality);
        return;
    }
    // Only a null error gets the general text; an empty one that is not null is kept.
    m_error = error.isNull() ? QString(multiviewTexts().cannotOpen).arg(device) : error;
    scheduleRetry(attempt, device, w, h, fps, quality);
}

void MultiviewCapture::scheduleRetry(quint64 attempt, const QString& device, qint32 w, qint32 h, double fps,
                                     double quality) {
    const QString key = settingsKey(device, w, h, fps, quality);
    m_q.after(m_timings.retryMs, [this, attempt, key, device, w, h, fps, quality] {
        // Only the settings that failed are tried again: a retry must not open the device with
        // settings other than the ones that now run. A later attempt (a join while this one
        // waited) has its own retry, which replaces this one.
        if (m_viewers > 0 && !m_input && !m_pretend && m_key == key && m_attempt == attempt)
            openLocked(device, w, h, fps, quality);
    });
}

// Each check that finds the card arms the next one; the chain ends at the first check after a
// stop, because the generation has moved on.
void MultiviewCapture::watchPresence(quint64 generation, const QString& device, qint32 w, qint32 h, double fps,
                                     double quality) {
    m_q.after(m_timings.retryMs, [this, generation, device, w, h, fps, quality] {
        if (generation != m_generation || !m_input)
            return; // stopped or replaced since
        if (m_input->present()) {
            watchPresence(generation, device, w, h, fps, quality);
            return;
        }
        // The card went away (unplugged, its driver restarted): its frames stopped without a
        // word. Let go of it and open it again like any device that cannot be opened, which
        // reports why and is retried while viewers wait.
        m_input->stop();
        m_input.reset();
        // Bumped here rather than through stopLocked(), which would clear m_key; scheduleRetry()
        // compares that key and would then give up.
        ++m_generation;
        openLocked(device, w, h, fps, quality);
    });
}

void MultiviewCapture::stopLocked() {
    if (m_input) {
        m_input->stop();
        m_input.reset();
    }
    if (m_pretend) {
        onMainThread([handle = m_pretend] {
            handle->cancelled = true;
            delete handle->timer;
            handle->timer = nullptr;
        });
        m_pretend.reset();
    }
    // An empty key no longer matches a waiting retry, so that retry ends without opening anything.
    m_key.clear();
    ++m_generation;
}

void MultiviewCapture::takeFrame(quint64 generation, std::optional<QByteArray> jpeg) {
    if (generation != m_generation)
        return; // from a source that has been stopped since
    // No picture means no signal: the last picture and its number stay published, so viewers are
    // sent nothing new.
    if (!jpeg) {
        m_signal = false;
        return;
    }
    m_latest = std::move(jpeg);
    ++m_seq;
    m_signal = true;
    publishLocked();
}

void MultiviewCapture::drawPretend(int w, int h, quint64 generation) {
    ++m_tick;
    QByteArray jpeg = mv::makeTestPictureJpeg(w, h, m_tick);
    // An empty result is dropped here; passed on, it would be published as a picture.
    if (jpeg.isEmpty())
        return;
    m_q.post([this, generation, jpeg = std::move(jpeg)]() mutable { takeFrame(generation, std::move(jpeg)); });
}

} // namespace qx
