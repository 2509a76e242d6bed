/*
 * Keeps a numbered copy of a QMenu's tree and answers D-Bus calls from that copy. Menu events and
 * incoming calls both lead to sync(), which takes a fresh snapshot, compares it with the last one
 * and emits either a new revision or a list of changed properties. The adaptor is the only object
 * the bus sees: it forwards calls to the exporter and relays the exporter's signals. Calls that
 * read or click run sync() before they look up an id, so the copy and the id tables agree with the
 * menu at that moment.
 */
#include "platform/gui/linux/DBusMenuExporter.h"

#include <QAction>
#include <QDBusAbstractAdaptor>
#include <QDBusMetaType>
#include <QEvent>
#include <QMenu>
#include <QTimer>

namespace qx::platform {

// Fields go out in the order id, properties, inside one structure; the reader below must take them
// in the same order, since D-Bus data carries no field names.
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItem& item) {
    arg.beginStructure();
    arg << item.id << item.properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItem& item) {
    arg.beginStructure();
    arg >> item.id >> item.properties;
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItemKeys& keys) {
    arg.beginStructure();
    arg << keys.id << keys.properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItemKeys& keys) {
    arg.beginStructure();
    arg >> keys.id >> keys.properties;
    arg.endStructure();
    return arg;
}

// D-Bus has no recursive types, so a child cannot be written as a plain nested structure. Each one
// is wrapped in a variant, and writing that variant calls this operator again for the child's own
// children.
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuLayoutItem& item) {
    arg.beginStructure();
    arg << item.id << item.properties;
    // The element type is given up front so that an item without children still writes an empty
    // array with a valid signature.
    arg.beginArray(qMetaTypeId<QDBusVariant>());
    for (const DBusMenuLayoutItem& child : item.children)
        arg << QDBusVariant(QVariant::fromValue(child));
    arg.endArray();
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuLayoutItem& item) {
    arg.beginStructure();
    arg >> item.id >> item.properties;
    // The target may hold children from an earlier use, and the loop below only appends.
    item.children.clear();
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant wrapped;
        arg >> wrapped;
        DBusMenuLayoutItem child;
        // QtDBus leaves a structure inside a variant undecoded, as a QDBusArgument, so the child
        // is read out of it by this same operator, one level deeper.
        qvariant_cast<QDBusArgument>(wrapped.variant()) >> child;
        item.children << child;
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuEvent& event) {
    arg.beginStructure();
    arg << event.id << event.eventId << event.data << event.timestamp;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuEvent& event) {
    arg.beginStructure();
    arg >> event.id >> event.eventId >> event.data >> event.timestamp;
    arg.endStructure();
    return arg;
}

// Works through the text once, looking one character ahead at each "&". For example "Cut &&
// &Paste_all" becomes "Cut & _Paste__all". A single "&" at the very end marks no character and is
// dropped.
QString dbusMenuLabel(const QString& qtText) {
    QString out;
    out.reserve(qtText.size());
    for (qsizetype i = 0; i < qtText.size(); ++i) {
        const QChar c = qtText[i];
        if (c == QLatin1Char('&')) {
            if (i + 1 < qtText.size() && qtText[i + 1] == QLatin1Char('&')) {
                out += QLatin1Char('&');
                // Skips the second "&" of the pair, which would otherwise be read as the start of
                // a mnemonic.
                ++i;
            } else if (i + 1 < qtText.size()) {
                out += QLatin1Char('_'); // the mnemonic marker of the next character
            }
        } else if (c == QLatin1Char('_')) {
            out += QStringLiteral("__");
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

// QtDBus can marshal these types only once they are registered, so the constructor calls this
// before it creates the adaptor or registers the path. The static makes later exporters skip the
// work. The list types are registered separately because they are method or signal arguments in
// their own right.
void registerTypes() {
    static const bool once = [] {
        qDBusRegisterMetaType<DBusMenuItem>();
        qDBusRegisterMetaType<DBusMenuItemList>();
        qDBusRegisterMetaType<DBusMenuItemKeys>();
        qDBusRegisterMetaType<DBusMenuItemKeysList>();
        qDBusRegisterMetaType<DBusMenuLayoutItem>();
        qDBusRegisterMetaType<DBusMenuEvent>();
        qDBusRegisterMetaType<DBusMenuEventList>();
        return true;
    }();
    (void)once;
}

// Describes one action as the properties a panel draws. Icons and shortcuts are not exported, so a
// change to those alone makes sync() find no difference and send nothing.
QVariantMap propertiesOf(QAction* action) {
    QVariantMap p;
    if (action->isSeparator()) {
        p.insert(QStringLiteral("type"), QStringLiteral("separator"));
    } else {
        p.insert(QStringLiteral("label"), dbusMenuLabel(action->text()));
        p.insert(QStringLiteral("enabled"), action->isEnabled());
        // Both toggle keys are absent for an action that is not checkable. If an action stops
        // being checkable, sync() therefore reports them as removed properties rather than as
        // changed ones.
        if (action->isCheckable()) {
            p.insert(QStringLiteral("toggle-type"), QStringLiteral("checkmark"));
            p.insert(QStringLiteral("toggle-state"), action->isChecked() ? 1 : 0);
        }
        if (action->menu())
            p.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    }
    p.insert(QStringLiteral("visible"), action->isVisible());
    return p;
}

// An empty list of names asks for everything. A name the item does not have is left out of the
// result without an error.
QVariantMap filtered(const QVariantMap& all, const QStringList& names) {
    if (names.isEmpty())
        return all;
    QVariantMap out;
    for (const QString& n : names) {
        if (const auto it = all.find(n); it != all.end())
            out.insert(n, it.value());
    }
    return out;
}

// The D-Bus face of the exporter; introspection spelt out because the layout's type is recursive.
class DBusMenuAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_CLASSINFO("D-Bus Introspection",
                "  <interface name=\"com.canonical.dbusmenu\">\n"
                "    <property name=\"Version\" type=\"u\" access=\"read\"/>\n"
                "    <property name=\"TextDirection\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"Status\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"IconThemePath\" type=\"as\" access=\"read\"/>\n"
                "    <method name=\"GetLayout\">\n"
                "      <arg type=\"i\" name=\"parentId\" direction=\"in\"/>\n"
                "      <arg type=\"i\" name=\"recursionDepth\" direction=\"in\"/>\n"
                "      <arg type=\"as\" name=\"propertyNames\" direction=\"in\"/>\n"
                "      <arg type=\"u\" name=\"revision\" direction=\"out\"/>\n"
                "      <arg type=\"(ia{sv}av)\" name=\"layout\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"GetGroupProperties\">\n"
                "      <arg type=\"ai\" name=\"ids\" direction=\"in\"/>\n"
                "      <arg type=\"as\" name=\"propertyNames\" direction=\"in\"/>\n"
                "      <arg type=\"a(ia{sv})\" name=\"properties\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"GetProperty\">\n"
                "      <arg type=\"i\" name=\"id\" direction=\"in\"/>\n"
                "      <arg type=\"s\" name=\"name\" direction=\"in\"/>\n"
                "      <arg type=\"v\" name=\"value\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"Event\">\n"
                "      <arg type=\"i\" name=\"id\" direction=\"in\"/>\n"
                "      <arg type=\"s\" name=\"eventId\" direction=\"in\"/>\n"
                "      <arg type=\"v\" name=\"data\" direction=\"in\"/>\n"
                "      <arg type=\"u\" name=\"timestamp\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"EventGroup\">\n"
                "      <arg type=\"a(isvu)\" name=\"events\" direction=\"in\"/>\n"
                "      <arg type=\"ai\" name=\"idErrors\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"AboutToShow\">\n"
                "      <arg type=\"i\" name=\"id\" direction=\"in\"/>\n"
                "      <arg type=\"b\" name=\"needUpdate\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"AboutToShowGroup\">\n"
                "      <arg type=\"ai\" name=\"ids\" direction=\"in\"/>\n"
                "      <arg type=\"ai\" name=\"updatesNeeded\" direction=\"out\"/>\n"
                "      <arg type=\"ai\" name=\"idErrors\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <signal name=\"ItemsPropertiesUpdated\">\n"
                "      <arg type=\"a(ia{sv})\" name=\"updatedProps\" direction=\"out\"/>\n"
                "      <arg type=\"a(ias)\" name=\"removedProps\" direction=\"out\"/>\n"
                "    </signal>\n"
                "    <signal name=\"LayoutUpdated\">\n"
                "      <arg type=\"u\" name=\"revision\" direction=\"out\"/>\n"
                "      <arg type=\"i\" name=\"parent\" direction=\"out\"/>\n"
                "    </signal>\n"
                "    <signal name=\"ItemActivationRequested\">\n"
                "      <arg type=\"i\" name=\"id\" direction=\"out\"/>\n"
                "      <arg type=\"u\" name=\"timestamp\" direction=\"out\"/>\n"
                "    </signal>\n"
                "  </interface>\n")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)
public:
    // The exporter is both the parent and the target, so it deletes this adaptor and the pointer
    // stays valid for the adaptor's whole life. The signals are chained because only the adaptor's
    // signals reach the bus: the exporter is registered with ExportAdaptors alone.
    explicit DBusMenuAdaptor(DBusMenuExporter* exporter) : QDBusAbstractAdaptor(exporter), exporter_(exporter) {
        connect(exporter, &DBusMenuExporter::layoutUpdated, this, &DBusMenuAdaptor::LayoutUpdated);
        connect(exporter, &DBusMenuExporter::itemsPropertiesUpdated, this, &DBusMenuAdaptor::ItemsPropertiesUpdated);
    }

    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

public slots:
    // Types spelt out in full: QtDBus finds a slot's D-Bus signature by these names.
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   qx::platform::DBusMenuLayoutItem& layout) {
        return exporter_->getLayout(parentId, recursionDepth, propertyNames, layout);
    }
    QList<qx::platform::DBusMenuItem> GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames) {
        return exporter_->getGroupProperties(ids, propertyNames);
    }
    QDBusVariant GetProperty(int id, const QString& name) { return exporter_->getProperty(id, name); }
    // The event's data and timestamp are not used, and the result is dropped: a single Event has
    // no out argument to carry it, unlike EventGroup.
    void Event(int id, const QString& eventId, const QDBusVariant&, uint) { exporter_->handleEvent(id, eventId); }
    QList<int> EventGroup(const QList<qx::platform::DBusMenuEvent>& events) { return exporter_->eventGroup(events); }
    bool AboutToShow(int id) { return exporter_->aboutToShow(id); }
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
        return exporter_->aboutToShowGroup(ids, idErrors);
    }

signals:
    // The names of these signals are the D-Bus member names, so they must match the introspection
    // text above letter for letter.
    void ItemsPropertiesUpdated(const QList<qx::platform::DBusMenuItem>& updatedProps,
                                const QList<qx::platform::DBusMenuItemKeys>& removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    DBusMenuExporter* exporter_;
};

} // namespace

// The order matters: types first, then the adaptor and the first snapshot, and the registration
// last, so that the first call from the bus finds an object that is ready to answer.
DBusMenuExporter::DBusMenuExporter(QMenu* menu, const QDBusConnection& connection, const QString& path, QObject* parent)
    : QObject(parent), menu_(menu), connection_(connection), path_(path) {
    registerTypes();
    syncTimer_ = new QTimer(this);
    syncTimer_->setSingleShot(true);
    // An interval of zero fires once the event loop is reached again, after the code that is
    // changing the menu has returned.
    syncTimer_->setInterval(0);
    connect(syncTimer_, &QTimer::timeout, this, &DBusMenuExporter::sync);
    new DBusMenuAdaptor(this);
    // The first snapshot without signals: nobody has read a layout yet.
    QHash<int, Node> nodes;
    QList<QMenu*> menus;
    if (menu_)
        snapshot(menu_, 0, nodes, menus);
    nodes_ = nodes;
    for (QMenu* m : menus) {
        m->installEventFilter(this);
        watched_ << m;
    }
    // Stays false when there is no bus or the path is already taken; the exporter still works for
    // calls made within the process.
    registered_ = connection_.isConnected() && connection_.registerObject(path_, this, QDBusConnection::ExportAdaptors);
}

// The path is released only if this object took it. After a failed registration it may belong to
// another object, which unregistering would remove from the bus.
DBusMenuExporter::~DBusMenuExporter() {
    if (registered_)
        connection_.unregisterObject(path_);
    for (const QPointer<QMenu>& m : watched_) {
        if (m)
            m->removeEventFilter(this);
    }
}

// Returns the action's id, handing out a new one on first sight. Ids count up from 1 and are not
// reused, which leaves 0 for the root menu. Say an action with id 3 is deleted and a new one gets
// its address: the guarded pointer under 3 is null by then, so the old entries go and the new
// action gets the next free id.
int DBusMenuExporter::idOf(QAction* action) {
    // An address is only a key while its action lives: one freed and reused by a new action must
    // not inherit the old id (a click aimed at the old item would reach the new one).
    if (const auto it = ids_.find(action); it != ids_.end()) {
        if (actions_.value(it.value()) == action)
            return it.value();
        actions_.remove(it.value());
        ids_.erase(it);
    }
    const int id = nextId_++;
    ids_.insert(action, id);
    actions_.insert(id, action);
    return id;
}

QAction* DBusMenuExporter::actionOf(int id) const { return actions_.value(id).data(); }

// Fills the map with one node per action, depth first, and lists each menu it visits so that the
// caller can watch it. It assigns ids on the way but sends no signals.
void DBusMenuExporter::snapshot(QMenu* menu, int id, QHash<int, Node>& into, QList<QMenu*>& menus) {
    menus << menu;
    Node& node = into[id];
    node.id = id;
    if (id == 0)
        node.properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    QList<int> children;
    for (QAction* a : menu->actions()) {
        const int child = idOf(a);
        children << child;
        Node& c = into[child];
        c.id = child;
        c.properties = propertiesOf(a);
        if (QMenu* sub = a->menu())
            snapshot(sub, child, into, menus);
    }
    // Looked up again instead of using the reference from above: the insertions in the loop may
    // have rehashed the map and left that reference dangling.
    into[id].children = children;
}

// If the menu has been deleted the snapshot stays empty, so one layout update goes out, the ids
// are forgotten and later runs find nothing to report.
void DBusMenuExporter::sync() {
    // This run covers whatever the timer was waiting for, so a pending one is cancelled.
    syncTimer_->stop();
    QHash<int, Node> now;
    QList<QMenu*> menus;
    if (menu_)
        snapshot(menu_, 0, now, menus);

    // Forget the ids of actions that left the menu.
    for (auto it = actions_.begin(); it != actions_.end();) {
        if (!now.contains(it.key())) {
            // Searched by id, not by action, because the guarded pointer may already be null and
            // the address is then known only to this table.
            ids_.remove(ids_.key(it.key()));
            it = actions_.erase(it);
        } else {
            ++it;
        }
    }
    // Watch every submenu that is part of the menu now.
    watched_.removeAll(nullptr);
    for (QMenu* m : menus) {
        if (!watched_.contains(m)) {
            m->installEventFilter(this);
            watched_ << m;
        }
    }

    // The loop below visits only the items that exist now, so an item that vanished shows up
    // through the count or through its parent's list of children.
    bool shapeChanged = now.size() != nodes_.size();
    DBusMenuItemList updated;
    DBusMenuItemKeysList removed;
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        const auto before = nodes_.constFind(it.key());
        // Comparing the lists of children also catches a pure change of order, where the count
        // stays the same.
        if (before == nodes_.cend() || before->children != it->children) {
            shapeChanged = true;
            // Property differences need no collecting once the shape has changed, since the new
            // revision makes the panel read the layout again.
            continue;
        }
        DBusMenuItem changed{it.key(), {}};
        DBusMenuItemKeys gone{it.key(), {}};
        for (auto p = it->properties.cbegin(); p != it->properties.cend(); ++p) {
            // A property the item did not have before reads as an invalid value here, so it counts
            // as changed and is sent. Ticking item 4, for instance, sends only toggle-state 1 for
            // id 4 and leaves the revision alone.
            if (before->properties.value(p.key()) != p.value())
                changed.properties.insert(p.key(), p.value());
        }
        for (auto p = before->properties.cbegin(); p != before->properties.cend(); ++p) {
            if (!it->properties.contains(p.key()))
                gone.properties << p.key();
        }
        if (!changed.properties.isEmpty())
            updated << changed;
        if (!gone.properties.isEmpty())
            removed << gone;
    }
    // Stored before the signals go out, so a slot that calls back into the exporter sees the new
    // state and a nested sync() finds no difference.
    nodes_ = now;
    if (shapeChanged) {
        ++revision_;
        emit layoutUpdated(revision_, 0);
    } else if (!updated.isEmpty() || !removed.isEmpty()) {
        emit itemsPropertiesUpdated(updated, removed);
    }
}

// Many changes in a row share one run: clearing and refilling a menu of ten items raises at least
// twenty events but leads to one comparison.
void DBusMenuExporter::scheduleSync() {
    if (!syncTimer_->isActive())
        syncTimer_->start();
}

// Only notes that something changed. Taking the snapshot here would read a menu that is still
// being filled and could publish a half-empty layout. The event itself is passed on untouched.
bool DBusMenuExporter::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ActionAdded:
    case QEvent::ActionRemoved:
    case QEvent::ActionChanged:
        scheduleSync();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

// A depth of 0 gives the item alone, 1 adds its direct children, and a negative depth means no
// limit and is passed down as -1. An unknown id gives an item without properties or children.
DBusMenuLayoutItem DBusMenuExporter::build(int id, int depth, const QStringList& names) const {
    DBusMenuLayoutItem item;
    const Node node = nodes_.value(id);
    item.id = id;
    item.properties = filtered(node.properties, names);
    if (depth != 0) {
        for (int child : node.children)
            item.children << build(child, depth < 0 ? -1 : depth - 1, names);
    }
    return item;
}

DBusMenuLayoutItem DBusMenuExporter::layout(int parentId, int depth, const QStringList& names) {
    sync();
    return build(nodes_.contains(parentId) ? parentId : 0, depth, names);
}

// The revision is read after layout() has synced, so it belongs to the tree in the out argument.
uint DBusMenuExporter::getLayout(int parentId, int depth, const QStringList& names, DBusMenuLayoutItem& out) {
    out = layout(parentId, depth, names);
    // A submenu that a refill removed: its old id must not bring the whole menu in its place.
    if (out.id != parentId && calledFromDBus())
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No menu item has the id %1").arg(parentId));
    return revision_;
}

// An empty id list asks for all items, the root included, in no particular order. Ids the menu
// does not hold are left out of the answer.
DBusMenuItemList DBusMenuExporter::getGroupProperties(const QList<int>& ids, const QStringList& names) {
    sync();
    DBusMenuItemList out;
    const QList<int> wanted = ids.isEmpty() ? nodes_.keys() : ids;
    for (int id : wanted) {
        if (const auto it = nodes_.constFind(id); it != nodes_.cend())
            out << DBusMenuItem{id, filtered(it->properties, names)};
    }
    return out;
}

QDBusVariant DBusMenuExporter::getProperty(int id, const QString& name) {
    sync();
    // An unknown id and an unknown property both end up as an invalid value here; the error text
    // below tells them apart.
    const QVariant value = nodes_.value(id).properties.value(name);
    // An empty value cannot be sent: without an error the caller would get no answer at all.
    if (!value.isValid() && calledFromDBus())
        sendErrorReply(QDBusError::InvalidArgs,
                       nodes_.contains(id) ? QStringLiteral("The menu item %1 has no property %2").arg(id).arg(name)
                                           : QStringLiteral("No menu item has the id %1").arg(id));
    return QDBusVariant(value);
}

// Returns whether the id names a living action, not whether anything was triggered. Events other
// than "clicked", and clicks on disabled items, separators or submenus, are accepted without
// effect.
bool DBusMenuExporter::handleEvent(int id, const QString& eventId) {
    sync();
    QAction* action = actionOf(id);
    if (!action)
        return false;
    if (eventId == QLatin1String("clicked") && action->isEnabled() && !action->isSeparator() && !action->menu()) {
        // After the reply: a command may open a modal alert, which must not hold the panel's call.
        QPointer<QAction> target(action);
        // With this object as context, the call is dropped if the exporter is destroyed first. The
        // action may also be deleted or disabled before the timer fires, hence the second check.
        QTimer::singleShot(0, this, [target] {
            if (target && target->isEnabled())
                target->trigger();
        });
    }
    return true;
}

// Clicks are only queued by handleEvent(), so no command runs before the whole group has been gone
// through.
QList<int> DBusMenuExporter::eventGroup(const DBusMenuEventList& events) {
    QList<int> errors;
    for (const DBusMenuEvent& e : events) {
        if (!handleEvent(e.id, e.eventId))
            errors << e.id;
    }
    return errors;
}

// The id is ignored because the owner refreshes the whole menu. The signal comes before sync(), so
// what a directly connected owner fills in is part of the comparison. If the revision goes from 4
// to 5 the panel is told to read the layout again; changed titles or check marks alone go out as a
// signal and return false.
bool DBusMenuExporter::aboutToShow(int) {
    const uint before = revision_;
    emit aboutToShowRequested();
    sync();
    return revision_ != before;
}

// One refresh serves the whole group. The revision covers the menu as a whole, so when it moved,
// each id that still exists is reported as needing an update.
QList<int> DBusMenuExporter::aboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
    const uint before = revision_;
    emit aboutToShowRequested();
    sync();
    QList<int> updates;
    for (int id : ids) {
        if (!nodes_.contains(id))
            idErrors << id;
        else if (revision_ != before)
            updates << id;
    }
    return updates;
}

} // namespace qx::platform

#include "DBusMenuExporter.moc"
