/*
 * Supplies the setup window's Linux wording as one static table, built on the first call and
 * handed out by reference.
 */
#include "setup/SetupTexts.h"

// The setup window's texts on Linux: the computer being set up is "this computer".
namespace qx {

const SetupTexts& setupTexts() {
    // SetupWindow fills the markers by number, role before venue in againInformative, so a
    // rewording has to keep their meaning. The texts bound for the log end in their own line feed
    // because append() adds none; success and failure also begin with one, to stand apart from the
    // installer's last output.
    static const SetupTexts texts{
        .windowTitle = "Set Up This Computer as a Helper",
        .heading = "Set Up This Computer as a Quorvix Helper",
        .explanation =
            "Only for the computer that runs ProPresenter (Main Computer), SuperRack (front of house), Ableton "
            "(Stream Mix) or makes your builds (Build Computer). In Quorvix, open Connections (or Build settings "
            "for a Build Computer), pick that part and press Create setup command. Copy it and paste it here.",
        .placeholder = "Paste the setup command or code",
        .button = "Set Up",
        .notACommand = "That doesn't look like a Quorvix setup command. Copy it again from Connections.\n",
        .againMessage = "Set this computer up again?",
        .againInformative = "This computer is already set up as %1 for %2. Setting it up again replaces those settings.",
        .againButton = "Set Up Again",
        .cancelButton = "Cancel",
        .settingUpFrom = "Setting up from %1...\n",
        .couldNotStart = "Couldn't start the setup: %1\n",
        .success = "\nAll set. Quorvix is running this computer's helper from the menu bar.\n",
        .failure =
            "\nSetup didn't finish. Check the message above, then try again (a setup command works for one hour).\n",
    };
    return texts;
}

} // namespace qx
