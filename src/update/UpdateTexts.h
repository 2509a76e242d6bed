#pragma once

#include "Text.h"

namespace qx {

// The installer's user-visible texts: the short reasons an update failed (kept in "updateError"
// and shown in the update alert) and its log lines. "%1", "%2" stand for the values filled in
// (QString::arg). One table per operating system (texts/<os>/UpdateTexts.cpp).
struct UpdateTexts {
    Text skipped; // %1 version, %2 reason
    Text updating; // %1 running version, %2 new version
    Text downloadTimedOut;
    Text downloadFailed; // %1 what failed
    Text downloadHttp; // %1 status
    Text largerThan; // %1 bytes
    Text cannotKeep;
    Text cannotUnzip;
    Text noApp;
    Text wrongApp;
    Text notNewer; // %1 version
    Text signatureFailed;
    Text otherSigner;
    Text notApproved;
    Text cannotSwap;
    Text cannotWrite; // %1 folder
};

// This build's table.
const UpdateTexts& updateTexts();

} // namespace qx
