#include "platform/gui/StatusItem.h"

#include "platform/gui/GuiTexts.h"
#include "platform/gui/MenuPlacement.h"
#include "platform/gui/StatusIcon.h"
#include "platform/gui/linux/IconThemeFolder.h"
#include "platform/gui/linux/StatusNotifierItem.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDBusConnection>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>

namespace qx::platform {

namespace {

// The stand-in for a tray: an ordinary small window that cannot be closed away.
class StatusWindow : public QWidget {
public:
    StatusWindow() {
        setWindowTitle(QString(guiTexts().statusWindowTitle));
        setObjectName(QStringLiteral("qxStatusWindow"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 8, 10, 8);
        icon = new QLabel(this);
        icon->setFixedSize(22, 22);
        auto* name = new QLabel(QString(guiTexts().statusWindowName), this);
        button = new QToolButton(this);
        button->setText(QString(guiTexts().statusWindowMenu));
        button->setObjectName(QStringLiteral("qxStatusMenuButton"));
        button->setPopupMode(QToolButton::InstantPopup);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        row->addWidget(icon);
        row->addWidget(name, 1);
        row->addWidget(button);
        setFixedSize(sizeHint().expandedTo(QSize(240, 0)));
    }
    QLabel* icon;
    QToolButton* button;

protected:
    void closeEvent(QCloseEvent* e) override {
        // Without a tray this window is the only way back into the application.
        e->ignore();
        showMinimized();
    }
};

// How often an X11 tray (which announces itself on no bus) is looked for, and how long a D-Bus
// tray that went away (a panel restarting) is given to come back before the item moves out.
constexpr int kTrayWatchMs = 5000;
// How long the first showing waits for a D-Bus tray that is on the bus to accept the item.
constexpr int kFirstRegistrationMs = 1000;

const QString kSymbolicName = QStringLiteral("quorvix-status-symbolic");
const QString kDimmedName = QStringLiteral("quorvix-status-dimmed-symbolic");

QByteArray resource(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

StatusItem::StatusItem(QObject* parent) : QObject(parent) {}

StatusItem::~StatusItem() {
    delete tray_;
    delete window_;
    delete plainMenu_;
}

QMenu* StatusItem::openedMenu() const { return opened_; }

bool StatusItem::isMenuOpen() const {
    return (menu_ && menu_->isVisible()) || (plainMenu_ && plainMenu_->isVisible());
}

void StatusItem::setTemplateImage(const QString& name) {
    const QString png = QStringLiteral(":/") + name + QStringLiteral(".png");
    template_ = QFile::exists(png) ? QIcon(png) : QIcon();
    symbolic_ = resource(QStringLiteral(":/") + name + QStringLiteral(".svg"));
    symbolicDimmed_ = resource(QStringLiteral(":/") + name + QStringLiteral("Dimmed.svg"));
    themePath_.clear();
    applyIcon();
}

void StatusItem::setToolTip(const QString& text) {
    toolTip_ = text;
    if (sni_)
        sni_->setToolTip(text);
    if (tray_)
        tray_->setToolTip(text);
    if (window_)
        window_->setToolTip(text);
}

void StatusItem::setMenu(QMenu* menu) {
    if (menu_)
        menu_->disconnect(this);
    menu_ = menu;
    if (menu_)
        connect(menu_, &QMenu::aboutToShow, this, &StatusItem::menuAboutToShow);
    if (window_)
        static_cast<StatusWindow*>(window_)->button->setMenu(menu);
}

void StatusItem::setDimmed(bool dimmed) {
    if (dimmed == dimmed_)
        return;
    dimmed_ = dimmed;
    applyIcon();
}

QWidget* StatusItem::window() const { return window_; }

bool StatusItem::isStatusWindow(const QWidget* widget) {
    return widget && widget->objectName() == QLatin1String("qxStatusWindow");
}

void StatusItem::applyIcon() {
    if (sni_) {
        // Written out once a D-Bus tray may want them by name.
        if (themePath_.isEmpty() && !symbolic_.isEmpty() && !symbolicDimmed_.isEmpty())
            themePath_ = IconThemeFolder::install({{kSymbolicName, symbolic_}, {kDimmedName, symbolicDimmed_}});
        const QString name = themePath_.isEmpty() ? QString() : (dimmed_ ? kDimmedName : kSymbolicName);
        sni_->setIcon(name, themePath_, StatusIcon::pictures(template_, dimmed_));
    }
    if (tray_) {
        QIcon icon;
        for (const QImage& image : StatusIcon::pictures(template_, dimmed_))
            icon.addPixmap(QPixmap::fromImage(image));
        tray_->setIcon(icon);
    }
    if (window_) {
        // Our own window: its background is known, so the shape takes the window's text colour.
        const QIcon icon = StatusIcon::tinted(template_, window_->palette().color(QPalette::WindowText), dimmed_);
        auto* w = static_cast<StatusWindow*>(window_);
        w->icon->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(QSize(22, 22)));
        w->setWindowIcon(icon);
    }
}

void StatusItem::show() {
    if (!trayWatch_) {
        trayWatch_ = new QTimer(this);
        trayWatch_->setInterval(kTrayWatchMs);
        connect(trayWatch_, &QTimer::timeout, this, &StatusItem::choosePresentation);
    }
    trayWatch_->start();
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!sni_ && bus.isConnected()) {
        sni_ = new StatusNotifierItem(menu_, bus, this);
        sni_->setToolTip(toolTip_);
        connect(sni_, &StatusNotifierItem::shownChanged, this, [this](bool shown) {
            if (shown)
                choosePresentation();
            else
                trayWatch_->start(); // a panel restarting gets a few seconds to come back
        });
        connect(sni_, &StatusNotifierItem::activated, this,
                [this](const QPoint& at) { popUpMenu(QRect(at, QSize(1, 1))); });
        connect(sni_, &StatusNotifierItem::menuAboutToShow, this, &StatusItem::menuAboutToShow);
        applyIcon();
    }
    if (sni_ && sni_->watcherPresent()) {
        // The tray answers within moments; only without an answer does the item go elsewhere.
        QTimer::singleShot(kFirstRegistrationMs, this, [this] {
            if (presentation_ == Presentation::None)
                choosePresentation();
        });
        return;
    }
    choosePresentation();
}

void StatusItem::choosePresentation() {
    Presentation target = Presentation::Window;
    if (sni_ && sni_->isShown())
        target = Presentation::StatusNotifier;
    // Qt's own tray is asked only while no D-Bus tray is on the bus: asked earlier, it would take
    // the D-Bus way itself and publish a second item.
    else if (!(sni_ && sni_->watcherPresent()) && QSystemTrayIcon::isSystemTrayAvailable())
        target = Presentation::Tray;
    if (target == presentation_)
        return; // a minimised stand-in window stays minimised
    switch (target) {
    case Presentation::StatusNotifier:
        useStatusNotifier();
        break;
    case Presentation::Tray:
        useTray();
        break;
    default:
        useWindow();
        break;
    }
}

void StatusItem::setPresentation(Presentation p) {
    if (p == presentation_)
        return;
    presentation_ = p;
    emit presentationChanged(p);
}

void StatusItem::useStatusNotifier() {
    delete tray_;
    tray_ = nullptr;
    if (window_)
        window_->hide();
    setPresentation(Presentation::StatusNotifier);
}

void StatusItem::useTray() {
    if (!tray_) {
        tray_ = new QSystemTrayIcon(this);
        // Either button opens the one menu, next to the icon: Qt's own context menu would open
        // at the pointer, over the panel.
        connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
            if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::Context || r == QSystemTrayIcon::DoubleClick)
                popUpMenu(tray_->geometry().isValid() ? tray_->geometry() : QRect(QCursor::pos(), QSize(1, 1)));
        });
        tray_->setToolTip(toolTip_);
        applyIcon();
    }
    tray_->show();
    if (window_)
        window_->hide();
    setPresentation(Presentation::Tray);
}

void StatusItem::useWindow() {
    delete tray_;
    tray_ = nullptr;
    if (!window_) {
        auto* w = new StatusWindow;
        window_ = w;
        w->button->setMenu(menu_);
        w->setToolTip(toolTip_);
        applyIcon();
    }
    window_->show();
    setPresentation(Presentation::Window);
}

void StatusItem::popUpMenu(const QRect& anchor) {
    if (!menu_)
        return;
    emit menuAboutToShow(); // filled before it is measured
    QMenu* menu = menu_;
    if (presentation_ == Presentation::StatusNotifier) {
        // The panel draws the exported menu for the other button: the same actions, header and
        // info lines as plain disabled rows (the label widgets belong to the menu itself, so a
        // second menu holding its actions draws them as ordinary items).
        if (!plainMenu_)
            plainMenu_ = new QMenu;
        plainMenu_->clear(); // the actions belong to the menu, so they stay
        plainMenu_->addActions(menu_->actions());
        menu = plainMenu_;
    }
    const QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : anchor;
    const QPoint at = menuPosition(anchor, menu->sizeHint(), available);
    // QMenu::popup asks for a refresh once more through aboutToShow; the menu was just filled.
    const QSignalBlocker quiet(this);
    opened_ = menu;
    menu->popup(at);
}

} // namespace qx::platform
