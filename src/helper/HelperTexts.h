#pragma once

#include "Text.h"

namespace qx {

// The helper configuration's user-visible texts: the display names of the roles and campuses that
// the status menu and the alerts name. The helper log's lines are not among them: the log is read
// by tools as much as by people and keeps one form on every system. One table per operating
// system (texts/<os>/HelperTexts.cpp); the build takes its own.
struct HelperTexts {
    Text roleFrontOfHouse;
    Text roleStreamMix;
    Text roleBuildComputer;
    Text roleMainComputer; // any other role
    Text campusHollowmere;
    Text campusBrackenford;
};

// This build's table.
const HelperTexts& helperTexts();

} // namespace qx
