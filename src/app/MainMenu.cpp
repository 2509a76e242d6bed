/*
 * Builds the main menu from a table of command names and routes each chosen command to the object
 * that can run it. The model supplies titles, shortcuts and names, and the builder turns them into
 * actions carrying the name as a property. One responder search serves both purposes: it decides
 * whether an item is enabled, and it is repeated at trigger time to find the receiver. Widgets
 * answer through public slots found by name at run time, while windows and the application answer
 * fixed lists of names. A command flagged for the delegate skips the search and calls the quit
 * callback.
 */
#include "app/MainMenu.h"

#include "app/MainMenuTexts.h"
#include "platform/gui/ActivationPolicy.h"
#include "qx/BuildConfig.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMetaMethod>
#include <QPointer>
#include <QWidget>

namespace qx {

namespace {

MainMenuItem command(const char* title, const char* action, const char* keys = "") {
    MainMenuItem item;
    item.title = QString::fromUtf8(title);
    item.action = QString::fromLatin1(action);
    item.shortcut = QKeySequence(QString::fromLatin1(keys));
    return item;
}

MainMenuItem separator() {
    MainMenuItem item;
    item.kind = MainMenuItem::Kind::Separator;
    return item;
}

// Commands that any titled window answers.
const QStringList& windowCommands() {
    static const QStringList list{QStringLiteral("performMiniaturize"), QStringLiteral("performClose"),
                                  QStringLiteral("toggleFullScreen")};
    return list;
}

// Commands that the application answers.
bool applicationAnswers(const QString& action) {
    // Depends on the platform, so where others cannot be hidden the search finds no responder here
    // and the item is disabled.
    if (action == QLatin1String("hideOtherApplications"))
        return platform::canHideOtherApplications();
    return action == QLatin1String("orderFrontStandardAboutPanel") || action == QLatin1String("hide") ||
           action == QLatin1String("unhideAllApplications");
}

// Looks the name up as a signature without parameters, so "copy" becomes "copy()", inherited
// methods included. Signals, plain invokable methods and non-public slots do not count.
bool hasSlot(const QObject* object, const QString& action) {
    const QByteArray signature = action.toLatin1() + "()";
    const int index = object->metaObject()->indexOfMethod(signature.constData());
    if (index < 0)
        return false;
    const QMetaMethod method = object->metaObject()->method(index);
    return method.methodType() == QMetaMethod::Slot && method.access() == QMetaMethod::Public;
}

// May return null when no widget has focus and no window is active; the responder search then goes
// straight to the application.
QWidget* chainStart() {
    if (QWidget* focus = QApplication::focusWidget())
        return focus;
    return QApplication::activeWindow();
}

void runWindowCommand(QWidget* window, const QString& action) {
    if (action == QLatin1String("performMiniaturize")) {
        window->showMinimized();
    } else if (action == QLatin1String("performClose")) {
        window->close();
    } else if (action == QLatin1String("toggleFullScreen")) {
        // The exclusive or flips just the full-screen bit, so a maximized window that enters and
        // leaves full screen is maximized again.
        window->setWindowState(window->windowState() ^ Qt::WindowFullScreen);
    }
}

void runApplicationCommand(const QString& action) {
    if (action == QLatin1String("orderFrontStandardAboutPanel")) {
        const MainMenuTexts& t = mainMenuTexts();
        QMessageBox::about(QApplication::activeWindow(), QString(t.aboutTitle),
                           QString(t.aboutText).arg(QString::fromUtf8(build::version)));
    } else if (action == QLatin1String("hide")) {
        platform::hideApplication();
    } else if (action == QLatin1String("hideOtherApplications")) {
        platform::hideOtherApplications();
    } else if (action == QLatin1String("unhideAllApplications")) {
        platform::unhideAllApplications();
    }
}

// The recursive child search reaches the actions inside the menus. Separators and the menus' own
// actions carry no command name and are skipped, and so is the delegate's item, which stays
// enabled.
void refreshEnabled(QMenuBar* bar) {
    const auto actions = bar->findChildren<QAction*>();
    for (QAction* action : actions) {
        const QString command = action->property("qxCommand").toString();
        if (!command.isEmpty() && !action->property("qxToDelegate").toBool())
            action->setEnabled(mainMenuResponder(command) != nullptr);
    }
}

} // namespace

// The action strings must match slot names or the names compared in the functions above. A
// misspelt one still compiles, but its item finds no responder and stays disabled.
QList<MainMenuSection> mainMenuModel() {
    const MainMenuTexts& t = mainMenuTexts();
    MainMenuItem quit = command(t.quit, "quit", "Ctrl+Q");
    quit.toDelegate = true;
    return {
        {QString(t.appMenu),
         {command(t.about, "orderFrontStandardAboutPanel"), separator(), command(t.hide, "hide", "Ctrl+H"),
          command(t.hideOthers, "hideOtherApplications", "Ctrl+Alt+H"),
          command(t.showAll, "unhideAllApplications"), separator(), quit}},
        {QString(t.editMenu),
         {command(t.undo, "undo", "Ctrl+Z"), command(t.redo, "redo", "Ctrl+Shift+Z"), separator(),
          command(t.cut, "cut", "Ctrl+X"), command(t.copy, "copy", "Ctrl+C"),
          command(t.paste, "paste", "Ctrl+V"), command(t.selectAll, "selectAll", "Ctrl+A")}},
        {QString(t.viewMenu),
         {command(t.reload, "reloadDashboard", "Ctrl+R"), command(t.dashboardHome, "goHome", "Ctrl+Shift+D"),
          separator(), command(t.actualSize, "actualSize", "Ctrl+0"), command(t.zoomIn, "zoomIn", "Ctrl++"),
          command(t.zoomOut, "zoomOut", "Ctrl+-"), separator(),
          command(t.openInBrowser, "openInBrowser", "Ctrl+Shift+B"),
          command(t.enterFullScreen, "toggleFullScreen", "Ctrl+Meta+F")}},
        {QString(t.windowMenu),
         {command(t.minimize, "performMiniaturize", "Ctrl+M"), command(t.close, "performClose", "Ctrl+W")}},
    };
}

QObject* mainMenuResponder(const QString& action) {
    for (QWidget* widget = chainStart(); widget; widget = widget->parentWidget()) {
        if (hasSlot(widget, action))
            return widget;
        // The walk ends at the first window, so a dialog's parent window is not asked. The slot
        // test comes first, so a window's own slot wins over the built-in window command.
        if (widget->isWindow()) {
            if (windowCommands().contains(action) && platform::isTitled(widget->windowFlags()))
                return widget;
            break;
        }
    }
    if (applicationAnswers(action))
        return QApplication::instance();
    return nullptr;
}

bool sendMainMenuAction(const QString& action) {
    QObject* responder = mainMenuResponder(action);
    if (!responder)
        return false;
    // The order matters: with the application ruled out, a responder lacking the slot can only be
    // a window returned for a window command, which makes the cast below valid.
    if (responder == QApplication::instance()) {
        runApplicationCommand(action);
    } else if (hasSlot(responder, action)) {
        // invokeMethod takes the bare name, without the parentheses that the lookup in hasSlot
        // needs.
        QMetaObject::invokeMethod(responder, action.toLatin1().constData());
    } else {
        runWindowCommand(static_cast<QWidget*>(responder), action);
    }
    return true;
}

QMenuBar* buildMainMenu(QWidget* parent, std::function<void()> quit) {
    auto* bar = new QMenuBar(parent);
    for (const MainMenuSection& section : mainMenuModel()) {
        QMenu* menu = bar->addMenu(section.title);
        menu->setTitle(section.title);
        for (const MainMenuItem& item : section.items) {
            if (item.isSeparator()) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(item.title);
            action->setShortcut(item.shortcut);
            action->setProperty("qxCommand", item.action);
            action->setProperty("qxToDelegate", item.toDelegate);
            if (item.toDelegate) {
                // The callback is copied into the connection, and calling an empty std::function
                // would throw, hence the test.
                QObject::connect(action, &QAction::triggered, bar, [quit] {
                    if (quit)
                        quit();
                });
            } else {
                const QString name = item.action;
                // Keeps the name, not a responder, because focus may have moved since the menu was
                // built.
                QObject::connect(action, &QAction::triggered, bar, [name] { sendMainMenuAction(name); });
            }
        }
        // Catches changes that come without a focus change, such as a different window state.
        QObject::connect(menu, &QMenu::aboutToShow, bar, [bar] { refreshEnabled(bar); });
    }
    // Shortcuts of disabled items do not fire, so the states follow the focus, not only the menus.
    QObject::connect(qApp, &QApplication::focusChanged, bar, [bar] { refreshEnabled(bar); });
    // Sets the first states, since no focus change or menu opening may have happened yet.
    refreshEnabled(bar);
    return bar;
}

} // namespace qx
