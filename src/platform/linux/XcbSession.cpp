#include "platform/linux/XcbSession.h"

#include <QCoreApplication>
#include <QVariant>

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>

#include <cstdlib>

namespace qx::platform::xcb {

namespace {

template <class Reply>
struct Freed {
    Reply* reply;
    ~Freed() { std::free(reply); }
};

bool fail(QString* why, const char* text) {
    if (why)
        *why = QString::fromUtf8(text);
    return false;
}

bool hasExtension(xcb_connection_t* c, xcb_extension_t* ext) {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, ext);
    return data && data->present;
}

} // namespace

std::unique_ptr<CaptureSession> connectForCapture(QString* why) {
    // A Wayland application's windows are not on the X display even when one is there (Xwayland),
    // so nothing of ours could be found on it. QGuiApplication names its window system in this
    // property; a plain core application has no windows and goes by the display alone.
    if (const QCoreApplication* app = QCoreApplication::instance()) {
        const QVariant platform = app->property("platformName");
        if (platform.isValid() && platform.toString() != QLatin1String("xcb")) {
            fail(why, "the application's windows are not X11 windows");
            return nullptr;
        }
    }
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        fail(why, "no X display");
        return nullptr;
    }
    auto session = std::make_unique<CaptureSession>();
    session->connection.reset(xcb_connect(display, nullptr));
    xcb_connection_t* c = session->connection.get();
    if (!c || xcb_connection_has_error(c)) {
        fail(why, "cannot connect to the X display");
        return nullptr;
    }
    session->setup = xcb_get_setup(c);
    if (!hasExtension(c, &xcb_composite_id) || !hasExtension(c, &xcb_shm_id) || !hasExtension(c, &xcb_damage_id)) {
        fail(why, "the X display lacks Composite, MIT-SHM or Damage");
        return nullptr;
    }
    // Versions must be asked before an extension's other requests; Composite names window
    // pixmaps from 0.2 on.
    const Freed<xcb_composite_query_version_reply_t> composite{
        xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr)};
    const Freed<xcb_shm_query_version_reply_t> shm{xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr)};
    const Freed<xcb_damage_query_version_reply_t> damage{
        xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr)};
    if (!composite.reply || (composite.reply->major_version == 0 && composite.reply->minor_version < 2) ||
        !shm.reply || !damage.reply) {
        fail(why, "the X display's Composite, MIT-SHM or Damage is too old");
        return nullptr;
    }
    session->damageFirstEvent = xcb_get_extension_data(c, &xcb_damage_id)->first_event;
    return session;
}

} // namespace qx::platform::xcb
