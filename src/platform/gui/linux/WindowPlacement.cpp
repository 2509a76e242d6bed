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
    setKind(window, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window->setAttribute(Qt::WA_ShowWithoutActivating, false);
    window->setGeometry(area);
    window->show();
    window->raise();
}

void ordinary(QWidget* window, const QString& title, const QSize& size, const QScreen* screen) {
    setKind(window, Qt::Window);
    window->setAttribute(Qt::WA_ShowWithoutActivating, false);
    window->setWindowTitle(title);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    QRect frame(QPoint(0, 0), size);
    if (screen)
        frame.moveCenter(screen->availableGeometry().center());
    window->setGeometry(frame);
    window->show();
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
