#include "app/MainMenuTexts.h"

// The main menu's texts on Linux: the same words as on the Mac, where none names what Linux lacks.
namespace qx {

const MainMenuTexts& mainMenuTexts() {
    static const MainMenuTexts texts{
        .appMenu = "Quorvix",
        .about = "About Quorvix",
        .hide = "Hide Quorvix",
        .hideOthers = "Hide Others",
        .showAll = "Show All",
        .quit = "Quit Quorvix",

        .editMenu = "Edit",
        .undo = "Undo",
        .redo = "Redo",
        .cut = "Cut",
        .copy = "Copy",
        .paste = "Paste",
        .selectAll = "Select All",

        .viewMenu = "View",
        .reload = "Reload",
        .dashboardHome = "Dashboard Home",
        .actualSize = "Actual Size",
        .zoomIn = "Zoom In",
        .zoomOut = "Zoom Out",
        .openInBrowser = "Open in Browser",
        .enterFullScreen = "Enter Full Screen",

        .windowMenu = "Window",
        .minimize = "Minimize",
        .close = "Close",

        .aboutTitle = "About Quorvix",
        .aboutText = "<b>Quorvix</b><p>Version %1</p>",
    };
    return texts;
}

} // namespace qx
