#include "app/MainMenu.h"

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
    if (action == QLatin1String("hideOtherApplications"))
        return platform::canHideOtherApplications();
    return action == QLatin1String("orderFrontStandardAboutPanel") || action == QLatin1String("hide") ||
           action == QLatin1String("unhideAllApplications");
}

bool hasSlot(const QObject* object, const QString& action) {
    const QByteArray signature = action.toLatin1() + "()";
    const int index = object->metaObject()->indexOfMethod(signature.constData());
    if (index < 0)
        return false;
    const QMetaMethod method = object->metaObject()->method(index);
    return method.methodType() == QMetaMethod::Slot && method.access() == QMetaMethod::Public;
}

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
        window->setWindowState(window->windowState() ^ Qt::WindowFullScreen);
    }
}

void runApplicationCommand(const QString& action) {
    if (action == QLatin1String("orderFrontStandardAboutPanel")) {
        QMessageBox::about(QApplication::activeWindow(), QStringLiteral("About Quorvix"),
                           QStringLiteral("<b>Quorvix</b><p>Version %1</p>").arg(QString::fromUtf8(build::version)));
    } else if (action == QLatin1String("hide")) {
        platform::hideApplication();
    } else if (action == QLatin1String("hideOtherApplications")) {
        platform::hideOtherApplications();
    } else if (action == QLatin1String("unhideAllApplications")) {
        platform::unhideAllApplications();
    }
}

void refreshEnabled(QMenuBar* bar) {
    const auto actions = bar->findChildren<QAction*>();
    for (QAction* action : actions) {
        const QString command = action->property("qxCommand").toString();
        if (!command.isEmpty() && !action->property("qxToDelegate").toBool())
            action->setEnabled(mainMenuResponder(command) != nullptr);
    }
}

} // namespace

QList<MainMenuSection> mainMenuModel() {
    MainMenuItem quit = command("Quit Quorvix", "quit", "Ctrl+Q");
    quit.toDelegate = true;
    return {
        {QStringLiteral("Quorvix"),
         {command("About Quorvix", "orderFrontStandardAboutPanel"), separator(),
          command("Hide Quorvix", "hide", "Ctrl+H"), command("Hide Others", "hideOtherApplications", "Ctrl+Alt+H"),
          command("Show All", "unhideAllApplications"), separator(), quit}},
        {QStringLiteral("Edit"),
         {command("Undo", "undo", "Ctrl+Z"), command("Redo", "redo", "Ctrl+Shift+Z"), separator(),
          command("Cut", "cut", "Ctrl+X"), command("Copy", "copy", "Ctrl+C"), command("Paste", "paste", "Ctrl+V"),
          command("Select All", "selectAll", "Ctrl+A")}},
        {QStringLiteral("View"),
         {command("Reload", "reloadDashboard", "Ctrl+R"), command("Dashboard Home", "goHome", "Ctrl+Shift+D"),
          separator(), command("Actual Size", "actualSize", "Ctrl+0"), command("Zoom In", "zoomIn", "Ctrl++"),
          command("Zoom Out", "zoomOut", "Ctrl+-"), separator(),
          command("Open in Browser", "openInBrowser", "Ctrl+Shift+B"),
          command("Enter Full Screen", "toggleFullScreen", "Ctrl+Meta+F")}},
        {QStringLiteral("Window"),
         {command("Minimize", "performMiniaturize", "Ctrl+M"), command("Close", "performClose", "Ctrl+W")}},
    };
}

QObject* mainMenuResponder(const QString& action) {
    for (QWidget* widget = chainStart(); widget; widget = widget->parentWidget()) {
        if (hasSlot(widget, action))
            return widget;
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
    if (responder == QApplication::instance()) {
        runApplicationCommand(action);
    } else if (hasSlot(responder, action)) {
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
                QObject::connect(action, &QAction::triggered, bar, [quit] {
                    if (quit)
                        quit();
                });
            } else {
                const QString name = item.action;
                QObject::connect(action, &QAction::triggered, bar, [name] { sendMainMenuAction(name); });
            }
        }
        QObject::connect(menu, &QMenu::aboutToShow, bar, [bar] { refreshEnabled(bar); });
    }
    // Shortcuts of disabled items do not fire, so the states follow the focus, not only the menus.
    QObject::connect(qApp, &QApplication::focusChanged, bar, [bar] { refreshEnabled(bar); });
    refreshEnabled(bar);
    return bar;
}

} // namespace qx
