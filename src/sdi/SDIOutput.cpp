#include "sdi/SDIOutput.h"

#include "sdi/SdiTexts.h"

#include "decklink/ImageOps.h"
#include "decklink/QXDeckLinkOutput.h"
#include "platform/Process.h"
#include "platform/ProcessActivity.h"
#include "platform/SerialQueue.h"

#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>

namespace qx {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRetryMs = 5000;
constexpr int kMaxFramesPerSecond = 60;

const QString kStoppedPrefix = QString(sdiTexts().stoppedPrefix);
const QString kActivityReason = QString(sdiTexts().activityReason);

} // namespace

// ---- Running copies --------------------------------------------------------------------------------

struct SDICopies::State {
    std::map<QString, std::unique_ptr<SDIOutput>> entries;
    std::unique_ptr<platform::ProcessActivity> activity;

    // Held exactly while there are entries, whatever they are doing.
    void evaluate() {
        if (!entries.empty() && !activity)
            activity = platform::ProcessActivity::begin(kActivityReason);
        else if (entries.empty() && activity)
            activity.reset();
    }
};

SDICopies::SDICopies() : state_(std::make_unique<State>()) {}

SDICopies::~SDICopies() {
    // The entries go first, while the hold they keep is still there to be released.
    state_->entries.clear();
    state_->evaluate();
}

SDIOutput* SDICopies::get(const QString& key) const {
    const auto it = state_->entries.find(key);
    return it == state_->entries.end() ? nullptr : it->second.get();
}

void SDICopies::put(const QString& key, std::unique_ptr<SDIOutput> output) {
    // The earlier entry is destroyed after the new one is in place, so the hold never lapses.
    std::unique_ptr<SDIOutput> earlier = std::exchange(state_->entries[key], std::move(output));
    if (!state_->entries[key])
        state_->entries.erase(key);
    state_->evaluate();
}

void SDICopies::remove(const QString& key) {
    std::unique_ptr<SDIOutput> gone;
    if (const auto it = state_->entries.find(key); it != state_->entries.end()) {
        gone = std::move(it->second);
        state_->entries.erase(it);
    }
    state_->evaluate();
}

bool SDICopies::isEmpty() const { return state_->entries.empty(); }

QStringList SDICopies::keys() const {
    QStringList list;
    for (const auto& [key, output] : state_->entries)
        list << key;
    return list;
}

std::vector<std::pair<QString, SDIOutput*>> SDICopies::entries() const {
    std::vector<std::pair<QString, SDIOutput*>> list;
    for (const auto& [key, output] : state_->entries)
        list.emplace_back(key, output.get());
    return list;
}

// ---- Output ----------------------------------------------------------------------------------------

// Main thread: everything but what is marked for the frame queue. The queue is declared last, so
// it is destroyed first: it runs what was posted to it (the source's end, the sink's stop) while
// the rest is still there.
struct SDIOutput::State {
    SDIOutput* self = nullptr;

    // The sink frames go to: replaced on the main thread, read by the frame queue.
    mutable std::mutex sinkLock;
    std::shared_ptr<SDISink> sink;

    bool stream = false; // the source runs
    bool stopped = false;
    std::optional<QString> error;
    std::uint64_t lastFrames = 0;
    Clock::time_point lastAt = Clock::now();
    double fps = 0;
    QPointer<SDIFrameSource> source;
    bool sourceRunning = false; // started and not stopped since
    QTimer retry;
    QTimer presence; // checks that the card is still there
    // Each start and stop begins a new generation; answers of an older one are dropped, so a
    // stopped or restarted output is never changed by an earlier attempt.
    std::atomic<std::uint64_t> generation{0};

    // Frame queue only.
    std::vector<std::uint8_t> scaled;

    SerialQueue queue{QStringLiteral("qx.sdi.frames")};

    std::shared_ptr<SDISink> currentSink() const {
        std::lock_guard lock(sinkLock);
        return sink;
    }
    std::shared_ptr<SDISink> exchangeSink(std::shared_ptr<SDISink> next) {
        std::lock_guard lock(sinkLock);
        return std::exchange(sink, std::move(next));
    }
    bool current(std::uint64_t g) const { return generation.load() == g; }

    // To the main thread; dropped when the output is gone by then.
    template <class Fn>
    void onMain(Fn fn) {
        QMetaObject::invokeMethod(self, std::move(fn), Qt::QueuedConnection);
    }

    // ---- frame queue ----

    // One picture of the source, brought to the size the sink asked for when the copy started.
    void deliver(const SDIFrameSource::Frame& f, std::int32_t w, std::int32_t h) {
        const std::shared_ptr<SDISink> s = currentSink(); // held for the whole send
        if (!s)
            return;
        QXPixelBuffer buffer{f.pixels, f.width, f.height, f.bytesPerRow, kQXPixelFormat32BGRA};
        if (f.width != w || f.height != h) {
            const std::size_t stride = std::size_t(w) * 4;
            scaled.resize(stride * std::size_t(h));
            if (!decklink::scaleBgra(f.pixels, f.bytesPerRow, f.width, f.height, scaled.data(), stride, w, h,
                                     decklink::ScaleQuality::High))
                return;
            buffer = {scaled.data(), w, h, stride, kQXPixelFormat32BGRA};
        }
        s->send(buffer);
    }

    // ---- main thread ----

    void startSource(std::uint64_t g, SDIFrameSource& from, std::int32_t w, std::int32_t h) {
        SDIFrameSource::Handlers handlers;
        handlers.frame = [this, g, w, h](const SDIFrameSource::Frame& f) {
            if (current(g))
                deliver(f, w, h);
        };
        handlers.started = [this, g] { onMain([this, g] { started(g); }); };
        handlers.failed = [this, g](const QString& message) { onMain([this, g, message] { failed(g, message); }); };
        handlers.stopped = [this, g](const QString& reason) {
            onMain([this, g, reason] { streamStopped(g, reason); });
        };
        sourceRunning = true;
        from.start(queue, w, h, kMaxFramesPerSecond, std::move(handlers));
    }

    void stopSource() {
        if (SDIFrameSource* s = source; s && sourceRunning)
            s->stop();
        sourceRunning = false;
    }

    void started(std::uint64_t g) {
        if (!current(g))
            return;
        stream = true;
        error.reset();
    }

    void failed(std::uint64_t g, const QString& message) {
        if (!current(g))
            return;
        stopSource();
        error = message;
        scheduleRetry();
    }

    void streamStopped(std::uint64_t g, const QString& reason) {
        if (!current(g))
            return;
        stopSource();
        error = kStoppedPrefix + reason;
        stream = false;
        scheduleRetry();
    }

    void scheduleRetry() {
        retry.stop();
        retry.start(kRetryMs);
    }

    // A card that went away (unplugged, its driver restarted) takes frames no more: let go of it
    // and open it again like a card that cannot be opened, which says why and is retried.
    void checkPresence() {
        const std::shared_ptr<SDISink> s = currentSink();
        if (stopped || !s || s->present())
            return;
        ++generation;
        stream = false;
        stopSource();
        endOnQueue(exchangeSink(nullptr));
        error = QString(sdiTexts().cannotOpen).arg(s->name());
        scheduleRetry();
        retryNow();
    }

    void retryNow() {
        // Only while the source has something to copy; a stopped output is not started again
        // (start says so).
        if (SDIFrameSource* s = source; s && s->alive())
            self->start(s);
    }

    // Stops the given sink on the queue, after any frame still being delivered.
    void endOnQueue(std::shared_ptr<SDISink> old) {
        if (old)
            queue.post([old = std::move(old)] { old->stop(); });
    }
};

SDIOutput::SDIOutput(QString key, SDIDevice device, QString mode, SinkFactory sinks, QObject* parent)
    : QObject(parent), key_(std::move(key)), device_(std::move(device)), mode_(std::move(mode)),
      sinks_(std::move(sinks)), state_(std::make_unique<State>()) {
    state_->self = this;
    state_->retry.setSingleShot(true);
    state_->retry.setTimerType(Qt::PreciseTimer);
    connect(&state_->retry, &QTimer::timeout, this, [this] { state_->retryNow(); });
    state_->presence.setInterval(kRetryMs);
    connect(&state_->presence, &QTimer::timeout, this, [this] { state_->checkPresence(); });
    state_->presence.start();
    // The frames' thread is what a picture on air waits for: as high as this process may set it
    // (the update and other background threads run lowered).
    state_->queue.post([] { platform::markTimeCriticalThread("qx.sdi.frames"); });
}

SDIOutput::~SDIOutput() {
    stop();
}

void SDIOutput::start(SDIFrameSource* source) {
    State& s = *state_;
    if (s.stopped)
        return;
    s.retry.stop();
    if (s.source != source)
        s.stopSource();
    s.source = source;
    SinkOpening opened = sinks_(device_, key_, mode_);
    if (!opened.sink && s.currentSink()) {
        // The earlier sink of this output may be what holds the card (a card takes one opener
        // at a time): let it go, after any frame in flight, and open again.
        std::shared_ptr<SDISink> old = s.exchangeSink(nullptr);
        s.queue.sync([&old] { old->stop(); });
        old.reset();
        opened = sinks_(device_, key_, mode_);
    }
    if (!opened.sink) {
        s.error = opened.message.isEmpty() ? QString(sdiTexts().cannotOpen).arg(device_.name)
                                           : opened.message;
        s.scheduleRetry();
        return;
    }
    // The earlier sink is let go only now, after the new card output is open; if a frame is being
    // sent to it, the frame queue holds it until that send is done.
    const std::int32_t w = opened.sink->width(), h = opened.sink->height();
    s.exchangeSink(std::move(opened.sink));
    s.error.reset();
    s.stream = false;

    const std::uint64_t g = ++s.generation;
    // Any earlier run of the source ends before the new one begins.
    s.stopSource();
    if (SDIFrameSource* from = s.source)
        s.startSource(g, *from, w, h);
}

void SDIOutput::stop() {
    State& s = *state_;
    s.stopped = true;
    s.retry.stop();
    s.presence.stop();
    ++s.generation;
    s.stream = false;
    s.stopSource();
    s.endOnQueue(s.exchangeSink(nullptr));
}

SDIStatus SDIOutput::status() {
    State& s = *state_;
    const std::shared_ptr<SDISink> sink = s.currentSink();
    const std::uint64_t frames = sink ? sink->framesSent() : 0;
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - s.lastAt).count();
    if (elapsed >= 1.0) {
        s.fps = double(frames - std::min(s.lastFrames, frames)) / elapsed;
        s.lastFrames = frames;
        s.lastAt = now;
    }
    SDIStatus status{device_.id(), mode_, frames, int(std::lround(s.fps)), sink != nullptr && s.stream, s.error};
    if (!status.error && sink)
        status.error = sink->lastError();
    return status;
}

} // namespace qx
