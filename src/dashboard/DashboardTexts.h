#pragma once

#include "Text.h"

namespace qx {

// The dashboard window's user-visible texts: its title and the buttons of a page's confirm. One
// table per operating system (texts/<os>/DashboardTexts.cpp); the build takes its own.
struct DashboardTexts {
    Text windowTitle;
    Text confirmOk;
    Text confirmCancel;
};

// This build's table.
const DashboardTexts& dashboardTexts();

} // namespace qx
