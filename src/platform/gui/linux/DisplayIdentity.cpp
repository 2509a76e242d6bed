// X11: the RandR 1.5 monitors are what Qt turns into screens (one QScreen per monitor, named after
// the monitor). A screen's monitor is found by that name; its first output gives the output name
// and the EDID property.
// Wayland: Qt makes one screen per output and names it after the connector the compositor reports
// (xdg-output's or wl_output's name); make and model come from wl_output's geometry. There is no
// EDID to read, so that is all there is.
// XWayland (Qt on X11 inside a Wayland session): the RandR outputs are XWayland's own, "XWAYLAND0",
// "XWAYLAND1", named in the order the compositor announces its outputs, without EDID. The
// compositor is asked over a Wayland connection of our own for its outputs, and the one at the
// RandR monitor's position lends its connector, make and model, so a display has the number it
// has under Wayland itself.
#include "platform/gui/DisplayIdentity.h"

#include <QGuiApplication>
#include <QHash>
#include <QPoint>
#include <QScreen>

#include <wayland-client.h>
#include <xdg-output-unstable-v1-client-protocol.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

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

// An output as a compositor describes it to its clients: where it stands in the compositor's
// layout and its connector (xdg-output, which XWayland's layout follows; wl_output version 4 where
// there is no xdg-output), make and model (wl_output).
struct CompositorOutput {
    wl_output* proxy = nullptr;
    uint32_t version = 0;
    zxdg_output_v1* xdg = nullptr;
    QPoint at;
    QString name;
    QString make;
    QString model;
};

void onGeometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char* make, const char* model,
                int32_t) {
    auto* o = static_cast<CompositorOutput*>(data);
    if (!o->xdg)
        o->at = QPoint(x, y);
    o->make = QString::fromUtf8(make).trimmed();
    o->model = QString::fromUtf8(model).trimmed();
}
void onMode(void*, wl_output*, uint32_t, int32_t, int32_t, int32_t) {}
void onDone(void*, wl_output*) {}
void onScale(void*, wl_output*, int32_t) {}
void onName(void* data, wl_output*, const char* name) {
    auto* o = static_cast<CompositorOutput*>(data);
    if (o->name.isEmpty())
        o->name = QString::fromUtf8(name);
}
void onDescription(void*, wl_output*, const char*) {}
const wl_output_listener outputListener{onGeometry, onMode, onDone, onScale, onName, onDescription};

void onLogicalPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
    static_cast<CompositorOutput*>(data)->at = QPoint(x, y);
}
void onLogicalSize(void*, zxdg_output_v1*, int32_t, int32_t) {}
void onXdgDone(void*, zxdg_output_v1*) {}
void onXdgName(void* data, zxdg_output_v1*, const char* name) { static_cast<CompositorOutput*>(data)->name = QString::fromUtf8(name); }
void onXdgDescription(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener xdgOutputListener{onLogicalPosition, onLogicalSize, onXdgDone, onXdgName, onXdgDescription};

struct Globals {
    // Stable addresses: the listeners hold them.
    std::vector<std::unique_ptr<CompositorOutput>> outputs;
    zxdg_output_manager_v1* xdgManager = nullptr;
};

void onGlobal(void* data, wl_registry* registry, uint32_t id, const char* interface, uint32_t version) {
    auto* globals = static_cast<Globals*>(data);
    if (std::strcmp(interface, wl_output_interface.name) == 0) {
        auto o = std::make_unique<CompositorOutput>();
        o->version = std::min<uint32_t>(version, 4);
        o->proxy = static_cast<wl_output*>(wl_registry_bind(registry, id, &wl_output_interface, o->version));
        wl_output_add_listener(o->proxy, &outputListener, o.get());
        globals->outputs.push_back(std::move(o));
    } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0 && version >= 2) {
        // Version 2 brings the output's name.
        globals->xdgManager = static_cast<zxdg_output_manager_v1*>(
            wl_registry_bind(registry, id, &zxdg_output_manager_v1_interface, std::min<uint32_t>(version, 3)));
    }
}
void onGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener registryListener{onGlobal, onGlobalRemove};

// The compositor's outputs, asked on a connection of our own (WAYLAND_DISPLAY); none when there is
// no compositor to ask.
std::vector<CompositorOutput> compositorOutputs() {
    std::vector<CompositorOutput> found;
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return found;
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return found;
    Globals globals;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &globals);
    // The first round trip brings the globals, the second what each output says of itself.
    if (wl_display_roundtrip(display) >= 0) {
        for (const auto& o : globals.outputs) {
            if (globals.xdgManager) {
                o->xdg = zxdg_output_manager_v1_get_xdg_output(globals.xdgManager, o->proxy);
                zxdg_output_v1_add_listener(o->xdg, &xdgOutputListener, o.get());
            }
        }
        if (wl_display_roundtrip(display) >= 0) {
            for (const auto& o : globals.outputs)
                found.push_back(*o);
        }
    }
    for (const auto& o : globals.outputs) {
        if (o->xdg)
            zxdg_output_v1_destroy(o->xdg);
        if (o->version >= WL_OUTPUT_RELEASE_SINCE_VERSION)
            wl_output_release(o->proxy);
        else
            wl_output_destroy(o->proxy);
    }
    if (globals.xdgManager)
        zxdg_output_manager_v1_destroy(globals.xdgManager);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return found;
}

// An XWayland output takes the compositor's name of the output at its position.
void lendCompositorsOutput(const QPoint& at, DisplayIdentity& id) {
    if (!id.output.startsWith(QLatin1String("XWAYLAND")))
        return;
    for (const CompositorOutput& o : compositorOutputs()) {
        if (o.at == at && !o.name.isEmpty()) {
            id.output = o.name;
            id.make = o.make;
            id.model = o.model;
            return;
        }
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
            lendCompositorsOutput(QPoint(it.data->x, it.data->y), id);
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
