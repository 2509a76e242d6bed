/*
 * Asks the desktop's screen saver service, over the session bus, to hold off while a
 * ProcessActivity object lives. begin sends Inhibit and returns at once; the reply handler and the
 * destructor share one State, and once a cookie has been granted, whichever of the two runs second
 * sends UnInhibit.
 */
#include "platform/ProcessActivity.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <optional>

namespace qx::platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");

QDBusMessage call(const QString& method, const QVariantList& arguments) {
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    m.setArguments(arguments);
    return m;
}

} // namespace

// The cookie comes in the answer to Inhibit, which is not awaited (the main thread never waits on
// another process); an activity ended before the answer gives the cookie back when it arrives.
struct ProcessActivity::State {
    std::optional<quint32> cookie;
    bool ended = false;

    static void release(quint32 cookie) {
        QDBusConnection::sessionBus().send(call(QStringLiteral("UnInhibit"), {QVariant::fromValue(cookie)}));
    }
};

std::unique_ptr<ProcessActivity> ProcessActivity::begin(const QString& reason) {
    // Shared with the reply handler, whose copy keeps the State alive when the activity is
    // destroyed before the answer comes.
    auto state = std::make_shared<State>();
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus the caller still gets an object; it never holds a cookie, so its
    // destructor sends nothing.
    if (bus.isConnected()) {
        const QString app = QCoreApplication::applicationName().isEmpty() ? QStringLiteral("Quorvix")
                                                                          : QCoreApplication::applicationName();
        auto* watcher =
            new QDBusPendingCallWatcher(bus.asyncCall(call(QStringLiteral("Inhibit"), {app, reason})));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [state](QDBusPendingCallWatcher* w) {
            // The watcher has no parent and is still emitting finished here, so it is deleted
            // later from the event loop.
            w->deleteLater();
            const QDBusPendingReply<quint32> reply = *w;
            if (reply.isError())
                return; // no screen saver service: nothing to hold
            if (state->ended)
                State::release(reply.value());
            else
                state->cookie = reply.value();
        });
    }
    return std::unique_ptr<ProcessActivity>(new ProcessActivity(std::move(state)));
}

ProcessActivity::ProcessActivity(std::shared_ptr<State> state) : state_(std::move(state)) {}

ProcessActivity::~ProcessActivity() {
    // Tells a reply still on its way to release its cookie instead of storing it.
    state_->ended = true;
    if (state_->cookie)
        State::release(*state_->cookie);
}

} // namespace qx::platform
