#include "platform/WindowCapture.h"

#include "platform/linux/XcbSession.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace qx::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Frees what xcb hands back (replies, events, errors) at the end of the scope.
struct Freed {
    void* p;
    ~Freed() { std::free(p); }
};

bool failed(xcb_connection_t* c, xcb_void_cookie_t cookie, std::uint8_t* code = nullptr) {
    xcb_generic_error_t* error = xcb_request_check(c, cookie);
    if (error && code)
        *code = error->error_code;
    const bool bad = error != nullptr;
    std::free(error);
    return bad;
}

const QString kWindowClosed = QStringLiteral("The window was closed.");
const QString kDisplayLost = QStringLiteral("The connection to the display was lost.");
const QString kNoSharedMemory = QStringLiteral("Couldn't share memory with the display.");

} // namespace

struct WindowCapture::Impl {
    std::unique_ptr<xcb::CaptureSession> session;
    xcb_connection_t* c = nullptr;

    xcb_window_t window = XCB_NONE;
    xcb_pixmap_t pixmap = XCB_NONE; // the window's off-screen pixels, named again after map and resize
    xcb_damage_damage_t damage = XCB_NONE;
    std::int32_t w = 0, h = 0;
    std::uint8_t depth = 0;
    bool viewable = false;
    bool dirty = false; // changed since the last picture
    bool running = false;
    bool inFrame = false;

    xcb_shm_seg_t segment = XCB_NONE;
    std::uint8_t* shared = nullptr;
    std::size_t sharedSize = 0;

    Clock::duration minGap{};
    Clock::time_point lastGrab{};     // when the last read was due
    Clock::time_point lastHandOver{}; // when the last picture went to onFrame
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<QTimer> pace;
    FrameHandler onFrame;
    StopHandler onStop;
    Stats stats;

    ~Impl() { release(); }

    std::size_t pictureBytes() const { return std::size_t(std::max(1, w)) * std::size_t(std::max(1, h)) * 4; }

    bool supportedDepth(std::uint8_t d) const {
        auto it = xcb_setup_pixmap_formats_iterator(session->setup);
        for (; it.rem; xcb_format_next(&it))
            if (it.data->depth == d)
                return it.data->bits_per_pixel == 32 && it.data->scanline_pad == 32;
        return false;
    }

    bool ensureShared(std::size_t size) {
        if (size <= sharedSize)
            return true;
        freeShared();
        const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0)
            return false;
        void* p = shmat(id, nullptr, 0);
        if (p == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return false;
        }
        const xcb_shm_seg_t seg = xcb_generate_id(c);
        const bool bad = failed(c, xcb_shm_attach_checked(c, seg, std::uint32_t(id), 0));
        // Marked for removal once both sides have attached: it goes when the last one lets go, even
        // if this process dies.
        shmctl(id, IPC_RMID, nullptr);
        if (bad) {
            shmdt(p);
            return false;
        }
        segment = seg;
        shared = static_cast<std::uint8_t*>(p);
        sharedSize = size;
        return true;
    }

    void freeShared() {
        if (segment != XCB_NONE)
            xcb_shm_detach(c, segment);
        if (shared)
            shmdt(shared);
        segment = XCB_NONE;
        shared = nullptr;
        sharedSize = 0;
    }

    void refreshViewable() {
        const Freed a{xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr)};
        viewable = a.p && static_cast<xcb_get_window_attributes_reply_t*>(a.p)->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    // Composite gives a window new off-screen pixels when it is mapped or resized; a pixmap named
    // before keeps the old ones.
    void renamePixmap() {
        if (pixmap != XCB_NONE)
            xcb_free_pixmap(c, pixmap);
        pixmap = XCB_NONE;
        if (!viewable)
            return;
        const xcb_pixmap_t p = xcb_generate_id(c);
        if (!failed(c, xcb_composite_name_window_pixmap_checked(c, window, p)))
            pixmap = p;
        dirty = true;
    }

    void handle(xcb_generic_event_t* event) {
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == session->damageFirstEvent + XCB_DAMAGE_NOTIFY) {
            if (reinterpret_cast<xcb_damage_notify_event_t*>(event)->damage == damage)
                dirty = true;
            return;
        }
        switch (type) {
        case XCB_CONFIGURE_NOTIFY: {
            const auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(event);
            if (e->window == window && (e->width != w || e->height != h)) {
                w = e->width;
                h = e->height;
                if (!ensureShared(pictureBytes())) {
                    finish(kNoSharedMemory);
                    break;
                }
                renamePixmap();
            }
            break;
        }
        case XCB_MAP_NOTIFY:
        case XCB_UNMAP_NOTIFY:
        case XCB_REPARENT_NOTIFY:
            // Whether it is shown also depends on its parents: ask.
            refreshViewable();
            renamePixmap();
            break;
        case XCB_DESTROY_NOTIFY:
            if (reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window == window)
                finish(kWindowClosed);
            break;
        default:
            break; // errors of requests sent without a check: the next picture tells
        }
    }

    void drain() {
        while (running) {
            xcb_generic_event_t* event = xcb_poll_for_event(c);
            if (!event)
                break;
            const Freed f{event};
            handle(event);
        }
        if (running && xcb_connection_has_error(c))
            finish(kDisplayLost);
    }

    // Reads what arrived, then takes a picture now, or arms the pace timer for when one is due.
    // Returns to the event loop after each picture, so work posted to this thread meanwhile (a stop)
    // runs before the next one.
    void schedule() {
        if (!running || inFrame)
            return;
        const auto start = Clock::now();
        Clock::duration handOver{};
        drain();
        if (running && dirty && viewable && pixmap != XCB_NONE) {
            const auto due = lastGrab + minGap;
            if (start >= due) {
                handOver = grab();
            } else if (!pace->isActive()) {
                const auto wait =
                    std::chrono::duration_cast<std::chrono::milliseconds>(due - start + std::chrono::microseconds(999));
                pace->start(int(wait.count()));
            }
        }
        stats.captureTime += Clock::now() - start - handOver;
        stats.handOverTime += handOver;
    }

    // Takes one picture and hands it over; gives back the time the hand-over took.
    Clock::duration grab() {
        const auto start = Clock::now();
        // The damage is taken away before the read: whatever is drawn from here on is damage again
        // and brings another picture, so no change is ever lost between the two.
        xcb_damage_subtract(c, damage, XCB_NONE, XCB_NONE);
        dirty = false;
        xcb_generic_error_t* error = nullptr;
        const Freed reply{xcb_shm_get_image_reply(
            c, xcb_shm_get_image(c, pixmap, 0, 0, std::uint16_t(w), std::uint16_t(h), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                 segment, 0),
            &error)};
        const Freed e{error};
        if (!reply.p) {
            // The pixmap went stale (resized or unmapped in between); the events that say so are
            // on their way. Name it again if the window is still shown.
            if (xcb_connection_has_error(c)) {
                finish(kDisplayLost);
                return {};
            }
            refreshViewable();
            renamePixmap();
            pace->start(int(std::chrono::duration_cast<std::chrono::milliseconds>(minGap).count()));
            return {};
        }
        // On the frame grid while the window keeps changing: a read that the timer woke a little
        // late does not push every later one back (60 a second would become 57). Later than a
        // quarter of a frame (a pause, a busy machine), the grid starts again from now, so two
        // reads are never closer than three quarters of a frame.
        const auto due = lastGrab + minGap;
        lastGrab = start - due < minGap / 4 ? due : start;
        // Reads keep to the grid, but what receives the pictures gets them at least a frame apart:
        // a read that took less time than the one before (or came after a late one) waits for the
        // rest of the frame here, a few milliseconds at most, instead of bunching two pictures.
        const auto earliest = lastHandOver + minGap;
        const auto ready = Clock::now();
        if (ready < earliest)
            std::this_thread::sleep_until(earliest);
        ++stats.frames;
        const auto handOver = Clock::now();
        lastHandOver = handOver;
        inFrame = true;
        onFrame(Frame{shared, w, h, std::size_t(w) * 4});
        inFrame = false;
        // What changed meanwhile is read on the next turn of the event loop.
        pace->start(0);
        // The wait counts with the hand-over: it is not the capture's own work.
        return Clock::now() - ready;
    }

    void finish(const QString& reason) {
        if (!running)
            return;
        running = false;
        if (notifier)
            notifier->setEnabled(false);
        if (pace)
            pace->stop();
        if (onStop)
            onStop(reason);
    }

    void release() {
        running = false;
        notifier.reset();
        pace.reset();
        if (!c)
            return;
        if (damage != XCB_NONE)
            xcb_damage_destroy(c, damage);
        if (pixmap != XCB_NONE)
            xcb_free_pixmap(c, pixmap);
        if (window != XCB_NONE)
            xcb_composite_unredirect_window(c, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        damage = pixmap = window = XCB_NONE;
        freeShared();
        xcb_flush(c);
    }
};

std::unique_ptr<WindowCapture> WindowCapture::open(QString* why) {
    auto session = xcb::connectForCapture(why);
    if (!session)
        return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->c = session->connection.get();
    impl->session = std::move(session);
    return std::unique_ptr<WindowCapture>(new WindowCapture(std::move(impl)));
}

WindowCapture::WindowCapture(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WindowCapture::~WindowCapture() = default;

bool WindowCapture::isShown(std::uint64_t windowId) {
    if (windowId == 0 || windowId > 0xffffffffu)
        return false;
    xcb_connection_t* c = impl_->c;
    const Freed a{xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, xcb_window_t(windowId)), nullptr)};
    return a.p && static_cast<xcb_get_window_attributes_reply_t*>(a.p)->map_state == XCB_MAP_STATE_VIEWABLE;
}

bool WindowCapture::start(std::uint64_t windowId, int maxPerSecond, FrameHandler onFrame, StopHandler onStop,
                          QString* error) {
    Impl& d = *impl_;
    xcb_connection_t* c = d.c;
    auto fail = [&](const QString& text) {
        d.release();
        if (error)
            *error = text;
        return false;
    };
    if (d.running || d.window != XCB_NONE)
        return fail(QStringLiteral("The window is already being copied."));
    if (windowId == 0 || windowId > 0xffffffffu)
        return fail(kWindowClosed);
    const auto win = xcb_window_t(windowId);

    // Map, unmap, resize and destroy of the window reach this connection; the application's own
    // selection of its events is its own and stays as it is.
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    if (failed(c, xcb_change_window_attributes_checked(c, win, XCB_CW_EVENT_MASK, &mask)))
        return fail(kWindowClosed);
    d.window = win;
    // Off-screen pixels, so that a covered window is still copied whole. Automatic: the display
    // keeps showing the window as before. Refused (access) only when another client already
    // keeps it off screen, which serves as well.
    std::uint8_t code = 0;
    if (failed(c, xcb_composite_redirect_window_checked(c, win, XCB_COMPOSITE_REDIRECT_AUTOMATIC), &code) &&
        code != XCB_ACCESS) {
        d.window = XCB_NONE;
        return fail(QStringLiteral("The window can't be copied."));
    }
    const xcb_damage_damage_t damage = xcb_generate_id(c);
    if (failed(c, xcb_damage_create_checked(c, damage, win, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY)))
        return fail(kWindowClosed);
    d.damage = damage;

    const Freed g{xcb_get_geometry_reply(c, xcb_get_geometry(c, win), nullptr)};
    if (!g.p)
        return fail(kWindowClosed);
    const auto* geometry = static_cast<xcb_get_geometry_reply_t*>(g.p);
    d.w = geometry->width;
    d.h = geometry->height;
    d.depth = geometry->depth;
    if (!d.supportedDepth(d.depth))
        return fail(QStringLiteral("The window's picture format can't be copied."));
    if (!d.ensureShared(d.pictureBytes()))
        return fail(kNoSharedMemory);

    d.minGap = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / std::max(1, maxPerSecond);
    d.onFrame = std::move(onFrame);
    d.onStop = std::move(onStop);
    d.running = true;
    d.refreshViewable();
    d.renamePixmap();
    d.dirty = true; // the first picture goes out whatever has changed

    d.pace = std::make_unique<QTimer>();
    d.pace->setSingleShot(true);
    d.pace->setTimerType(Qt::PreciseTimer);
    QObject::connect(d.pace.get(), &QTimer::timeout, [&d] { d.schedule(); });
    d.notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c), QSocketNotifier::Read);
    QObject::connect(d.notifier.get(), &QSocketNotifier::activated, [&d] { d.schedule(); });
    xcb_flush(c);
    d.pace->start(0);
    return true;
}

WindowCapture::Stats WindowCapture::stats() const { return impl_->stats; }

} // namespace qx::platform
