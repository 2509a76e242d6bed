// The status item on a D-Bus tray, as a user of LXQt (or KDE, Xfce, GNOME with AppIndicator) has
// it: a private session bus, a window manager and a real lxqt-panel on the test's own display,
// the application's delegate in this process, clicks given with xdotool. Beside them, the plain
// rules the item stands on: dbusmenu labels, where our own menu opens, the icon's pictures.
#include "app/shell/AppDelegate.h"
#include "helper/Paths.h"
#include "platform/UserDefaults.h"
#include "platform/gui/MenuPlacement.h"
#include "platform/gui/StatusIcon.h"
#include "platform/gui/StatusItem.h"
#include "platform/gui/linux/DBusMenuExporter.h"
#include "platform/gui/linux/StatusNotifierItem.h"

#include "DelegateFakes.h"
#include "StandInWatcher.h"
#include "TestEnv.h"
#include "TrayDesktop.h"

#include "QtPrinters.h"

#include <gmock/gmock.h>

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPainter>

using namespace qx;
using namespace std::chrono_literals;
using platform::DBusMenuLayoutItem;
using platform::StatusItem;

namespace {

// The status item's D-Bus item (a child of the item, where the session has a bus): the Linux
// face of the status item, which the OS-neutral StatusItem does not name.
platform::StatusNotifierItem* notifierOf(AppDelegate& d) {
    return d.statusItem()->findChild<platform::StatusNotifierItem*>(QString(), Qt::FindDirectChildrenOnly);
}

// ---- Plain rules ---------------------------------------------------------------------------------

TEST(DBusMenuLabel, QtShortcutMarkersBecomeDBusOnes) {
    const struct {
        const char* qt;
        const char* dbus;
    } cases[] = {
        {"Open Dashboard", "Open Dashboard"},
        {"&Quit", "_Quit"},
        {"Hall && Foyer", "Hall & Foyer"},
        {"main_hall", "main__hall"},
        {"trailing &", "trailing "},
        {"Quorvix · Hall", "Quorvix · Hall"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::dbusMenuLabel(QString::fromUtf8(c.qt)), QString::fromUtf8(c.dbus)) << c.qt;
}

TEST(MenuPlacement, NextToTheItemAndNeverOverThePanel) {
    const QSize menu(200, 300);
    const QRect screen(0, 0, 1280, 800);
    const struct {
        const char* name;
        QRect anchor;
        QRect available;
        QPoint at;
    } cases[] = {
        // Panels known from the work area: the menu stands against the panel's inner edge.
        {"bottom panel", QRect(1250, 780, 1, 1), QRect(0, 0, 1280, 768), QPoint(1080, 468)},
        {"top panel", QRect(600, 10, 1, 1), QRect(0, 32, 1280, 768), QPoint(600, 32)},
        {"left panel", QRect(10, 400, 1, 1), QRect(40, 0, 1240, 800), QPoint(40, 400)},
        {"right panel, low item", QRect(1270, 700, 1, 1), QRect(0, 0, 1240, 800), QPoint(1040, 500)},
        // An item whose panel is unknown: above it in the lower half, below it in the upper.
        {"unknown, lower half", QRect(1200, 776, 24, 24), screen, QPoint(1080, 476)},
        {"unknown, upper half", QRect(100, 0, 24, 24), screen, QPoint(100, 24)},
    };
    for (const auto& c : cases) {
        const QPoint at = platform::menuPosition(c.anchor, menu, c.available);
        EXPECT_EQ(at, c.at) << c.name;
        const QRect placed(at, menu);
        EXPECT_TRUE(c.available.contains(placed)) << c.name;
        EXPECT_FALSE(placed.intersects(c.anchor)) << c.name;
    }
}

// How many of a picture's pixels stand out from a background once drawn over it.
int standingOut(const QImage& picture, const QColor& background) {
    QImage over(picture.size(), QImage::Format_ARGB32);
    over.fill(background);
    QPainter(&over).drawImage(0, 0, picture);
    int n = 0;
    for (int y = 0; y < over.height(); ++y) {
        for (int x = 0; x < over.width(); ++x) {
            const QColor c = over.pixelColor(x, y);
            if (std::abs(qGray(c.rgb()) - qGray(background.rgb())) > 80)
                ++n;
        }
    }
    return n;
}

TEST(StatusIcon, ThePicturesReadOnDarkAndLightPanels) {
    const QIcon shape(QStringLiteral(":/MenuIcon.png"));
    ASSERT_FALSE(shape.isNull());
    const QList<QImage> pictures = platform::StatusIcon::pictures(shape, false);
    ASSERT_EQ(pictures.size(), platform::StatusIcon::pictureSizes().size());
    for (const QImage& p : pictures) {
        SCOPED_TRACE(p.width());
        // The shape covers roughly a fifth of the square; a good part of it must show on both.
        const int area = p.width() * p.height();
        EXPECT_GT(standingOut(p, Qt::black), area / 20);
        EXPECT_GT(standingOut(p, Qt::white), area / 20);
        EXPECT_GT(standingOut(p, QColor(0x30, 0x30, 0x30)), area / 20);
    }
    // The old pictures, the shape in black, vanish on a dark panel: the test tells them apart.
    const QImage black = platform::StatusIcon::tinted(shape, Qt::black, false).pixmap(QSize(22, 22)).toImage();
    EXPECT_EQ(standingOut(black, Qt::black), 0);
}

// How far a picture drawn over a background moves it, summed over the pixels (grey levels).
qint64 contrast(const QImage& picture, const QColor& background) {
    QImage over(picture.size(), QImage::Format_ARGB32);
    over.fill(background);
    QPainter(&over).drawImage(0, 0, picture);
    qint64 sum = 0;
    for (int y = 0; y < over.height(); ++y) {
        for (int x = 0; x < over.width(); ++x)
            sum += std::abs(qGray(over.pixel(x, y)) - qGray(background.rgb()));
    }
    return sum;
}

TEST(StatusIcon, TheDimmedPicturesAreFainterThanTheNormalOnesOnEveryPanel) {
    // The helper-is-down look must read as "off" on whatever panel the tray has: never bolder.
    const QIcon shape(QStringLiteral(":/MenuIcon.png"));
    ASSERT_FALSE(shape.isNull());
    for (int size : platform::StatusIcon::pictureSizes()) {
        const QImage normal = platform::StatusIcon::picture(shape, size, false);
        const QImage dimmed = platform::StatusIcon::picture(shape, size, true);
        for (const QColor& panel : {QColor(Qt::black), QColor(Qt::white), QColor(0x30, 0x30, 0x30), QColor(0xd0, 0xd0, 0xd0)}) {
            SCOPED_TRACE(testing::Message() << size << " px on " << panel.name().toStdString());
            const qint64 full = contrast(normal, panel);
            const qint64 faint = contrast(dimmed, panel);
            EXPECT_GT(faint, 0) << "the dimmed item vanishes";
            EXPECT_LT(faint * 2, full) << "dimmed " << faint << " against normal " << full;
        }
    }
}

// ---- On a desktop with a D-Bus tray ----------------------------------------------------------------

struct LayoutLine {
    int id;
    QString label; // "---" for a separator
};

QList<LayoutLine> lines(const DBusMenuLayoutItem& layout) {
    QList<LayoutLine> out;
    for (const DBusMenuLayoutItem& child : layout.children) {
        const bool separator = child.properties.value(QStringLiteral("type")).toString() == QLatin1String("separator");
        out << LayoutLine{child.id, separator ? QStringLiteral("---") : child.properties.value(QStringLiteral("label")).toString()};
    }
    return out;
}

QStringList labels(const QList<LayoutLine>& ls) {
    QStringList out;
    for (const LayoutLine& l : ls)
        out << l.label;
    return out;
}

// The titles of a menu the application drew, as dbusmenu writes them.
QStringList labels(const QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("---") : platform::dbusMenuLabel(a->text()));
    return out;
}

class TrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        qunsetenv("XDG_RUNTIME_DIR"); // the single-instance lock in this test's home
        desktop = std::make_unique<test::TrayDesktop>();
        ASSERT_TRUE(desktop->error().isEmpty()) << desktop->error().toStdString();
    }

    void TearDown() override {
        if (delegate)
            delegate->applicationWillTerminate();
        delegate.reset();
        desktop.reset();
    }

    AppDelegate& launch() {
        AppDelegate::Environment env;
        env.alerts = &alerts;
        env.dashboard = &dashboard;
        env.openUrl = [](const QString&) { return true; };
        env.openFile = [](const QString&) { return true; };
        env.terminate = [this] { ++terminated; };
        env.startMultiview = [] {};
        delegate = std::make_unique<AppDelegate>(env);
        delegate->applicationDidFinishLaunching();
        return *delegate;
    }

    void installHelper() {
        test::writeFile(Paths::startScript(), "exec sleep 300\n");
        test::writeFile(Paths::envFile(), "ROLE=media\nCAMPUS=hlw\n");
    }

    // The item's bus name once the panel shows it.
    QString itemService() {
        StatusItem* item = delegate->statusItem();
        EXPECT_TRUE(test::waitUntil([&] { return item->presentation() == StatusItem::Presentation::StatusNotifier; }, 10s));
        return notifierOf(*delegate) ? notifierOf(*delegate)->serviceName() : QString();
    }

    DBusMenuLayoutItem readLayout(const QString& service) {
        const QDBusMessage reply = desktop->call(service, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"),
                                                 QStringLiteral("GetLayout"), {0, -1, QStringList()});
        DBusMenuLayoutItem layout;
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        if (reply.arguments().size() == 2)
            qvariant_cast<QDBusArgument>(reply.arguments().at(1)) >> layout;
        return layout;
    }

    void saveShot(const QString& name) {
        // Kept for a person to look at when QX_TEST_SHOTS names a folder.
        const QString dir = qEnvironmentVariable("QX_TEST_SHOTS");
        if (!dir.isEmpty())
            test::TrayDesktop::screenshot().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    std::unique_ptr<test::TrayDesktop> desktop;
    test::ScriptedAlerts alerts;
    test::CountingDashboard dashboard;
    int terminated = 0;
    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(TrayTest, TheExportedMenuIsFilledBeforeTheTrayAsks) {
    ASSERT_TRUE(desktop->startPanel()) << desktop->error().toStdString();
    installHelper();
    alerts.answers = {1}; // the helper stays stopped, so nothing in the menu changes meanwhile
    AppDelegate& d = launch();
    int refills = 0;
    QObject::connect(d.statusItem(), &StatusItem::menuAboutToShow, [&] { ++refills; });
    const QString service = itemService();
    ASSERT_FALSE(service.isEmpty());

    // No AboutToShow yet: the layout already holds the whole menu, submenu included.
    const DBusMenuLayoutItem layout = readLayout(service);
    EXPECT_EQ(refills, 0);
    QStringList expected;
    for (const MenuItem& item : d.statusMenuModel())
        expected << (item.kind == MenuItem::Kind::Separator ? QStringLiteral("---") : item.title);
    EXPECT_EQ(labels(lines(layout)), expected);
    const auto permissions = std::find_if(layout.children.begin(), layout.children.end(), [](const DBusMenuLayoutItem& c) {
        return c.properties.value(QStringLiteral("label")).toString() == QLatin1String("Permissions");
    });
    ASSERT_NE(permissions, layout.children.end());
    EXPECT_EQ(permissions->properties.value(QStringLiteral("children-display")).toString(), QStringLiteral("submenu"));
    const QStringList permissionLines = labels(lines(*permissions));
    ASSERT_EQ(permissionLines.size(), 3);
    EXPECT_TRUE(permissionLines[0].startsWith(QLatin1String("Screen Recording: "))) << permissionLines[0].toStdString();
    EXPECT_EQ(permissionLines.mid(1), QStringList({QStringLiteral("Local Network…"), QStringLiteral("Files and Folders…")}));
    // Header and info lines are plain disabled rows; commands are enabled.
    EXPECT_FALSE(layout.children.at(0).properties.value(QStringLiteral("enabled")).toBool());
    EXPECT_TRUE(layout.children.last().properties.value(QStringLiteral("enabled")).toBool());
}

TEST_F(TrayTest, AClickNamingIdsReadBeforeARefillStillRunsItsCommand) {
    ASSERT_TRUE(desktop->startPanel()) << desktop->error().toStdString();
    installHelper();
    alerts.answers = {1}; // "Not Now": the helper stays stopped, the menu offers "Start Helper"
    AppDelegate& d = launch();
    const QString service = itemService();
    ASSERT_FALSE(service.isEmpty());
    const QList<LayoutLine> before = lines(readLayout(service));
    const auto idOf = [&](const QString& label) {
        for (const LayoutLine& l : before) {
            if (l.label == label)
                return l.id;
        }
        return -1;
    };
    const int openDashboard = idOf(QStringLiteral("Open Dashboard"));
    const int helperCommand = idOf(QStringLiteral("Start Helper"));
    ASSERT_GT(openDashboard, 0);
    ASSERT_GT(helperCommand, 0);

    // Refills: the tray asks, the 5 s refresh runs, and what the menu shows changes meanwhile.
    UserDefaults::setValue(QStringLiteral("tookOver"), true);
    const QDBusMessage asked = desktop->call(service, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"),
                                             QStringLiteral("AboutToShow"), {0});
    ASSERT_EQ(asked.type(), QDBusMessage::ReplyMessage) << asked.errorMessage().toStdString();
    d.refreshStatus();
    const QList<LayoutLine> after = lines(readLayout(service));
    ASSERT_EQ(after.size(), before.size());
    for (qsizetype i = 0; i < after.size(); ++i)
        EXPECT_EQ(after[i].id, before[i].id) << i;
    EXPECT_EQ(std::find_if(after.begin(), after.end(), [&](const LayoutLine& l) { return l.id == helperCommand; })->label,
              QStringLiteral("Restart Helper"));

    // The click names an id from the first reading.
    const QDBusMessage clicked =
        desktop->call(service, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"),
                      {openDashboard, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QString())), 0u});
    ASSERT_EQ(clicked.type(), QDBusMessage::ReplyMessage) << clicked.errorMessage().toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return dashboard.shown == 1; }, 5s));

    // A change of shape (a pending update adds lines) is announced as a new layout revision.
    const uint revision = notifierOf(d)->menuExporter()->revision();
    d.update = PendingUpdate{QStringLiteral("9.9"), QUrl(QStringLiteral("https://example.invalid/u")), false};
    d.refreshStatus();
    const DBusMenuLayoutItem grown = readLayout(service);
    EXPECT_GT(notifierOf(d)->menuExporter()->revision(), revision);
    EXPECT_EQ(grown.children.size(), before.size() + 2);
}

TEST_F(TrayTest, CallsNamingAnUnknownItemOrPropertyAreAnsweredWithAnError) {
    // A panel (or any client on the bus) may name an item that a refill removed, or a property
    // that an item leaves at its default: it must get an answer at once, never wait out the
    // call's timeout, and never the whole menu in place of a submenu that has gone.
    UserDefaults::setValue(QStringLiteral("afterUpdate"), true); // no dashboard at this start
    AppDelegate& d = launch();
    ASSERT_NE(notifierOf(d), nullptr);
    const QString service = notifierOf(d)->serviceName();
    const QList<LayoutLine> menu = lines(readLayout(service));
    ASSERT_FALSE(menu.isEmpty());
    const int known = menu.constFirst().id;
    const int unknown = menu.constLast().id + 1000;
    const struct {
        const char* name;
        const char* method;
        QList<QVariant> args;
    } cases[] = {
        {"a property of an unknown item", "GetProperty", {unknown, QStringLiteral("label")}},
        {"a property the item does not have", "GetProperty", {known, QStringLiteral("no-such-property")}},
        {"the layout below an unknown item", "GetLayout", {unknown, -1, QStringList()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer t;
        t.start();
        const QDBusMessage reply = desktop->call(service, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"),
                                                 QString::fromLatin1(c.method), c.args);
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"))
            << reply.errorMessage().toStdString() << " after " << t.elapsed() << " ms";
    }
    const QDBusMessage label = desktop->call(service, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"),
                                             QStringLiteral("GetProperty"), {known, QStringLiteral("label")});
    ASSERT_EQ(label.type(), QDBusMessage::ReplyMessage) << label.errorMessage().toStdString();
    EXPECT_EQ(qvariant_cast<QDBusVariant>(label.arguments().constFirst()).variant().toString(), menu.constFirst().label);
}

TEST_F(TrayTest, AWatcherThatTakesOverTheNameDirectlyGetsTheItem) {
    // Two trays' watchers, the second queued for the name (as GDBus-based ones ask for it): when
    // the first goes, the name passes straight to the second, with no moment in which nobody owns
    // it. The item must register with the new owner, or no panel shows it and no stand-in window
    // comes back either.
    const QString name = QStringLiteral("org.kde.StatusNotifierWatcher");
    QDBusConnection first = QDBusConnection::connectToBus(desktop->busAddress(), QStringLiteral("qxFirstWatcher"));
    QDBusConnection second = QDBusConnection::connectToBus(desktop->busAddress(), QStringLiteral("qxSecondWatcher"));
    test::StandInWatcher a, b;
    ASSERT_TRUE(first.registerObject(QStringLiteral("/StatusNotifierWatcher"), &a,
                                     QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
    ASSERT_TRUE(second.registerObject(QStringLiteral("/StatusNotifierWatcher"), &b,
                                      QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
    ASSERT_TRUE(first.registerService(name));
    ASSERT_EQ(second.interface()->registerService(name, QDBusConnectionInterface::QueueService).value(),
              QDBusConnectionInterface::ServiceQueued);

    UserDefaults::setValue(QStringLiteral("afterUpdate"), true); // no dashboard at this start
    AppDelegate& d = launch();
    ASSERT_NE(notifierOf(d), nullptr);
    const QString service = notifierOf(d)->serviceName();
    ASSERT_TRUE(test::waitUntil([&] { return a.registered.contains(service); }, 5s));
    EXPECT_TRUE(b.registered.isEmpty());

    ASSERT_TRUE(first.unregisterService(name));
    ASSERT_TRUE(test::waitUntil([&] { return second.interface()->serviceOwner(name).value() == second.baseService(); }, 5s));
    EXPECT_TRUE(test::waitUntil([&] { return b.registered.contains(service); }, 5s)) << "the new watcher never got the item";
    test::spin(200ms);
    EXPECT_EQ(d.statusItem()->presentation(), StatusItem::Presentation::StatusNotifier);

    second.unregisterService(name);
    QDBusConnection::disconnectFromBus(QStringLiteral("qxFirstWatcher"));
    QDBusConnection::disconnectFromBus(QStringLiteral("qxSecondWatcher"));
}

TEST_F(TrayTest, BothButtonsOpenTheSameItemsClearOfThePanel) {
    ASSERT_TRUE(desktop->startPanel()) << desktop->error().toStdString();
    UserDefaults::setValue(QStringLiteral("afterUpdate"), true); // no dashboard at this start
    AppDelegate& d = launch();
    ASSERT_FALSE(itemService().isEmpty());
    std::optional<QPoint> item;
    ASSERT_TRUE(test::waitUntil([&] { return (item = desktop->itemCentre()).has_value(); }, 10s)) << "no item on the panel";
    const QRect panel = desktop->panelGeometry();
    const QList<LayoutLine> exported = lines(notifierOf(d)->menuExporter()->layout());

    // Right button: the panel draws the exported menu itself.
    const auto panelMenus = [&] {
        QList<QRect> menus = desktop->visibleWindowsOf(desktop->panelPid());
        menus.removeAll(panel);
        return menus;
    };
    desktop->click(*item, 3);
    ASSERT_TRUE(test::waitUntil([&] { return !panelMenus().isEmpty(); }, 5s)) << "no menu from the panel";
    saveShot(QStringLiteral("right-click"));
    const QRect rightMenu = panelMenus().constFirst();
    desktop->pressEscape();
    ASSERT_TRUE(test::waitUntil([&] { return panelMenus().isEmpty(); }, 5s));

    // Left button: LXQt hands it to the application, which opens the same actions, drawn the
    // way the panel draws them, next to the item and off the panel. (A panel that opens the
    // exported menu itself for this button as well would show the right button's menu.)
    desktop->click(*item, 1);
    QMenu* ours = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            ours = d.statusItem()->openedMenu();
            return (ours && ours->isVisible()) || !panelMenus().isEmpty();
        },
        5s));
    saveShot(QStringLiteral("left-click"));
    if (!ours || !ours->isVisible()) {
        EXPECT_EQ(panelMenus().constFirst().size(), rightMenu.size());
        return;
    }
    EXPECT_EQ(labels(ours), labels(exported));
    for (const QLabel* label : ours->findChildren<QLabel*>())
        EXPECT_FALSE(label->isVisible()) << "a label line drawn unlike the panel's: " << label->text().toStdString();
    const QRect placed = ours->geometry();
    EXPECT_FALSE(placed.intersects(panel)) << "menu " << placed.x() << "," << placed.y() << " over the panel";
    EXPECT_LE(panel.top() - placed.bottom(), 2) << "menu not next to the panel";
    EXPECT_LE(std::abs(placed.center().x() - item->x()), placed.width()) << "menu far from the item";
    // Choosing from it runs the command.
    QAction* quit = ours->actions().last();
    ASSERT_EQ(quit->text(), QStringLiteral("Quit Quorvix…"));
    quit->trigger();
    EXPECT_TRUE(test::waitUntil([&] { return terminated == 1; }, 5s));
}

TEST_F(TrayTest, TheIconIsTheSymbolicSvgByNameAndShowsOnTheDarkPanel) {
    ASSERT_TRUE(desktop->startPanel()) << desktop->error().toStdString();
    installHelper();
    alerts.answers = {1}; // the helper stays stopped: the item is dimmed
    AppDelegate& d = launch();
    const QString service = itemService();
    ASSERT_FALSE(service.isEmpty());
    const auto prop = [&](const char* name) {
        return desktop->property(service, QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.kde.StatusNotifierItem"),
                                 QString::fromLatin1(name));
    };
    const auto svgOf = [&](const QString& name) {
        const QString themes = prop("IconThemePath").toString();
        return QString::fromUtf8(test::readFile(themes + QStringLiteral("/hicolor/scalable/status/") + name + QStringLiteral(".svg")));
    };
    EXPECT_TRUE(prop("ItemIsMenu").toBool());

    ASSERT_TRUE(d.statusItem()->isDimmed());
    const QString dimmed = prop("IconName").toString();
    EXPECT_TRUE(dimmed.endsWith(QLatin1String("-symbolic"))) << dimmed.toStdString();
    EXPECT_THAT(svgOf(dimmed).toStdString(), ::testing::HasSubstr("opacity="));
    std::optional<QPoint> item;
    ASSERT_TRUE(test::waitUntil([&] { return (item = desktop->itemCentre()).has_value(); }, 10s))
        << "the dimmed item does not show on the panel";
    saveShot(QStringLiteral("dimmed-item"));

    // The helper runs: the item is drawn in full.
    d.perform(QStringLiteral("takeOverNow"));
    ASSERT_TRUE(test::waitUntil([&] { return !d.statusItem()->isDimmed(); }, 5s));
    const QString normal = prop("IconName").toString();
    EXPECT_NE(normal, dimmed);
    EXPECT_TRUE(normal.endsWith(QLatin1String("-symbolic"))) << normal.toStdString();
    const QString svg = svgOf(normal);
    EXPECT_THAT(svg.toStdString(), ::testing::HasSubstr("class=\"ColorScheme-Text\""));
    EXPECT_THAT(svg.toStdString(), ::testing::HasSubstr("fill=\"currentColor\""));
    EXPECT_THAT(svg.toStdString(), ::testing::Not(::testing::HasSubstr("opacity=")));
    EXPECT_TRUE(QFileInfo::exists(prop("IconThemePath").toString() + QLatin1Char('/') + normal + QStringLiteral(".svg")));

    // The pictures for trays that take no names: the same ones that read on any panel.
    QDBusArgument pixmapsArg = qvariant_cast<QDBusArgument>(prop("IconPixmap"));
    QList<platform::StatusNotifierPixmap> pixmaps;
    pixmapsArg >> pixmaps;
    ASSERT_FALSE(pixmaps.isEmpty());
    for (const platform::StatusNotifierPixmap& p : pixmaps) {
        const QImage image = p.toImage();
        ASSERT_FALSE(image.isNull());
        EXPECT_GT(standingOut(image, Qt::black), image.width() * image.height() / 20) << image.width();
    }
    ASSERT_TRUE(test::waitUntil([&] { return desktop->itemCentre().has_value(); }, 5s));
    saveShot(QStringLiteral("item"));
}

} // namespace

