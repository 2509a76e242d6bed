#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>

class QDBusServiceWatcher;
class QMenu;

namespace qx::platform {

class DBusMenuExporter;

// One picture of an item's icon: (iiay), ARGB32 in network byte order.
struct StatusNotifierPixmap {
    int width = 0;
    int height = 0;
    QByteArray bytes;
    static StatusNotifierPixmap fromImage(const QImage& image);
    QImage toImage() const;
};
using StatusNotifierPixmaps = QList<StatusNotifierPixmap>;

// The item's tool tip: (sa(iiay)ss), icon name, icon pictures, title, text.
struct StatusNotifierToolTip {
    QString iconName;
    StatusNotifierPixmaps pixmaps;
    QString title;
    QString text;
};

QDBusArgument& operator<<(QDBusArgument& arg, const StatusNotifierPixmap& pixmap);
const QDBusArgument& operator>>(const QDBusArgument& arg, StatusNotifierPixmap& pixmap);
QDBusArgument& operator<<(QDBusArgument& arg, const StatusNotifierToolTip& tip);
const QDBusArgument& operator>>(const QDBusArgument& arg, StatusNotifierToolTip& tip);

// The status item as D-Bus trays know it (org.kde.StatusNotifierItem, with its menu exported as
// com.canonical.dbusmenu at /MenuBar): what KDE Plasma, LXQt, Xfce and GNOME with the
// AppIndicator extension show in their panels.
//
// It registers with the tray's watcher (org.kde.StatusNotifierWatcher) as soon as one is on the
// session bus, also one that starts later (a panel that comes up after us at login), and again
// whenever a watcher restarts. It counts as shown once a watcher has accepted it and a tray
// (a "host") draws the watcher's items.
//
// The item says it is a menu (ItemIsMenu), so a panel opens the exported menu for either button.
// A panel that asks the application instead (Activate or ContextMenu with a position) gets
// `activated`, and the owner shows the same menu next to that position.
class StatusNotifierItem : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kWatcherService = "org.kde.StatusNotifierWatcher";
    static constexpr const char* kItemPath = "/StatusNotifierItem";
    static constexpr const char* kMenuPath = "/MenuBar";

    // Starts looking for a watcher on `connection` (normally the session bus).
    StatusNotifierItem(QMenu* menu, const QDBusConnection& connection, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    // True while a watcher has accepted the item and a tray draws it.
    bool isShown() const { return shown_; }
    // True while a watcher is on the bus (the item is registered with it or about to be).
    bool watcherPresent() const;
    // The bus name the item is published under.
    QString serviceName() const { return service_; }

    // The icon: a name looked up in `themePath` (a folder of icon themes) and, for trays that
    // draw only pictures, the pictures themselves.
    void setIcon(const QString& name, const QString& themePath, const QList<QImage>& pixmaps);
    void setToolTip(const QString& title);

    // What the adaptor reads.
    QString iconName() const { return iconName_; }
    QString iconThemePath() const { return themePath_; }
    StatusNotifierPixmaps iconPixmaps() const { return pixmaps_; }
    QString toolTipTitle() const { return toolTip_; }
    DBusMenuExporter* menuExporter() const { return exporter_; }

    // From the adaptor: the panel asks the application to act at a screen position.
    void requestActivation(const QPoint& at) { emit activated(at); }

signals:
    void shownChanged(bool shown);
    void activated(const QPoint& at);
    void menuAboutToShow();

    // Relayed by the adaptor as the interface's signals.
    void newIcon();
    void newToolTip();

private:
    void registerWithWatcher();
    void askForHost();
    void setShown(bool shown);

    QDBusConnection connection_;
    QString service_;
    bool published_ = false;
    bool accepted_ = false; // the watcher took the registration
    bool shown_ = false;
    QString iconName_;
    QString themePath_;
    StatusNotifierPixmaps pixmaps_;
    QString toolTip_;
    DBusMenuExporter* exporter_ = nullptr;
    QDBusServiceWatcher* watcher_ = nullptr;
};

} // namespace qx::platform

Q_DECLARE_METATYPE(qx::platform::StatusNotifierPixmap)
Q_DECLARE_METATYPE(qx::platform::StatusNotifierToolTip)
