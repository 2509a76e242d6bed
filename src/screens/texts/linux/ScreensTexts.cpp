#include "screens/ScreensTexts.h"

// The screens' texts on Linux (the same as on macOS).
namespace qx {

const ScreensTexts& screensTexts() {
    static const ScreensTexts texts{
        .stageTitle = "QX Stage Display",
        .outputTitle = "QX Output · %1",
    };
    return texts;
}

} // namespace qx
