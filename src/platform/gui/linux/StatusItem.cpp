#include "platform/gui/StatusItem.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>

namespace qx::platform {

namespace {

// The stand-in for a tray: an ordinary small window that cannot be closed away.
class StatusWindow : public QWidget {
public:
    StatusWindow() {
        setWindowTitle(QStringLiteral("Quorvix"));
        setObjectName(QStringLiteral("qxStatusWindow"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 8, 10, 8);
        icon = new QLabel(this);
        icon->setFixedSize(22, 22);
        auto* name = new QLabel(QStringLiteral("Quorvix"), this);
        button = new QToolButton(this);
        button->setText(QStringLiteral("Menu"));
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

constexpr int kTrayWatchMs = 5000;

} // namespace

StatusItem::StatusItem(QObject* parent) : QObject(parent) {}

StatusItem::~StatusItem() {
    delete tray_;
    delete window_;
}

void StatusItem::setTemplateImage(const QIcon& icon) {
    template_ = icon;
    applyIcon();
}

void StatusItem::setToolTip(const QString& text) {
    toolTip_ = text;
    if (tray_)
        tray_->setToolTip(text);
    if (window_)
        window_->setToolTip(text);
}

void StatusItem::setMenu(QMenu* menu) {
    menu_ = menu;
    if (tray_)
        tray_->setContextMenu(menu);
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

QIcon StatusItem::renderedIcon() const {
    if (template_.isNull())
        return {};
    // A template image keeps only its shape (alpha); the colour is the desktop's text colour,
    // faint when dimmed, as a menu bar draws a disabled status item.
    QIcon out;
    QColor ink = QApplication::palette().color(QPalette::WindowText);
    if (dimmed_)
        ink.setAlphaF(0.35f);
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap shape = template_.pixmap(QSize(size, size));
        if (shape.isNull())
            continue;
        QPixmap tinted(shape.size());
        tinted.setDevicePixelRatio(shape.devicePixelRatio());
        tinted.fill(Qt::transparent);
        QPainter p(&tinted);
        p.drawPixmap(0, 0, shape);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(tinted.rect(), ink);
        p.end();
        out.addPixmap(tinted);
    }
    return out;
}

void StatusItem::applyIcon() {
    const QIcon icon = renderedIcon();
    if (tray_)
        tray_->setIcon(icon);
    if (window_) {
        auto* w = static_cast<StatusWindow*>(window_);
        w->icon->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(QSize(22, 22)));
        w->setWindowIcon(icon);
    }
}

void StatusItem::show() {
    if (QSystemTrayIcon::isSystemTrayAvailable())
        useTray();
    else
        useWindow();
}

void StatusItem::useTray() {
    if (!tray_) {
        tray_ = new QSystemTrayIcon(this);
        // A click opens the menu, as a click on a menu-bar item does; the context menu covers
        // the right button.
        connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
            if ((r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick) && menu_)
                menu_->popup(QCursor::pos());
        });
    }
    tray_->setToolTip(toolTip_);
    tray_->setContextMenu(menu_);
    presentation_ = Presentation::Tray;
    applyIcon();
    tray_->show();
    if (window_)
        window_->hide();
    if (trayWatch_)
        trayWatch_->stop();
    emit presentationChanged(presentation_);
}

void StatusItem::useWindow() {
    if (!window_) {
        auto* w = new StatusWindow;
        window_ = w;
        w->button->setMenu(menu_);
        w->setToolTip(toolTip_);
    }
    presentation_ = Presentation::Window;
    applyIcon();
    window_->show();
    if (!trayWatch_) {
        trayWatch_ = new QTimer(this);
        trayWatch_->setInterval(kTrayWatchMs);
        connect(trayWatch_, &QTimer::timeout, this, [this] {
            if (QSystemTrayIcon::isSystemTrayAvailable())
                useTray();
        });
    }
    trayWatch_->start();
    emit presentationChanged(presentation_);
}

} // namespace qx::platform
