#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

class QAction;
class QMenu;
class QTimer;

namespace qx::platform {

// One item of an exported menu as the com.canonical.dbusmenu interface carries it: (ia{sv}).
struct DBusMenuItem {
    int id = 0;
    QVariantMap properties;
};
using DBusMenuItemList = QList<DBusMenuItem>;

// Property names removed from one item: (ias).
struct DBusMenuItemKeys {
    int id = 0;
    QStringList properties;
};
using DBusMenuItemKeysList = QList<DBusMenuItemKeys>;

// A node of the layout tree: (ia{sv}av), its children wrapped in variants.
struct DBusMenuLayoutItem {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayoutItem> children;
};

// One event of EventGroup: (isvu).
struct DBusMenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using DBusMenuEventList = QList<DBusMenuEvent>;

QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItem& item);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItem& item);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItemKeys& keys);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItemKeys& keys);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuLayoutItem& item);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuLayoutItem& item);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuEvent& event);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuEvent& event);

// A menu item's title as dbusmenu writes it: Qt's mnemonic "&x" becomes "_x", "&&" a plain "&",
// and a plain "_" is doubled so it is no mnemonic.
QString dbusMenuLabel(const QString& qtText);

// Publishes a QMenu on a D-Bus connection as com.canonical.dbusmenu, the form in which desktop
// panels (KDE Plasma, LXQt, Xfce, GNOME's AppIndicator extension) draw a status item's menu.
//
// The exported layout always mirrors the menu as it stands: the owner keeps the menu filled, and
// every change to it (items added, removed or changed) is sent to the panel, as new properties
// when only titles, states or check marks changed and as a new layout revision when items came
// or went. An item keeps its id for as long as its QAction lives, so a panel that read the
// layout earlier can still click it after the menu was refreshed in place.
class DBusMenuExporter : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    // Registers the menu at `path` on `connection`; isRegistered() tells whether that worked.
    DBusMenuExporter(QMenu* menu, const QDBusConnection& connection, const QString& path,
                     QObject* parent = nullptr);
    ~DBusMenuExporter() override;

    bool isRegistered() const { return registered_; }
    uint revision() const { return revision_; }

    // The menu as exported now (brought up to date first).
    DBusMenuLayoutItem layout(int parentId = 0, int depth = -1, const QStringList& names = {});

    // Brings the export up to date with the menu and tells the panel what changed. Changes are
    // also picked up on their own, once the event loop runs.
    void sync();

    // The D-Bus calls, as the adaptor forwards them. A call that names an item the menu does not
    // hold now (or a property its item does not have) is answered with an InvalidArgs error.
    uint getLayout(int parentId, int depth, const QStringList& names, DBusMenuLayoutItem& out);
    DBusMenuItemList getGroupProperties(const QList<int>& ids, const QStringList& names);
    QDBusVariant getProperty(int id, const QString& name);
    bool handleEvent(int id, const QString& eventId);
    QList<int> eventGroup(const DBusMenuEventList& events);
    bool aboutToShow(int id);
    QList<int> aboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

signals:
    // A panel is about to open the menu (or one of its submenus): the owner refreshes it now.
    void aboutToShowRequested();

    // The interface's signals, relayed by the adaptor.
    void layoutUpdated(uint revision, int parent);
    void itemsPropertiesUpdated(const QList<qx::platform::DBusMenuItem>& updated,
                                const QList<qx::platform::DBusMenuItemKeys>& removed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Node {
        int id = 0;
        QVariantMap properties;
        QList<int> children;
    };

    int idOf(QAction* action);
    QAction* actionOf(int id) const;
    void snapshot(QMenu* menu, int id, QHash<int, Node>& into, QList<QMenu*>& menus);
    DBusMenuLayoutItem build(int id, int depth, const QStringList& names) const;
    void scheduleSync();

    QPointer<QMenu> menu_;
    QDBusConnection connection_;
    QString path_;
    bool registered_ = false;
    uint revision_ = 1;
    int nextId_ = 1;
    QHash<QAction*, int> ids_;
    QHash<int, QPointer<QAction>> actions_;
    QHash<int, Node> nodes_;
    QList<QPointer<QMenu>> watched_;
    QTimer* syncTimer_ = nullptr;
};

} // namespace qx::platform

Q_DECLARE_METATYPE(qx::platform::DBusMenuItem)
Q_DECLARE_METATYPE(qx::platform::DBusMenuItemKeys)
Q_DECLARE_METATYPE(qx::platform::DBusMenuLayoutItem)
Q_DECLARE_METATYPE(qx::platform::DBusMenuEvent)
