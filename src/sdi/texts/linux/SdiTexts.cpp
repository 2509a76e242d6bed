#include "sdi/SdiTexts.h"

// The SDI copies' texts on Linux. X11 asks no permission: a window cannot be copied where the
// session is not X11 or the display lacks the extensions the capture reads it with.
namespace qx {

const SdiTexts& sdiTexts() {
    static const SdiTexts texts{
        .notFound = "Couldn't find the output window to copy.",
        .cannotCapture = "Quorvix can't copy windows here: it needs an X11 session with Composite, MIT-SHM and Damage.",
        .stoppedPrefix = "Copying the screen stopped: ",
        .activityReason = "Sending QX Screens to SDI",
        .pretendModel = "Test (no card)",
        .cannotOpen = "Couldn't open %1.",
    };
    return texts;
}

} // namespace qx
