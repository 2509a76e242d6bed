#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>

class QMenu;
class QSystemTrayIcon;
class QTimer;
class QWidget;

namespace qx::platform {

// The application's face in the desktop's menu bar: an icon with a tool tip and a menu that the
// owner fills each time it is about to open (QMenu::aboutToShow).
//
// Where the desktop has no system tray (a bare X server, some tiling window managers) the item is
// a small window instead, titled like the application, holding the icon and a button that opens
// the same menu; closing it only minimises it, since it is the only way to reach the
// application. When a tray appears later (a panel that starts after us at login), the item moves
// into it.
class StatusItem : public QObject {
    Q_OBJECT
public:
    enum class Presentation { None, Tray, Window };

    explicit StatusItem(QObject* parent = nullptr);
    ~StatusItem() override;

    // The icon as a template image: only its shape counts; it is drawn in the desktop's text
    // colour. A null icon leaves the item without an image.
    void setTemplateImage(const QIcon& icon);
    void setToolTip(const QString& text);
    // Not owned; must outlive this item.
    void setMenu(QMenu* menu);
    // The disabled look: the icon drawn faint.
    void setDimmed(bool dimmed);
    bool isDimmed() const { return dimmed_; }

    void show();
    Presentation presentation() const { return presentation_; }
    QWidget* window() const;

    // True for the window that stands in for the tray: it is the status item, not one of the
    // application's windows (reopening with only it visible still shows the dashboard).
    static bool isStatusWindow(const QWidget* widget);

signals:
    void presentationChanged(qx::platform::StatusItem::Presentation);

private:
    void applyIcon();
    void useTray();
    void useWindow();
    QIcon renderedIcon() const;

    QIcon template_;
    QString toolTip_;
    QPointer<QMenu> menu_;
    bool dimmed_ = false;
    Presentation presentation_ = Presentation::None;
    QSystemTrayIcon* tray_ = nullptr;
    QWidget* window_ = nullptr;
    QTimer* trayWatch_ = nullptr;
};

} // namespace qx::platform
