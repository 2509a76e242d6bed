// X11. Without a window manager nothing moves or sizes a window but the window itself, so every
// placement sets the geometry explicitly (a full-screen window state alone would stay where it
// was). The content aspect ratio is the window manager's size hint (WM_NORMAL_HINTS, ICCCM
// 4.1.2.3), which Qt does not set: it is added to the hints Qt wrote.
#include "platform/gui/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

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

// An empty input region: pointer events go to whatever lies below. Qt's own handling of
// WindowTransparentForInput is lost when a change of flags re-creates the native window, so the
// region is set here, on the current one.
void passInputThrough(QWidget* window) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    const xcb_window_t w = nativeWindow(window);
    if (!display || w == XCB_WINDOW_NONE)
        return;
    XShapeCombineRectangles(display, w, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    XFlush(display);
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Left out of taskbars and pagers: the window type alone does not do it (a utility window counts
// as an application's window when what it is transient for is no window the taskbar shows, as
// Qt's hidden leader window is not). For a mapped window the state belongs to the window manager,
// which is asked; where none runs, the window's own property is all a taskbar reads, so it is
// written too.
void skipTaskbar(QWidget* window) {
    xcb_connection_t* c = connection();
    const xcb_window_t w = nativeWindow(window);
    if (!c || w == XCB_WINDOW_NONE)
        return;
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    const std::array<xcb_atom_t, 2> skips{atom(c, "_NET_WM_STATE_SKIP_TASKBAR"), atom(c, "_NET_WM_STATE_SKIP_PAGER")};
    if (state == XCB_ATOM_NONE || skips[0] == XCB_ATOM_NONE || skips[1] == XCB_ATOM_NONE)
        return;
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> current(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, state, XCB_ATOM_ATOM, 0, 64), nullptr), &std::free);
    bool present = false;
    if (current && current->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(current.get()));
        const int n = xcb_get_property_value_length(current.get()) / 4;
        present = std::find(atoms, atoms + n, skips[0]) != atoms + n;
    }
    if (!present)
        xcb_change_property(c, XCB_PROP_MODE_APPEND, w, state, XCB_ATOM_ATOM, 32, uint32_t(skips.size()), skips.data());
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr),
                                                                       &std::free);
    if (tree) {
        xcb_client_message_event_t ask{};
        ask.response_type = XCB_CLIENT_MESSAGE;
        ask.format = 32;
        ask.window = w;
        ask.type = state;
        ask.data.data32[0] = 1; // add
        ask.data.data32[1] = skips[0];
        ask.data.data32[2] = skips[1];
        ask.data.data32[3] = 1; // from an application
        xcb_send_event(c, 0, tree->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&ask));
    }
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

} // namespace

void fullScreen(QWidget* window, const QRect& area) {
    const bool placed = window->isVisible();
    setKind(window, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window->setAttribute(Qt::WA_ShowWithoutActivating, placed);
    window->setGeometry(area);
    window->show();
    if (!placed)
        window->raise();
}

void ordinary(QWidget* window, const QString& title, const QSize& size, const QScreen* screen) {
    const bool placed = window->isVisible();
    setKind(window, Qt::Window);
    window->setAttribute(Qt::WA_ShowWithoutActivating, placed);
    window->setWindowTitle(title);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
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

void surface(QWidget* window, const QRect& area) {
    setKind(window, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint |
                        Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
    window->setAttribute(Qt::WA_ShowWithoutActivating, true);
    window->setGeometry(area);
    window->show();
    skipTaskbar(window);
    passInputThrough(window);
    window->lower();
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
