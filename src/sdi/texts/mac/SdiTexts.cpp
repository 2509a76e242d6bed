#include "sdi/SdiTexts.h"

// The SDI copies' texts on macOS.
namespace qx {

const SdiTexts& sdiTexts() {
    static const SdiTexts texts{
        .notFound = "Couldn't find the output window to copy.",
        .cannotCapture = "Quorvix needs Screen Recording: System Settings › Privacy & Security › Screen Recording.",
        .stoppedPrefix = "Copying the screen stopped: ",
        .pageEnded = "The screen's page stopped drawing.",
        .screenClosed = "The screen was closed.",
        .activityReason = "Sending QX Screens to SDI",
        .pretendModel = "Test (no card)",
        .cannotOpen = "Couldn't open %1.",
    };
    return texts;
}

} // namespace qx
