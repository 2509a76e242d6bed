#pragma once

#include "Text.h"

namespace qx::decklink {

// The card wrappers' user-visible texts (failures of opening a card, and the last error a frame
// left). "%@" stands for the values
// filled in (formatMessage). One table per operating system (texts/<os>/DeckLinkTexts.cpp).
struct DeckLinkTexts {
    Text notInstalled;
    Text outputNotConnected; // %@ card
    Text anOutput;
    Text cannotPlayOut; // %@ card
    Text modeUnsupported; // %@ card, %@ mode
    Text outputBusy; // %@ card
    Text noFrames;
    Text inputMissing; // %@ card
    Text anInput;
    Text cannotTakeIn; // %@ card
    Text inputBusy; // %@ card
    Text cannotStart; // %@ card

    // A frame's last error.
    Text unexpectedFormat;
    Text unexpectedCardFormat;
    Text cannotReadPicture;
    Text cannotSizePicture;
    Text frameRefused;
};

// This build's table.
const DeckLinkTexts& deckLinkTexts();

} // namespace qx::decklink
