/*
 * Checks the main menu in stages: its data model against a fixed table, the built menu bar against
 * that model, and then which object each command reaches. A command is offered to the focused
 * widget, then to its window, and application commands are answered by the application object.
 * That choice depends on the focus and active window of the whole process, so the routing tests
 * activate their window before they ask, and the last test needs no window to be active.
 */
#include "app/MainMenu.h"
#include "Activate.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>

#include <memory>

using namespace qx;
using namespace std::chrono_literals;

namespace {

// One expected item, with its menu's title repeated so that the table stays flat. For a separator
// only the menu and the "-" are compared.
struct Row {
    const char* menu;
    const char* title; // "-" for a separator
    const char* action;
    // Empty when the item has no shortcut; it then equals an empty QKeySequence.
    const char* keys;
};

// The whole main menu, item by item.
const Row expectedMenu[] = {
    {"Quorvix", "About Quorvix", "orderFrontStandardAboutPanel", ""},
    {"Quorvix", "-", "", ""},
    {"Quorvix", "Hide Quorvix", "hide", "Ctrl+H"},
    {"Quorvix", "Hide Others", "hideOtherApplications", "Ctrl+Alt+H"},
    {"Quorvix", "Show All", "unhideAllApplications", ""},
    {"Quorvix", "-", "", ""},
    {"Quorvix", "Quit Quorvix", "quit", "Ctrl+Q"},
    {"Edit", "Undo", "undo", "Ctrl+Z"},
    {"Edit", "Redo", "redo", "Ctrl+Shift+Z"},
    {"Edit", "-", "", ""},
    {"Edit", "Cut", "cut", "Ctrl+X"},
    {"Edit", "Copy", "copy", "Ctrl+C"},
    {"Edit", "Paste", "paste", "Ctrl+V"},
    {"Edit", "Select All", "selectAll", "Ctrl+A"},
    {"View", "Reload", "reloadDashboard", "Ctrl+R"},
    {"View", "Dashboard Home", "goHome", "Ctrl+Shift+D"},
    {"View", "-", "", ""},
    {"View", "Actual Size", "actualSize", "Ctrl+0"},
    {"View", "Zoom In", "zoomIn", "Ctrl++"},
    {"View", "Zoom Out", "zoomOut", "Ctrl+-"},
    {"View", "-", "", ""},
    {"View", "Open in Browser", "openInBrowser", "Ctrl+Shift+B"},
    {"View", "Enter Full Screen", "toggleFullScreen", "Ctrl+Meta+F"},
    {"Window", "Minimize", "performMiniaturize", "Ctrl+M"},
    {"Window", "Close", "performClose", "Ctrl+W"},
};

TEST(MainMenu, ModelHoldsTheFourMenusItemByItem) {
    const QList<MainMenuSection> model = mainMenuModel();
    QStringList titles;
    for (const auto& s : model)
        titles << s.title;
    EXPECT_EQ(titles, QStringList({"Quorvix", "Edit", "View", "Window"}));

    // Runs on across all sections, so the order of the menus is checked along with the order of
    // their items.
    int row = 0;
    for (const auto& section : model) {
        for (const auto& item : section.items) {
            // Must stop the test before the table is indexed, or an extra item would read past its
            // end. Missing items show up in the count after the loops.
            ASSERT_LT(row, int(std::size(expectedMenu))) << "extra item " << item.title.toStdString();
            const Row& want = expectedMenu[row++];
            SCOPED_TRACE(std::string(want.menu) + " / " + want.title);
            EXPECT_EQ(section.title, want.menu);
            if (QString(want.title) == "-") {
                EXPECT_TRUE(item.isSeparator());
                continue;
            }
            EXPECT_FALSE(item.isSeparator());
            EXPECT_EQ(item.title, want.title);
            EXPECT_EQ(item.action, want.action);
            // Compares parsed key sequences, not text, so "Ctrl++" stands for Ctrl with the plus
            // key.
            EXPECT_EQ(item.shortcut, QKeySequence(want.keys));
            EXPECT_EQ(item.toDelegate, item.action == "quit") << "only Quit goes to the delegate";
        }
    }
    EXPECT_EQ(row, int(std::size(expectedMenu)));
}

// A window that answers the View commands, as the dashboard does.
class FakeDashboard : public QMainWindow {
    Q_OBJECT
public:
    // Keeps the commands in order of arrival, so one that is delivered twice or to the wrong slot
    // shows up.
    QStringList received;
public slots:
    // The slots bear the names of the model's actions, by which a command finds its receiver.
    // There is no goHome here on purpose of the routing test, which needs a command that nobody
    // answers.
    void reloadDashboard() { received << "reloadDashboard"; }
    void zoomIn() { received << "zoomIn"; }
};

// Searches the bar's children at every depth, so items inside the menus are found as well as the
// menus' own actions. The text must match exactly, and the result is null when no action has it.
QAction* findAction(QMenuBar* bar, const QString& title) {
    for (QAction* a : bar->findChildren<QAction*>())
        if (a->text() == title)
            return a;
    return nullptr;
}

TEST(MainMenu, MenuBarMirrorsTheModelAndQuitCallsTheDelegate) {
    QMainWindow window;
    int quits = 0;
    QMenuBar* bar = buildMainMenu(&window, [&] { ++quits; });
    // The window takes ownership of the bar, so the test does not delete it.
    window.setMenuBar(bar);

    const QList<QAction*> tops = bar->actions();
    // The loop below indexes both lists up to 3, so a wrong count has to end the test here. The
    // item counts are asserted for the same reason.
    ASSERT_EQ(tops.size(), 4);
    const QList<MainMenuSection> model = mainMenuModel();
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(tops[i]->menu());
        EXPECT_EQ(tops[i]->text(), model[i].title);
        EXPECT_EQ(tops[i]->menu()->title(), model[i].title);
        const QList<QAction*> items = tops[i]->menu()->actions();
        ASSERT_EQ(items.size(), model[i].items.size());
        for (int j = 0; j < items.size(); ++j) {
            EXPECT_EQ(items[j]->isSeparator(), model[i].items[j].isSeparator());
            EXPECT_EQ(items[j]->text(), model[i].items[j].title);
            EXPECT_EQ(items[j]->shortcut(), model[i].items[j].shortcut);
        }
    }
    QAction* quit = findAction(bar, "Quit Quorvix");
    ASSERT_TRUE(quit);
    EXPECT_TRUE(quit->isEnabled());
    quit->trigger();
    EXPECT_EQ(quits, 1);
}

TEST(MainMenu, CommandsGoToTheFocusedWidgetThenItsWindowElseTheyAreDisabled) {
    FakeDashboard dashboard;
    // The layout and the line edit end up as children of this widget and the widget as a child of
    // the window, which deletes them all.
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    auto* field = new QLineEdit("projector left");
    layout->addWidget(field);
    dashboard.setCentralWidget(central);
    QMenuBar* bar = buildMainMenu(&dashboard, [] {});
    dashboard.setMenuBar(bar);
    dashboard.show();
    ASSERT_TRUE(makeActive(&dashboard, field));

    // Edit commands: the line edit answers them.
    ASSERT_TRUE(makeActive(&dashboard, field));
    EXPECT_EQ(mainMenuResponder("selectAll"), field);
    // Has to come before Cut, which removes only selected text. The single Undo then reverts just
    // that cut.
    findAction(bar, "Select All")->trigger();
    EXPECT_EQ(field->selectedText(), "projector left");
    findAction(bar, "Cut")->trigger();
    EXPECT_EQ(field->text(), "");
    findAction(bar, "Undo")->trigger();
    EXPECT_EQ(field->text(), "projector left");

    // View commands: the line edit has none, so its window answers.
    ASSERT_TRUE(makeActive(&dashboard, field));
    // Focus is still in the line edit, so this shows the search moving on from a widget that lacks
    // the command to the window around it.
    EXPECT_EQ(mainMenuResponder("reloadDashboard"), &dashboard);
    findAction(bar, "Reload")->trigger();
    findAction(bar, "Zoom In")->trigger();
    EXPECT_EQ(dashboard.received, QStringList({"reloadDashboard", "zoomIn"}));

    // Nobody answers "goHome" here: its item is disabled, and sending it does nothing.
    EXPECT_EQ(mainMenuResponder("goHome"), nullptr);
    // An item's enabled state follows from whether anything answers its command at the moment, so
    // Reload is enabled in the same menu.
    EXPECT_FALSE(findAction(bar, "Dashboard Home")->isEnabled());
    EXPECT_TRUE(findAction(bar, "Reload")->isEnabled());
    EXPECT_FALSE(sendMainMenuAction("goHome"));
    // Linux cannot hide other applications.
    EXPECT_FALSE(findAction(bar, "Hide Others")->isEnabled());
    EXPECT_TRUE(findAction(bar, "Hide Quorvix")->isEnabled());
    EXPECT_TRUE(findAction(bar, "About Quorvix")->isEnabled());

    // Window commands act on the active window.
    ASSERT_TRUE(makeActive(&dashboard, field));
    findAction(bar, "Enter Full Screen")->trigger();
    EXPECT_TRUE(dashboard.isFullScreen());
    // The item is found by the same title again, so its text does not change while the window is
    // full screen.
    findAction(bar, "Enter Full Screen")->trigger();
    EXPECT_FALSE(dashboard.isFullScreen());
    // Comes last because it hides the window that the other commands need.
    findAction(bar, "Close")->trigger();
    EXPECT_FALSE(dashboard.isVisible());
}

TEST(MainMenu, WithoutAWindowOnlyApplicationCommandsAnswer) {
    // A window left active by an earlier test would answer some of these commands, so the test
    // stops here if there is one.
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    EXPECT_EQ(mainMenuResponder("reloadDashboard"), nullptr);
    EXPECT_EQ(mainMenuResponder("performClose"), nullptr);
    EXPECT_EQ(mainMenuResponder("copy"), nullptr);
    // Hiding concerns the whole application, so it has a receiver even with no window or focused
    // widget.
    EXPECT_EQ(mainMenuResponder("hide"), QApplication::instance());
}

} // namespace

#include "MainMenuTest.moc"
