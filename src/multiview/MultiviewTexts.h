#pragma once

#include "Text.h"

namespace qx {

// The multiview's user-visible texts: the errors its status reports for a person to read (the
// status's member names and the HTTP protocol's own words stay where they are used). "%1" stands
// for the value filled in (QString::arg). One table per operating system
// (texts/<os>/MultiviewTexts.cpp); the build takes its own.
struct MultiviewTexts {
    Text cannotOpen; // %1 device name; when the card layer gave no reason
};

// This build's table.
const MultiviewTexts& multiviewTexts();

} // namespace qx
