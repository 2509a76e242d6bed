#pragma once

#include "Text.h"

namespace qx {

// The main menu's user-visible texts: the menus' titles, their items and the about panel that
// "About Quorvix" shows where the system has none of its own. "%1" stands for the value filled in
// (QString::arg). One table per operating system (texts/<os>/MainMenuTexts.cpp); the build takes
// its own.
struct MainMenuTexts {
    // The "Quorvix" menu.
    Text appMenu;
    Text about;
    Text hide;
    Text hideOthers;
    Text showAll;
    Text quit;

    // The "Edit" menu.
    Text editMenu;
    Text undo;
    Text redo;
    Text cut;
    Text copy;
    Text paste;
    Text selectAll;

    // The "View" menu.
    Text viewMenu;
    Text reload;
    Text dashboardHome;
    Text actualSize;
    Text zoomIn;
    Text zoomOut;
    Text openInBrowser;
    Text enterFullScreen;

    // The "Window" menu.
    Text windowMenu;
    Text minimize;
    Text close;

    // The about panel.
    Text aboutTitle;
    Text aboutText; // %1 version (rich text)
};

// This build's table.
const MainMenuTexts& mainMenuTexts();

} // namespace qx
