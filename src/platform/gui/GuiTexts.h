#pragma once

#include "Text.h"

namespace qx {

// The widget seams' user-visible texts: the alerts' window title and the status item's stand-in
// window, which shows where no tray takes the item (the Mac's menu bar always does, so its table
// names those words only to keep every system's table alike). One table per operating system
// (texts/<os>/GuiTexts.cpp); the build takes its own.
struct GuiTexts {
    Text alertWindowTitle;
    Text statusWindowTitle;
    Text statusWindowName;
    Text statusWindowMenu; // the button that opens the status menu
};

// This build's table.
const GuiTexts& guiTexts();

} // namespace qx
