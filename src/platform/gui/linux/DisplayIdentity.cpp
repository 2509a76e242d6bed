// X11: the RandR 1.5 monitors are what Qt turns into screens (one QScreen per monitor, named after
// the monitor). A screen's monitor is found by that name; its first output gives the output name
// and the EDID property.
// Wayland: Qt makes one screen per output and names it after the connector the compositor reports
// (xdg-output's or wl_output's name); make and model come from wl_output's geometry. There is no
// EDID to read, so that is all there is.
#include "platform/gui/DisplayIdentity.h"

#include <QGuiApplication>
#include <QHash>
#include <QScreen>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace qx::platform {

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

QString atomName(xcb_connection_t* c, xcb_atom_t atom) {
    Reply<xcb_get_atom_name_reply_t> r(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr));
    if (!r)
        return {};
    return QString::fromUtf8(xcb_get_atom_name_name(r.get()), xcb_get_atom_name_name_length(r.get()));
}

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(strlen(name)), name), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

void fillFromOutput(xcb_connection_t* c, xcb_randr_output_t output, DisplayIdentity& id) {
    Reply<xcb_randr_get_output_info_reply_t> info(
        xcb_randr_get_output_info_reply(c, xcb_randr_get_output_info(c, output, XCB_CURRENT_TIME), nullptr));
    if (info)
        id.output = QString::fromUtf8(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                                      xcb_randr_get_output_info_name_length(info.get()));
    const xcb_atom_t edidAtom = internAtom(c, "EDID");
    if (edidAtom == XCB_ATOM_NONE)
        return;
    // 256 bytes (in 4-byte units) covers the base block and one extension; only the base is read.
    Reply<xcb_randr_get_output_property_reply_t> prop(xcb_randr_get_output_property_reply(
        c, xcb_randr_get_output_property(c, output, edidAtom, XCB_ATOM_ANY, 0, 64, 0, 0), nullptr));
    if (prop && prop->format == 8) {
        const int n = xcb_randr_get_output_property_data_length(prop.get());
        id.edid = QByteArray(reinterpret_cast<const char*>(xcb_randr_get_output_property_data(prop.get())), n);
    }
}

// What a compositor says of an output. The connector goes where X11 has its RandR output's name,
// so a display without a serial keeps its number when the session changes between X11 and Wayland.
DisplayIdentity reported(const QScreen* screen) {
    DisplayIdentity id;
    id.output = screen->name();
    id.make = screen->manufacturer().trimmed();
    id.model = screen->model().trimmed();
    id.serial = screen->serialNumber().trimmed();
    return id;
}

DisplayIdentity query(const QScreen* screen) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return reported(screen);
    DisplayIdentity id;
    id.monitor = screen->name();
    const xcb_setup_t* setup = xcb_get_setup(c);
    for (auto roots = xcb_setup_roots_iterator(setup); roots.rem; xcb_screen_next(&roots)) {
        Reply<xcb_randr_get_monitors_reply_t> monitors(
            xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, roots.data->root, 1), nullptr));
        if (!monitors)
            continue;
        for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
             xcb_randr_monitor_info_next(&it)) {
            if (atomName(c, it.data->name) != id.monitor)
                continue;
            if (xcb_randr_monitor_info_outputs_length(it.data) > 0)
                fillFromOutput(c, xcb_randr_monitor_info_outputs(it.data)[0], id);
            return id;
        }
    }
    return id;
}

// Identities by screen. The screen set changing clears it, so a monitor removed and added again
// under the same name (a new QScreen, perhaps at the old one's address) is asked afresh.
QHash<const QScreen*, DisplayIdentity>& cache() {
    static QHash<const QScreen*, DisplayIdentity> known;
    static const bool watching = [] {
        QObject::connect(qGuiApp, &QGuiApplication::screenAdded, qGuiApp, [] { known.clear(); });
        QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, qGuiApp, [] { known.clear(); });
        return true;
    }();
    (void)watching;
    return known;
}

} // namespace

DisplayIdentity displayIdentity(const QScreen* screen) {
    if (!screen)
        return {};
    auto& known = cache();
    auto it = known.find(screen);
    if (it == known.end())
        it = known.insert(screen, query(screen));
    return *it;
}

} // namespace qx::platform
