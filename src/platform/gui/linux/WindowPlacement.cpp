// X11. Without a window manager nothing moves or sizes a window but the window itself, so every
// placement sets the geometry explicitly (a full-screen window state alone would stay where it
// was). The content aspect ratio is the window manager's size hint (WM_NORMAL_HINTS, ICCCM
// 4.1.2.3), which Qt does not set: it is added to the hints Qt wrote.
// Wayland (Qt's wayland platform): a client cannot position its windows. Full screen is
// xdg_toplevel.set_fullscreen, which Qt sends with the output of the window's screen: the screen
// is set first, then the state (a full-screen window moving to another output is shown anew).
// Where the compositor put the window shows in the window's screen once the surface has entered
// an output; a window it put elsewhere is asked once more.
#include "platform/gui/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QEvent>
#include <QPointer>
#include <QWindow>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace qx::platform::WindowPlacement {

namespace {

// WM_SIZE_HINTS: 18 32-bit fields; flags first, the aspect pair at 11..14.
constexpr int hintFields = 18;
constexpr uint32_t programAspect = 1u << 7;
constexpr int minAspectX = 11, minAspectY = 12, maxAspectX = 13, maxAspectY = 14;

// The native window of a widget. QWidget::winId() keeps the old id when a change of window flags
// makes the window system re-create the window; the QWindow's id is the current one.
xcb_window_t nativeWindow(const QWidget* window) {
    const QWindow* handle = window->windowHandle();
    return handle && handle->handle() ? xcb_window_t(handle->winId()) : xcb_window_t(XCB_WINDOW_NONE);
}

xcb_connection_t* connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

std::array<uint32_t, hintFields> readHints(xcb_connection_t* c, xcb_window_t w) {
    std::array<uint32_t, hintFields> hints{};
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(
            c, xcb_get_property(c, 0, w, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, hintFields), nullptr),
        &std::free);
    if (reply && reply->format == 32) {
        const int n = std::min(hintFields, xcb_get_property_value_length(reply.get()) / 4);
        std::memcpy(hints.data(), xcb_get_property_value(reply.get()), size_t(n) * 4);
    }
    return hints;
}

void holdAspect(QWidget* window, const QSize& ratio) {
    xcb_connection_t* c = connection();
    const xcb_window_t w = nativeWindow(window);
    if (!c || w == XCB_WINDOW_NONE || ratio.isEmpty())
        return;
    auto hints = readHints(c, w);
    hints[0] |= programAspect;
    hints[minAspectX] = hints[maxAspectX] = uint32_t(ratio.width());
    hints[minAspectY] = hints[maxAspectY] = uint32_t(ratio.height());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, hintFields,
                        hints.data());
    xcb_flush(c);
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_window_t rootWindow(xcb_connection_t* c) {
    const xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    return it.rem ? it.data->root : xcb_window_t(XCB_WINDOW_NONE);
}

// One 32-bit value of a window's property, if it has one.
std::optional<uint32_t> cardinal(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type) {
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, 1), nullptr), &std::free);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    return *static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
}

// An EWMH window manager runs when the root names a check window that names itself (a stale
// property left by one that exited names a window that is gone or says nothing).
bool windowManagerRuns(xcb_connection_t* c) {
    const xcb_window_t root = rootWindow(c);
    const xcb_atom_t check = atom(c, "_NET_SUPPORTING_WM_CHECK");
    if (root == XCB_WINDOW_NONE || check == XCB_ATOM_NONE)
        return false;
    const auto child = cardinal(c, root, check, XCB_ATOM_WINDOW);
    return child && cardinal(c, *child, check, XCB_ATOM_WINDOW) == child;
}

bool supportedByWindowManager(xcb_connection_t* c, xcb_atom_t what) {
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, rootWindow(c), atom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 0, 1024),
                               nullptr),
        &std::free);
    if (!reply || reply->format != 32)
        return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const int n = xcb_get_property_value_length(reply.get()) / 4;
    return std::find(atoms, atoms + n, what) != atoms + n;
}

// A request to the window manager about a mapped window (EWMH client message to the root).
void askWindowManager(xcb_connection_t* c, xcb_window_t w, xcb_atom_t type, std::array<uint32_t, 5> data) {
    xcb_client_message_event_t ask{};
    ask.response_type = XCB_CLIENT_MESSAGE;
    ask.format = 32;
    ask.window = w;
    ask.type = type;
    std::copy(data.begin(), data.end(), ask.data.data32);
    xcb_send_event(c, 0, rootWindow(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ask));
}

// Adds or removes two _NET_WM_STATE entries. For a mapped window the state belongs to the window
// manager, which is asked; where none runs, the window's own property is all a taskbar reads, so
// it is written too.
void changeStates(QWidget* window, bool add, const char* first, const char* second) {
    xcb_connection_t* c = connection();
    const xcb_window_t w = nativeWindow(window);
    if (!c || w == XCB_WINDOW_NONE)
        return;
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    const std::array<xcb_atom_t, 2> pair{atom(c, first), atom(c, second)};
    if (state == XCB_ATOM_NONE || pair[0] == XCB_ATOM_NONE || pair[1] == XCB_ATOM_NONE)
        return;
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> current(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, state, XCB_ATOM_ATOM, 0, 64), nullptr), &std::free);
    std::vector<xcb_atom_t> atoms;
    if (current && current->format == 32) {
        const auto* begin = static_cast<const xcb_atom_t*>(xcb_get_property_value(current.get()));
        atoms.assign(begin, begin + xcb_get_property_value_length(current.get()) / 4);
    }
    std::erase_if(atoms, [&](xcb_atom_t a) { return a == pair[0] || a == pair[1]; });
    if (add)
        atoms.insert(atoms.end(), pair.begin(), pair.end());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, state, XCB_ATOM_ATOM, 32, uint32_t(atoms.size()), atoms.data());
    askWindowManager(c, w, state, {add ? 1u : 0u, pair[0], pair[1], 1u /* from an application */, 0});
    xcb_flush(c);
}

// Left out of taskbars, pagers and window switching: the window type alone does not do it (a
// utility window counts as an application's window when what it is transient for is no window
// the taskbar shows, as Qt's hidden leader window is not).
void skipTaskbar(QWidget* window) {
    changeStates(window, true, "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER");
}

// On every workspace (0xFFFFFFFF), or back on the one shown now.
void everyWorkspace(QWidget* window, bool every) {
    xcb_connection_t* c = connection();
    const xcb_window_t w = nativeWindow(window);
    if (!c || w == XCB_WINDOW_NONE)
        return;
    const xcb_atom_t desktop = atom(c, "_NET_WM_DESKTOP");
    const uint32_t value =
        every ? 0xFFFFFFFFu : cardinal(c, rootWindow(c), atom(c, "_NET_CURRENT_DESKTOP"), XCB_ATOM_CARDINAL).value_or(0);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, desktop, XCB_ATOM_CARDINAL, 32, 1, &value);
    askWindowManager(c, w, desktop, {value, 1u, 0, 0, 0});
    xcb_flush(c);
}

// The monitor, as the window manager numbers them (Xinerama's order, which is RandR's list of
// active monitors), that covers exactly `area` in device pixels; -1 when none does.
int monitorIndex(xcb_connection_t* c, const QRect& area) {
    std::unique_ptr<xcb_randr_get_monitors_reply_t, decltype(&std::free)> reply(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, rootWindow(c), 1), nullptr), &std::free);
    if (!reply)
        return -1;
    int index = 0;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it), ++index) {
        if (QRect(it.data->x, it.data->y, it.data->width, it.data->height) == area)
            return index;
    }
    return -1;
}

// Full screen on exactly the monitor at `area` (the window manager would otherwise pick the one
// it placed the window on), where the window manager supports choosing it. The manager acts only
// on a window it manages, which a window just shown is not yet: then this is asked once the window
// is first exposed (the manager maps what it manages).
void askFullScreenOnMonitor(QWidget* window, const QRect& area);

class AskWhenExposed : public QObject {
public:
    AskWhenExposed(QWidget* window, const QRect& area) : QObject(window->windowHandle()), window_(window), area_(area) {
        window->windowHandle()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            askFullScreenOnMonitor(window_, area_);
            deleteLater();
        }
        return false;
    }

private:
    QWidget* window_;
    QRect area_;
};

void fullScreenOnMonitor(QWidget* window, const QRect& area) {
    QWindow* handle = window->windowHandle();
    if (!handle)
        return;
    // A placement made before the last was answered replaces it.
    for (AskWhenExposed* earlier : handle->findChildren<AskWhenExposed*>(Qt::FindDirectChildrenOnly))
        delete earlier;
    if (handle->isExposed())
        askFullScreenOnMonitor(window, area);
    else
        new AskWhenExposed(window, area);
}

void askFullScreenOnMonitor(QWidget* window, const QRect& area) {
    xcb_connection_t* c = connection();
    const xcb_window_t w = nativeWindow(window);
    const xcb_atom_t monitors = c ? atom(c, "_NET_WM_FULLSCREEN_MONITORS") : xcb_atom_t(XCB_ATOM_NONE);
    if (!c || w == XCB_WINDOW_NONE || monitors == XCB_ATOM_NONE || !supportedByWindowManager(c, monitors))
        return;
    const qreal scale = window->devicePixelRatioF();
    const int index = monitorIndex(
        c, QRect(qRound(area.x() * scale), qRound(area.y() * scale), qRound(area.width() * scale), qRound(area.height() * scale)));
    if (index < 0)
        return;
    const auto i = uint32_t(index);
    askWindowManager(c, w, monitors, {i, i, i, i, 1u});
    xcb_flush(c);
}

// Changing the kind of a shown window hides it (the native window is made again); it is shown
// again by the caller once placed.
void setKind(QWidget* window, Qt::WindowFlags flags) {
    if (window->windowFlags() != flags)
        window->setWindowFlags(flags);
    if (window->windowState() & Qt::WindowMinimized)
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
}

int gcd(int a, int b) { return b == 0 ? a : gcd(b, a % b); }

bool onWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

void askFullScreenOnOutput(QWidget* window, QScreen* on) {
    // Qt sends xdg_toplevel.set_fullscreen, with the output of the window's screen, when the window
    // becomes full screen, and nothing for one that is full screen already (nor while the
    // compositor has not yet confirmed leaving it). A full-screen window on another output is
    // taken off the display and shown again: the new toplevel asks for the new output as it maps.
    if (window->isVisible() && (window->windowState() & Qt::WindowFullScreen) && window->screen() != on)
        window->hide();
    // Qt moves a top-level window to the screen its geometry lies on, positions being Qt's own
    // bookkeeping on Wayland: the geometry is the display's, or the window would go back to the
    // screen at its old position.
    window->setScreen(on);
    window->setGeometry(on->geometry());
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowFullScreen);
    window->show();
}

// Watches where the compositor puts a full-screen window: the surface entering another output than
// the one asked for gets the request once more (a compositor may first map a window where the
// pointer is). Once only: a compositor that insists is left to it. The watch ends as it acts, not
// when the watcher is deleted, which waits for an event loop to come back to.
class KeepOnOutput : public QObject {
public:
    KeepOnOutput(QWidget* window, QScreen* on) : QObject(window->windowHandle()), window_(window), on_(on) {
        watch_ = connect(window->windowHandle(), &QWindow::screenChanged, this, [this](QScreen* now) {
            if (!on_ || now == on_ || !(window_->windowState() & Qt::WindowFullScreen))
                return;
            disconnect(watch_);
            askFullScreenOnOutput(window_, on_);
            deleteLater();
        });
    }

private:
    QWidget* window_;
    QPointer<QScreen> on_;
    QMetaObject::Connection watch_;
};

void fullScreenOnOutput(QWidget* window, QScreen* on, bool placed) {
    askFullScreenOnOutput(window, on);
    if (QWindow* handle = window->windowHandle()) {
        for (KeepOnOutput* earlier : handle->findChildren<KeepOnOutput*>(Qt::FindDirectChildrenOnly))
            delete earlier;
        new KeepOnOutput(window, on);
    }
    if (!placed)
        window->raise();
}

} // namespace

void fullScreen(QWidget* window, QScreen* on) {
    if (!on)
        return;
    const QRect area = on->geometry();
    const bool placed = window->isVisible();
    setKind(window, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window->setAttribute(Qt::WA_ShowWithoutActivating, placed);
    if (onWayland()) {
        fullScreenOnOutput(window, on, placed);
        return;
    }
    xcb_connection_t* c = connection();
    if (!c || !windowManagerRuns(c)) {
        window->setGeometry(area);
        window->show();
        if (!placed)
            window->raise();
        return;
    }
    // Under a window manager: its full-screen state (above the panels, no frame), on the monitor
    // chosen, on every workspace (a switch must not take the picture off the audience's screen),
    // and out of the taskbar and window switching (so nobody lands on it with Alt-Tab and closes it
    // with Escape). The manager fits a full-screen window to the monitor it stands on: one moving
    // to another monitor leaves the state, moves, and takes it again.
    if (placed && (window->windowState() & Qt::WindowFullScreen) && window->geometry() != area)
        window->setWindowState(window->windowState() & ~Qt::WindowFullScreen);
    window->setGeometry(area);
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowFullScreen);
    window->show();
    skipTaskbar(window);
    everyWorkspace(window, true);
    fullScreenOnMonitor(window, area);
    if (!placed)
        window->raise();
}

void ordinary(QWidget* window, const QString& title, const QSize& size, QScreen* screen) {
    const bool placed = window->isVisible();
    const bool wasFullScreen = window->windowState() & Qt::WindowFullScreen;
    setKind(window, Qt::Window);
    if (wasFullScreen) {
        // What full screen asked of the window manager is undone: an ordinary window lives on one
        // workspace and in the taskbar.
        window->setWindowState(window->windowState() & ~Qt::WindowFullScreen);
        changeStates(window, false, "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER");
        everyWorkspace(window, false);
    }
    window->setAttribute(Qt::WA_ShowWithoutActivating, placed);
    window->setWindowTitle(title);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // On Wayland the compositor places it; the screen (and the geometry on it, which Qt goes by)
    // is what the window is meant for.
    if (onWayland() && screen)
        window->setScreen(screen);
    QRect frame(QPoint(0, 0), size);
    if (screen)
        frame.moveCenter(screen->availableGeometry().center());
    window->setGeometry(frame);
    window->show();
    if (!placed)
        window->raise();
    const int d = gcd(size.width(), size.height());
    if (d > 0)
        holdAspect(window, QSize(size.width() / d, size.height() / d));
}

QSize heldAspect(const QWidget* window) {
    xcb_connection_t* c = connection();
    const xcb_window_t w = nativeWindow(window);
    if (!c || w == XCB_WINDOW_NONE)
        return {0, 0};
    const auto hints = readHints(c, w);
    if (!(hints[0] & programAspect))
        return {0, 0};
    return {int(hints[minAspectX]), int(hints[minAspectY])};
}

} // namespace qx::platform::WindowPlacement
