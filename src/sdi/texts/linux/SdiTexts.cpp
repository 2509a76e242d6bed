#include "sdi/SdiTexts.h"

// The SDI copies' texts on Linux. Screens are copied from their offscreen pages, which needs no
// permission anywhere; "can't copy windows" is only the X11 window source's failure (where the
// session is not X11 or the display lacks the extensions the capture reads it with), which the
// application's screens do not use.
namespace qx {

const SdiTexts& sdiTexts() {
    static const SdiTexts texts{
        .notFound = "Couldn't find the output window to copy.",
        .cannotCapture = "Quorvix can't copy windows here: it needs an X11 session with Composite, MIT-SHM and Damage.",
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
