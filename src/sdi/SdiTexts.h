#pragma once

#include "Text.h"

namespace qx {

// The SDI copies' user-visible texts (their status errors, the test devices' model, the reason
// given for keeping the display awake). One table per operating system (texts/<os>/SdiTexts.cpp).
struct SdiTexts {
    Text notFound;
    Text cannotCapture; // the system lets nothing copy the window
    Text stoppedPrefix; // followed by the reason
    Text pageEnded;     // a reason: the page's renderer went away
    Text screenClosed;  // a reason: the screen being copied is gone
    Text activityReason;
    Text pretendModel;
    Text cannotOpen; // %1 device name
};

// This build's table.
const SdiTexts& sdiTexts();

} // namespace qx
