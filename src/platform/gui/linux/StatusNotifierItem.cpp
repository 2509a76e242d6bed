/*
 * Publishes one tray item on D-Bus and follows whether a tray really draws it. The constructor
 * claims a bus name, exports the menu and the item object, and registers with the watcher last, so
 * a tray that reads the item back finds it complete. Registration and the question about hosts are
 * asynchronous: the first answer sets accepted_, the second leads through setShown() to
 * shownChanged. Icon and tool tip take the other direction: a setter stores the value and emits a
 * signal, the adaptor relays it to the bus, and the panel then reads the new value through the
 * adaptor's properties.
 */
#include "platform/gui/linux/StatusNotifierItem.h"

#include "platform/gui/linux/DBusMenuExporter.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QtEndian>

#include <functional>

namespace qx::platform {

namespace {

const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
// Same text as kWatcherService, but used as the interface name and not as the bus name.
const QString kWatcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");

// Qt can marshal these structs only once they are registered, so this has to run before the item
// is exported. The static makes further items skip the work.
void registerTypes() {
    static const bool once = [] {
        qDBusRegisterMetaType<StatusNotifierPixmap>();
        qDBusRegisterMetaType<StatusNotifierPixmaps>();
        qDBusRegisterMetaType<StatusNotifierToolTip>();
        return true;
    }();
    (void)once;
}

// The D-Bus face of the item.
class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_CLASSINFO("D-Bus Introspection",
                "  <interface name=\"org.kde.StatusNotifierItem\">\n"
                "    <property name=\"Category\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"Id\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"Title\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"Status\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"WindowId\" type=\"i\" access=\"read\"/>\n"
                "    <property name=\"IconThemePath\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"Menu\" type=\"o\" access=\"read\"/>\n"
                "    <property name=\"ItemIsMenu\" type=\"b\" access=\"read\"/>\n"
                "    <property name=\"IconName\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"IconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
                "    <property name=\"OverlayIconName\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"OverlayIconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
                "    <property name=\"AttentionIconName\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"AttentionIconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
                "    <property name=\"AttentionMovieName\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"ToolTip\" type=\"(sa(iiay)ss)\" access=\"read\"/>\n"
                "    <method name=\"ContextMenu\">\n"
                "      <arg name=\"x\" type=\"i\" direction=\"in\"/>\n"
                "      <arg name=\"y\" type=\"i\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"Activate\">\n"
                "      <arg name=\"x\" type=\"i\" direction=\"in\"/>\n"
                "      <arg name=\"y\" type=\"i\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"SecondaryActivate\">\n"
                "      <arg name=\"x\" type=\"i\" direction=\"in\"/>\n"
                "      <arg name=\"y\" type=\"i\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"Scroll\">\n"
                "      <arg name=\"delta\" type=\"i\" direction=\"in\"/>\n"
                "      <arg name=\"orientation\" type=\"s\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <signal name=\"NewTitle\"/>\n"
                "    <signal name=\"NewIcon\"/>\n"
                "    <signal name=\"NewAttentionIcon\"/>\n"
                "    <signal name=\"NewOverlayIcon\"/>\n"
                "    <signal name=\"NewMenu\"/>\n"
                "    <signal name=\"NewToolTip\"/>\n"
                "    <signal name=\"NewStatus\">\n"
                "      <arg name=\"status\" type=\"s\"/>\n"
                "    </signal>\n"
                "  </interface>\n")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ iconThemePath)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(QList<qx::platform::StatusNotifierPixmap> IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ emptyName)
    Q_PROPERTY(QList<qx::platform::StatusNotifierPixmap> OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ emptyName)
    Q_PROPERTY(QList<qx::platform::StatusNotifierPixmap> AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ emptyName)
    Q_PROPERTY(qx::platform::StatusNotifierToolTip ToolTip READ toolTip)
public:
    // The item is both parent and data source: it deletes the adaptor with its other children, so
    // item_ stays valid for the adaptor's use. Connecting signal to signal is enough, since Qt
    // sends an exported adaptor's signals out on the bus.
    explicit StatusNotifierItemAdaptor(StatusNotifierItem* item) : QDBusAbstractAdaptor(item), item_(item) {
        connect(item, &StatusNotifierItem::newIcon, this, &StatusNotifierItemAdaptor::NewIcon);
        connect(item, &StatusNotifierItem::newToolTip, this, &StatusNotifierItemAdaptor::NewToolTip);
    }

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QCoreApplication::applicationName(); }
    QString title() const { return QCoreApplication::applicationName(); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString iconThemePath() const { return item_->iconThemePath(); }
    // Has to name the path the exporter was given in the item's constructor; both take it from
    // kMenuPath.
    QDBusObjectPath menu() const { return QDBusObjectPath(QString::fromLatin1(StatusNotifierItem::kMenuPath)); }
    bool itemIsMenu() const { return true; }
    QString iconName() const { return item_->iconName(); }
    StatusNotifierPixmaps iconPixmap() const { return item_->iconPixmaps(); }
    // Answers the overlay and attention names, as noPixmaps() does for their pictures: the
    // properties are declared in the interface, so they are readable but empty.
    QString emptyName() const { return {}; }
    StatusNotifierPixmaps noPixmaps() const { return {}; }
    // Fills the struct in its field order: no icon name, no pictures, the title, no text.
    StatusNotifierToolTip toolTip() const { return {{}, {}, item_->toolTipTitle(), {}}; }

public slots:
    // Ends in the same `activated` signal as Activate, so the owner cannot tell which of the two
    // the panel called.
    void ContextMenu(int x, int y) { item_->requestActivation(QPoint(x, y)); }
    void Activate(int x, int y) { item_->requestActivation(QPoint(x, y)); }
    // Accepted and ignored, like Scroll: the panel gets a normal reply and not an unknown-method
    // error.
    void SecondaryActivate(int, int) {}
    void Scroll(int, const QString&) {}

signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewMenu();
    void NewToolTip();
    // The status is a constant here, as are the overlay and attention values, so their change
    // signals have nothing to announce.
    void NewStatus(const QString& status);

private:
    StatusNotifierItem* item_;
};

// Receives the watcher's signals about trays coming and going.
class HostListener : public QObject {
    Q_OBJECT
public:
    // QDBusConnection::connect wants a receiver with a named slot and takes no lambda; this object
    // wraps the callback in one.
    HostListener(std::function<void()> changed, QObject* parent) : QObject(parent), changed_(std::move(changed)) {}
public slots:
    void hostsChanged() { changed_(); }

private:
    std::function<void()> changed_;
};

} // namespace

// Packs the picture without gaps between rows, four bytes a pixel: 22 by 22 gives 1936 bytes. A
// null image gives zero sizes and no bytes.
StatusNotifierPixmap StatusNotifierPixmap::fromImage(const QImage& image) {
    // Brings every source format to one 32-bit value per pixel, 0xAARRGGBB with colours not
    // premultiplied by alpha, which the loop below relies on.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    StatusNotifierPixmap p;
    p.width = argb.width();
    p.height = argb.height();
    p.bytes.resize(qsizetype(p.width) * p.height * 4);
    auto* out = reinterpret_cast<quint32*>(p.bytes.data());
    for (int y = 0; y < argb.height(); ++y) {
        const auto* row = reinterpret_cast<const quint32*>(argb.constScanLine(y));
        // Big-endian puts alpha first in memory on any machine: 0x80FF0000 is stored as the bytes
        // 80 FF 00 00.
        for (int x = 0; x < argb.width(); ++x)
            *out++ = qToBigEndian(row[x]);
    }
    return p;
}

QImage StatusNotifierPixmap::toImage() const {
    // The loop below reads width * height pixels unchecked, so sizes that do not match the byte
    // count give a null image. The cast widens the product before it can overflow an int.
    if (width <= 0 || height <= 0 || bytes.size() != qsizetype(width) * height * 4)
        return {};
    QImage image(width, height, QImage::Format_ARGB32);
    const auto* in = reinterpret_cast<const quint32*>(bytes.constData());
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = qFromBigEndian(*in++);
    }
    return image;
}

// Qt derives the D-Bus signature by running this operator, so the order of the fields is the wire
// format (iiay) that the introspection text declares. The reading operator must keep the same
// order.
QDBusArgument& operator<<(QDBusArgument& arg, const StatusNotifierPixmap& pixmap) {
    arg.beginStructure();
    arg << pixmap.width << pixmap.height << pixmap.bytes;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, StatusNotifierPixmap& pixmap) {
    arg.beginStructure();
    arg >> pixmap.width >> pixmap.height >> pixmap.bytes;
    arg.endStructure();
    return arg;
}

// Gives (sa(iiay)ss); the list of pictures goes through the pixmap operator above, so that type
// has to be registered as well.
QDBusArgument& operator<<(QDBusArgument& arg, const StatusNotifierToolTip& tip) {
    arg.beginStructure();
    arg << tip.iconName << tip.pixmaps << tip.title << tip.text;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, StatusNotifierToolTip& tip) {
    arg.beginStructure();
    arg >> tip.iconName >> tip.pixmaps >> tip.title >> tip.text;
    arg.endStructure();
    return arg;
}

StatusNotifierItem::StatusNotifierItem(QMenu* menu, const QDBusConnection& connection, QObject* parent)
    : QObject(parent), connection_(connection) {
    registerTypes();
    // Without a bus the item stays an inert object: nothing is exported, no watcher is followed
    // and isShown() remains false.
    if (!connection_.isConnected())
        return;
    // A well-known name per item, as trays expect; the connection's own name if that is taken.
    static int instances = 0;
    // The counter only goes up, so with process id 4242 the first item ends in -4242-1 and the
    // next in -4242-2, even if the first is already gone.
    service_ = QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(QCoreApplication::applicationPid()).arg(++instances);
    if (!connection_.registerService(service_))
        service_ = connection_.baseService();

    exporter_ = new DBusMenuExporter(menu, connection_, QString::fromLatin1(kMenuPath), this);
    connect(exporter_, &DBusMenuExporter::aboutToShowRequested, this, &StatusNotifierItem::menuAboutToShow);
    // Needs to exist before registerObject, which exports the adaptors it finds on the object. The
    // item owns it as its parent, so no pointer is kept.
    new StatusNotifierItemAdaptor(this);
    published_ = connection_.registerObject(QString::fromLatin1(kItemPath), this, QDBusConnection::ExportAdaptors);
    // With no object at the path there is nothing to offer, so no watcher is followed and the item
    // is never shown. watcherPresent() looks only at the bus and can still be true.
    if (!published_)
        return;

    // A watcher that starts later (the panel at login), restarts, or takes the name over straight
    // from another one (a tray queued for it) gets the item at once: the new owner knows nothing
    // of what the old one held.
    watcher_ = new QDBusServiceWatcher(QString::fromLatin1(kWatcherService), connection_,
                                       QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                // Cleared first, so that a host answer still under way from the old watcher cannot
                // count the item as shown.
                accepted_ = false;
                // An empty owner means the name has left the bus. On a direct takeover shown_
                // keeps its value until the new watcher answers, which spares the owner a needless
                // change of presentation.
                if (newOwner.isEmpty())
                    setShown(false);
                else
                    registerWithWatcher();
            });
    // The signals only prompt a new question: when one host leaves, another may still be drawing
    // the items.
    auto* hosts = new HostListener([this] { askForHost(); }, this);
    for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
        connection_.connect(QString::fromLatin1(kWatcherService), kWatcherPath, kWatcherInterface,
                            QString::fromLatin1(signal), hosts, SLOT(hostsChanged()));
    // The service watcher reports changes only, so a watcher already running is registered with
    // here. The answer arrives through the event loop, which leaves the creator time to connect to
    // shownChanged.
    if (watcherPresent())
        registerWithWatcher();
}

StatusNotifierItem::~StatusNotifierItem() {
    if (published_)
        connection_.unregisterObject(QString::fromLatin1(kItemPath));
    // The connection's own unique name, used when the claim failed, cannot be given back; only a
    // claimed name is released.
    if (connection_.isConnected() && service_ != connection_.baseService())
        connection_.unregisterService(service_);
}

// Asks the bus and waits for the reply; a failed call yields false.
bool StatusNotifierItem::watcherPresent() const {
    return connection_.isConnected() && connection_.interface() &&
           connection_.interface()->isServiceRegistered(QString::fromLatin1(kWatcherService)).value();
}

void StatusNotifierItem::registerWithWatcher() {
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kWatcherService), kWatcherPath,
                                                       kWatcherInterface, QStringLiteral("RegisterStatusNotifierItem"));
    // Only the bus name is sent, so the object has to sit at kItemPath, where trays look by
    // convention.
    call << service_;
    // The pending call is a child of the item, so a reply arriving after the item's destruction
    // calls nothing.
    auto* pending = new QDBusPendingCallWatcher(connection_.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        // A refusal, a timeout or a watcher that vanished all arrive as errors. Success alone does
        // not make the item shown; the host question decides that.
        accepted_ = !w->isError();
        if (accepted_)
            askForHost();
        else
            setShown(false);
    });
}

// Runs after an acceptance and on each host signal. A host signal that comes before the acceptance
// can be dropped, because the acceptance asks by itself.
void StatusNotifierItem::askForHost() {
    // A watcher without a tray (a host) accepts items that nobody draws.
    if (!accepted_)
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kWatcherService), kWatcherPath,
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << kWatcherInterface << QStringLiteral("IsStatusNotifierHostRegistered");
    auto* pending = new QDBusPendingCallWatcher(connection_.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        // Get wraps the value in a variant, hence the unwrapping below. A reply of another type
        // also counts as an error. accepted_ is tested again because the watcher may have changed
        // while the question was under way.
        const QDBusPendingReply<QDBusVariant> reply = *w;
        // A watcher that does not say is taken at its word that it draws what it accepts.
        setShown(accepted_ && (reply.isError() || reply.value().variant().toBool()));
    });
}

// Several questions can be under way at once; equal answers lead to one signal.
void StatusNotifierItem::setShown(bool shown) {
    if (shown == shown_)
        return;
    // Stored before the signal, because the owner's slot calls isShown() to choose the
    // presentation.
    shown_ = shown;
    emit shownChanged(shown);
}

// Replaces name, folder and pictures before the one signal, since a panel reads them back in
// answer to it. With an empty name the pictures are what remains to draw.
void StatusNotifierItem::setIcon(const QString& name, const QString& themePath, const QList<QImage>& pixmaps) {
    iconName_ = name;
    themePath_ = themePath;
    pixmaps_.clear();
    for (const QImage& image : pixmaps)
        pixmaps_ << StatusNotifierPixmap::fromImage(image);
    emit newIcon();
}

void StatusNotifierItem::setToolTip(const QString& title) {
    toolTip_ = title;
    // Sent on every call, even for an unchanged title.
    emit newToolTip();
}

} // namespace qx::platform

#include "StatusNotifierItem.moc"
