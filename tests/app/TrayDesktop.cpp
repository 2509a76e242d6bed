/*
 * Brings up a small private desktop for a test and then drives and observes it from outside. The
 * constructor starts the bus, publishes its address and then starts the window manager;
 * startPanel() comes after that and can be repeated after stopPanel(). Failures are kept in error_
 * instead of being thrown, so callers check error() before going on. Questions about the tray
 * travel over a separate D-Bus connection, window positions and input go through xdotool, and the
 * drawn item is found by comparing pixels in a screenshot.
 */
#include "TrayDesktop.h"

#include "TestEnv.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

using namespace std::chrono_literals;

namespace qx::test {

namespace {

// Used both as the bus name to wait for and as the interface name when the item list is read.
const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
// Qt hands back the existing connection for a name it already knows, so client() can be called
// repeatedly without opening a new one each time.
const QString kClientName = QStringLiteral("qxTrayTestClient");

// One panel along the bottom whose only plugin is the D-Bus tray.
constexpr char kPanelConfig[] = "[General]\n"
                                "__userfile__=true\n"
                                "\n"
                                "[panel1]\n"
                                "plugins=statusnotifier\n"
                                "position=Bottom\n"
                                "panelSize=32\n"
                                "iconSize=22\n"
                                "alignment=-1\n"
                                "width=100\n"
                                "width-percent=true\n"
                                "\n"
                                "[statusnotifier]\n"
                                "type=statusnotifier\n"
                                "alignment=Right\n";

QRect geometryOf(const QByteArray& window) {
    // "--shell" prints WINDOW=, X=, Y=, WIDTH=, HEIGHT=, SCREEN= lines.
    QHash<QByteArray, int> v;
    for (const QByteArray& line : xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"),
                                           QString::fromLatin1(window)})
                                      .split('\n')) {
        // "X=120" is stored as X with 120; lines without a key before the sign are skipped. Keys
        // that never arrive read as 0, so a window that vanished in between yields an empty
        // rectangle.
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            v.insert(line.left(eq), line.mid(eq + 1).toInt());
    }
    return QRect(v.value("X"), v.value("Y"), v.value("WIDTH"), v.value("HEIGHT"));
}

QList<QRect> windows(const QStringList& search) {
    QList<QRect> out;
    for (const QByteArray& id : xdotool(QStringList{QStringLiteral("search"), QStringLiteral("--onlyvisible")} + search)
                                    .split('\n')) {
        // The output ends in a newline, so the split leaves an empty last entry that is not a
        // window id.
        if (!id.trimmed().isEmpty())
            out << geometryOf(id.trimmed());
    }
    return out;
}

} // namespace

QByteArray xdotool(const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(QStringLiteral("xdotool"), args);
    // A failed start or a timeout gives empty output, which callers see just like a search with no
    // match.
    if (!p.waitForFinished(5000))
        return {};
    return p.readAllStandardOutput();
}

TrayDesktop::TrayDesktop() {
    // The bus: its address is the first line the daemon prints.
    bus_.setProcessChannelMode(QProcess::SeparateChannels);
    // Without forking, the daemon stays this object's child, so stop(bus_) ends the real process.
    // The address goes to standard output, where the next step reads it.
    bus_.start(QStringLiteral("dbus-daemon"),
               {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                QStringLiteral("--print-address=1")});
    if (!bus_.waitForStarted(5000)) {
        error_ = QStringLiteral("dbus-daemon did not start");
        return;
    }
    // The result of the wait is not looked at, because a timeout leaves the address empty and the
    // check below reports it.
    waitUntil([&] { return bus_.canReadLine(); }, 5s);
    address_ = QString::fromUtf8(bus_.readLine()).trimmed();
    if (address_.isEmpty()) {
        error_ = QStringLiteral("dbus-daemon printed no address");
        return;
    }
    // This has to precede the window manager and the panel, which inherit the environment as it is
    // when they start. Qt also opens its shared session bus connection on first use, so code in
    // this process must not touch it earlier.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());

    // The window manager: it keeps the panel's strip out of the screen's work area, as on a
    // desktop, where windows and menus do not cover the panel.
    if (!startProcess(wm_, QStringLiteral("openbox"), {QStringLiteral("--sm-disable")},
                      QProcessEnvironment::systemEnvironment())) {
        error_ = QStringLiteral("openbox did not start");
        return;
    }
    // A started process does not manage windows yet. The root window names a check window only
    // once a window manager has taken over, and xprop then prints "window id".
    const bool wmUp = waitUntil(
        [] {
            QProcess p;
            p.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
            return p.waitForFinished(2000) && p.readAllStandardOutput().contains("window id");
        },
        10s);
    if (!wmUp)
        error_ = QStringLiteral("openbox did not take the display");
}

TrayDesktop::~TrayDesktop() {
    // The bus goes last because the panel and the test's own connection use it; the connection is
    // closed before its daemon ends.
    stop(panel_);
    stop(wm_);
    QDBusConnection::disconnectFromBus(kClientName);
    stop(bus_);
}

bool TrayDesktop::startProcess(QProcess& p, const QString& program, const QStringList& args,
                               const QProcessEnvironment& env) {
    p.setProcessEnvironment(env);
    // Nobody reads these streams, so they are discarded instead of piling up in QProcess buffers.
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(program, args);
    return p.waitForStarted(5000);
}

void TrayDesktop::stop(QProcess& p) {
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    // A polite request comes first, with 3 s to act on it; only a process that ignores it is
    // killed, so a destructor cannot hang on it.
    if (!p.waitForFinished(3000)) {
        p.kill();
        p.waitForFinished(2000);
    }
}

bool TrayDesktop::startPanel() {
    // The configuration is written once and reused, so a panel started again after stopPanel()
    // comes back with the same layout.
    if (panelConfig_.isEmpty()) {
        panelConfig_ = makeTempDir(QStringLiteral("panel"));
        writeFile(panelConfig_ + QStringLiteral("/lxqt/panel.conf"), kPanelConfig);
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only the panel's copy of the environment is changed; this process keeps its own
    // configuration directory.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), panelConfig_);
    if (!startProcess(panel_, QStringLiteral("lxqt-panel"), {}, env)) {
        error_ = QStringLiteral("lxqt-panel did not start");
        return false;
    }
    const bool up = waitUntil(
        [&] {
            // Both conditions are needed: the watcher's name can be on the bus before the window
            // is laid out, and itemCentre() needs a panel with a real height.
            return client().interface()->isServiceRegistered(kWatcher).value() && panelGeometry().height() > 0;
        },
        15s);
    if (!up)
        error_ = QStringLiteral("lxqt-panel's tray did not come up");
    return up;
}

void TrayDesktop::stopPanel() { stop(panel_); }

// Reads 0 while no panel is running.
qint64 TrayDesktop::panelPid() const { return panel_.processId(); }

QDBusConnection TrayDesktop::client() const { return QDBusConnection::connectToBus(address_, kClientName); }

QDBusMessage TrayDesktop::call(const QString& service, const QString& path, const QString& interface,
                               const QString& method, const QList<QVariant>& args) {
    QDBusMessage msg = QDBusMessage::createMethodCall(service, path, interface, method);
    msg.setArguments(args);
    // The call itself gives up after 10 s and the wait after 12 s, so a silent service ends in an
    // error reply before the wait runs out.
    QDBusPendingCallWatcher watcher(client().asyncCall(msg, 10000));
    waitUntil([&] { return watcher.isFinished(); }, 12s);
    return watcher.reply();
}

QVariant TrayDesktop::property(const QString& service, const QString& path, const QString& interface,
                               const QString& name) {
    const QDBusMessage reply = call(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"), {interface, name});
    // An error reply becomes an invalid QVariant, which registeredItems() turns into an empty
    // list.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // Properties.Get wraps its value in a D-Bus variant, so one layer has to be taken off.
    return qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
}

QStringList TrayDesktop::registeredItems() {
    return property(kWatcher, QStringLiteral("/StatusNotifierWatcher"), kWatcher,
                    QStringLiteral("RegisteredStatusNotifierItems"))
        .toStringList();
}

qint64 TrayDesktop::ownerPid(const QString& busName) {
    const QDBusMessage reply = call(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                    QStringLiteral("org.freedesktop.DBus"),
                                    QStringLiteral("GetConnectionUnixProcessID"), {busName});
    return reply.arguments().isEmpty() ? -1 : reply.arguments().constFirst().toLongLong();
}

QRect TrayDesktop::panelGeometry() {
    // The anchors keep out windows that merely contain this text in their title. With no match the
    // rectangle is empty, which startPanel() and itemCentre() treat as not there yet.
    const QList<QRect> found = windows({QStringLiteral("--name"), QStringLiteral("^LXQt Panel$")});
    return found.isEmpty() ? QRect() : found.constFirst();
}

QList<QRect> TrayDesktop::visibleWindowsOf(qint64 pid) {
    QList<QRect> out;
    for (const QRect& r : windows({QStringLiteral("--pid"), QString::number(pid)})) {
        if (r.width() > 1 && r.height() > 1) // leaders and other helper windows of 1x1
            out << r;
    }
    return out;
}

std::optional<QPoint> TrayDesktop::itemCentre() {
    const QRect panel = panelGeometry();
    if (panel.isEmpty())
        return std::nullopt;
    const QImage shot = screenshot().copy(panel);
    // The tray is aligned right, so a pixel near the left end at half height serves as a sample of
    // the bare panel.
    const QColor background = shot.pixelColor(2, shot.height() / 2);
    QRect box;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // The three channel differences are added up: 20 + 25 + 30 = 75 counts as drawn, while
            // a faint shade of 10 + 10 + 10 = 30 does not.
            const int diff = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                             std::abs(c.blue() - background.blue());
            if (diff > 60)
                box |= QRect(x, y, 1, 1);
        }
    }
    if (box.isEmpty())
        return std::nullopt;
    // The box is relative to the cropped panel. A centre of (990, 16) on a panel at (0, 568)
    // becomes (990, 584) on the screen, which click() can use directly.
    return box.center() + panel.topLeft();
}

void TrayDesktop::click(const QPoint& at, int button) {
    // Move and click go in one xdotool run, so the pointer is in place before the button. Numbers
    // follow X11: 1 is left, 3 is right.
    xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
             QString::number(button)});
}

void TrayDesktop::pressEscape() { xdotool({QStringLiteral("key"), QStringLiteral("Escape")}); }

QImage TrayDesktop::screenshot() {
    QScreen* screen = QGuiApplication::primaryScreen();
    // Window 0 means the whole screen; without a screen the image is null.
    return screen ? screen->grabWindow(0).toImage() : QImage();
}

} // namespace qx::test
