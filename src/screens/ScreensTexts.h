#pragma once

#include "Text.h"

namespace qx {

// The screens' user-visible texts (their windows' titles). "%1" stands for the value filled in
// (QString::arg). One table per operating system (texts/<os>/ScreensTexts.cpp).
struct ScreensTexts {
    Text stageTitle;
    Text outputTitle; // %1 the screen's key
};

// This build's table.
const ScreensTexts& screensTexts();

} // namespace qx
