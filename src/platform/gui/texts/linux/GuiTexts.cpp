#include "platform/gui/GuiTexts.h"

// The widget seams' texts on Linux: the same words as on the Mac, where none names what Linux lacks.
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
