#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QImage>
#include <QList>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace qx::test {

// A desktop with a D-Bus tray, private to one test process, as a user of LXQt has it: a session
// bus of its own (dbus-daemon), a window manager (openbox, which keeps windows off the panel)
// and an LXQt panel whose tray is a StatusNotifierItem host, all on the test's own X display
// (OWN_DISPLAY). The bus address goes into this process's environment, so the application under
// test, in this process or started from it, uses this bus. Everything is stopped on destruction.
class TrayDesktop {
public:
    TrayDesktop();
    ~TrayDesktop();
    TrayDesktop(const TrayDesktop&) = delete;
    TrayDesktop& operator=(const TrayDesktop&) = delete;

    // Empty when the bus and the window manager are up.
    QString error() const { return error_; }
    QString busAddress() const { return address_; }

    // Starts the panel and waits until its tray is on the bus; false (see error()) otherwise.
    bool startPanel();
    void stopPanel();
    qint64 panelPid() const;

    // A connection of the test's own to the bus, for calls a tray would make.
    QDBusConnection client() const;
    // Sends a call and runs the event loop until the answer (the application may answer from
    // this very process).
    QDBusMessage call(const QString& service, const QString& path, const QString& interface, const QString& method,
                      const QList<QVariant>& args = {});
    // A property read through org.freedesktop.DBus.Properties.Get.
    QVariant property(const QString& service, const QString& path, const QString& interface, const QString& name);

    // The items the panel's watcher holds ("<bus name>/<path>" or a bare bus name).
    QStringList registeredItems();
    // The process that owns a bus name.
    qint64 ownerPid(const QString& busName);

    // The panel's own window.
    QRect panelGeometry();
    // Visible top-level windows: of a process, or of the panel (its menus among them).
    QList<QRect> visibleWindowsOf(qint64 pid);
    // The centre of the rightmost thing drawn on the panel that stands out from its background
    // (the tray item, which is the panel's only plugin here); none while the panel is bare.
    std::optional<QPoint> itemCentre();

    // Input as a user gives it (xdotool on this display).
    void click(const QPoint& at, int button);
    void pressEscape();

    // The whole screen.
    static QImage screenshot();

private:
    bool startProcess(QProcess& p, const QString& program, const QStringList& args, const QProcessEnvironment& env);
    static void stop(QProcess& p);

    QString error_;
    QString address_;
    QString panelConfig_;
    QProcess bus_;
    QProcess wm_;
    QProcess panel_;
};

// Runs `xdotool` with arguments on this display; its standard output.
QByteArray xdotool(const QStringList& args);

} // namespace qx::test
