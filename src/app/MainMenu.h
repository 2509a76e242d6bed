#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>

#include <functional>

class QMenuBar;
class QObject;
class QWidget;

namespace qx {

// One entry of the main menu. `action` names the command it sends; the focused widget, its
// ancestors, its window and finally the application are asked in that order, and the first that
// answers the command runs it (the item is disabled while none does). "Quit Quorvix" alone goes
// straight to the application delegate's quit.
struct MainMenuItem {
    enum class Kind { Command, Separator };
    Kind kind = Kind::Command;
    QString title;
    QString action;
    QKeySequence shortcut; // empty: no key equivalent
    bool toDelegate = false;

    bool isSeparator() const { return kind == Kind::Separator; }
};

struct MainMenuSection {
    QString title; // of the top-level item and of its submenu
    QList<MainMenuItem> items;
};

// The four menus in order: "Quorvix", "Edit", "View", "Window". Key equivalents are Qt key
// sequences, where Ctrl is the Command key on macOS and Meta its Control key, so one table holds
// on both platforms (Ctrl+Meta+F is Command-Control-F on a Mac).
QList<MainMenuSection> mainMenuModel();

// The menu bar built from that model. On Linux there is no global menu bar, so the dashboard
// window shows it; `quit` is the delegate's quit (with its confirmation).
QMenuBar* buildMainMenu(QWidget* parent, std::function<void()> quit);

// The object that answers a command right now (see MainMenuItem), or null. The window and
// application commands are answered by QApplication's active window and by the application object.
QObject* mainMenuResponder(const QString& action);

// Sends a command as the menu does; false when nothing answers it.
bool sendMainMenuAction(const QString& action);

} // namespace qx
