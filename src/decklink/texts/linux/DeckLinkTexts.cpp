/*
 * Supplies the Linux wording as one table, built on first use and handed out by reference for the
 * rest of the process.
 */
#include "decklink/DeckLinkTexts.h"

// The card wrappers' texts on Linux: a card or driver is missing from "this computer".
namespace qx::decklink {

const DeckLinkTexts& deckLinkTexts() {
    // Designated initialisers must follow the order in which DeckLinkTexts declares its members.
    // Each %@ marks a place for a name; modeUnsupported is the one text here with two, so
    // rewording it must keep their order.
    static const DeckLinkTexts texts{
        .notInstalled = "Blackmagic Desktop Video isn't installed on this computer.",
        .outputNotConnected = "%@ isn't connected.",
        .anOutput = "That DeckLink output",
        .cannotPlayOut = "%@ can't play out video.",
        .modeUnsupported = "%@ doesn't support %@.",
        .outputBusy = "%@ is busy. Another app (like ProPresenter) may be using it.",
        .noFrames = "Couldn't make video frames for the card.",
        .inputMissing = "%@ isn't on this computer.",
        .anInput = "That DeckLink input",
        .cannotTakeIn = "%@ can't take video in.",
        .inputBusy = "%@ is busy. Another app may be using it, or it's set as an output in Desktop Video Setup.",
        .cannotStart = "Couldn't start %@.",

        .unexpectedFormat = "Unexpected picture format.",
        .unexpectedCardFormat = "Unexpected picture format from the card.",
        .cannotReadPicture = "Couldn't read the picture.",
        .cannotSizePicture = "Couldn't size the picture.",
        .frameRefused = "The card didn't take the frame.",
    };
    return texts;
}

} // namespace qx::decklink
