#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>

class QMenu;
class QRect;
class QSystemTrayIcon;
class QTimer;
class QWidget;

namespace qx::platform {

class StatusNotifierItem;

// The application's face in the desktop's panel: an icon with a tool tip and one menu. The owner
// keeps the menu filled with what it shows now, and refreshes it on `menuAboutToShow`.
//
// Where it lives, in order of preference:
// - a D-Bus tray (the StatusNotifierItem protocol of KDE Plasma, LXQt, Xfce, GNOME with the
//   AppIndicator extension): the panel draws the icon and the exported menu itself, for a click
//   of either button;
// - an older X11 tray (XEmbed): the icon sits in the tray, and either button opens the menu next
//   to it;
// - no tray at all (a bare X server, some tiling window managers): a small window titled like the
//   application, holding the icon and a button that opens the same menu; closing it only
//   minimises it, since it is the only way to reach the application.
// A tray that appears later (a panel that starts after us at login) takes the item over from the
// window: a D-Bus tray at once, an X11 tray within 5 s.
class StatusItem : public QObject {
    Q_OBJECT
public:
    enum class Presentation { None, StatusNotifier, Tray, Window };

    explicit StatusItem(QObject* parent = nullptr);
    ~StatusItem() override;

    // The icon: the template image named `name` (`:/<name>.png`, only its shape counts), drawn in
    // the panel's text colour where the panel recolours icons (the scalable `:/<name>.svg` and
    // `:/<name>Dimmed.svg`, exported by name) and as a picture that reads on light and dark panels
    // where it does not. A missing image leaves the item without one.
    void setTemplateImage(const QString& name);
    void setToolTip(const QString& text);
    // Not owned; must outlive this item.
    void setMenu(QMenu* menu);
    // The disabled look: the icon drawn faint.
    void setDimmed(bool dimmed);
    bool isDimmed() const { return dimmed_; }

    void show();
    Presentation presentation() const { return presentation_; }
    QWidget* window() const;

    // Opens the menu that this application draws itself, next to `anchor` (the item, or the
    // point a tray reported) and clear of the panel. In a D-Bus tray it shows the same actions
    // the way the panel draws the exported menu (header and info lines as plain rows), so both
    // buttons open what looks like one menu.
    void popUpMenu(const QRect& anchor);
    // The menu as this application last opened it (the menu itself, or its plain form in a
    // D-Bus tray); null before the first opening.
    QMenu* openedMenu() const;
    // True while a menu that this application draws is open.
    bool isMenuOpen() const;

    // True for the window that stands in for the tray: it is the status item, not one of the
    // application's windows (reopening with only it visible still shows the dashboard).
    static bool isStatusWindow(const QWidget* widget);

signals:
    void presentationChanged(qx::platform::StatusItem::Presentation);
    // The menu is about to open (drawn by us or by a D-Bus tray): the owner refreshes it now.
    void menuAboutToShow();

private:
    void applyIcon();
    void choosePresentation();
    void useStatusNotifier();
    void useTray();
    void useWindow();
    void setPresentation(Presentation p);

    QIcon template_;
    QByteArray symbolic_; // the scalable icon, and its dimmed form
    QByteArray symbolicDimmed_;
    QString themePath_;
    QString toolTip_;
    QPointer<QMenu> menu_;
    QMenu* plainMenu_ = nullptr; // the menu's actions, without label widgets
    QPointer<QMenu> opened_;
    bool dimmed_ = false;
    bool shown_ = false;
    Presentation presentation_ = Presentation::None;
    StatusNotifierItem* sni_ = nullptr; // the D-Bus item (a child), where the session has a bus
    QSystemTrayIcon* tray_ = nullptr;
    QWidget* window_ = nullptr;
    QTimer* trayWatch_ = nullptr;
};

} // namespace qx::platform
