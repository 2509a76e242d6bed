#include "platform/gui/GuiTexts.h"

// The widget seams' texts on macOS.
namespace qx {

const GuiTexts& guiTexts() {
    static const GuiTexts texts{
        .alertWindowTitle = "Quorvix",
        .statusWindowTitle = "Quorvix",
        .statusWindowName = "Quorvix",
        .statusWindowMenu = "Menu",
    };
    return texts;
}

} // namespace qx
