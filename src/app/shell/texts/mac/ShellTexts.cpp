/*
 * Supplies the macOS wording of the menu items, state phrases and alerts from a single constant
 * table. The code that shows a text chooses the field and inserts the values, so nothing here
 * depends on the program's state. Most fields read the same in the Linux table; those that differ
 * say "Mac" where that one says "computer" or "Linux". Shared wording is written out in both
 * files, so a change to it has to be made twice.
 */
#include "app/shell/ShellTexts.h"

// The application shell's texts on macOS.
namespace qx {

// Takes no language or platform argument: which wording a program gets is settled by which
// definition of this function is linked into it.
const ShellTexts& shellTexts() {
    // A function-local static is initialized once even when several threads make the first call
    // together, and being const it can be read from any thread afterwards. Placeholders go by
    // number and not by position, so startText could name %2 before %1 without a change in its
    // caller, but swapping the numbers would swap the values shown.
    static const ShellTexts texts{
        .appName = "Quorvix",
        .headerWithVenue = "Quorvix · %1",
        .roleState = "%1: %2",
        .dashboardOnly = "Dashboard only (no helper on this Mac)",
        .stateNotSetUp = "not set up",
        .stateStopped = "stopped",
        .stateInTerminal = "running in Terminal",
        .stateNotStarted = "not started",
        .stateStarting = "starting…",
        .stateRunning = "running",
        .stateRunningMinutes = "running · %1 min",
        .stateRunningHours = "running · %1 h %2 min",
        .installUpdateNow = "Install Update Now (%1)",
        .installsShortly = "Installs by itself shortly",
        .installsAfterService = "Installs by itself after the service",
        .updateAvailable = "Update Available (%1)…",
        .openDashboard = "Open Dashboard",
        .openDashboardInBrowser = "Open Dashboard in Browser",
        .openOfflinePanel = "Open Offline Panel",
        .showLog = "Show Log",
        .restartHelper = "Restart Helper",
        .takeOverFromTerminal = "Take Over from Terminal",
        .startHelper = "Start Helper",
        .screenRecordingAllowed = "Screen Recording: Allowed",
        .screenRecordingAllow = "Screen Recording: Allow…",
        .localNetwork = "Local Network…",
        .filesAndFolders = "Files and Folders…",
        .permissions = "Permissions",
        .startAtLogin = "Start at Login",
        .setUpHelperAgain = "Set Up Helper Again…",
        .setUpAsHelper = "Set Up This Mac as a Helper…",
        .versionLine = "Quorvix for Mac %1",
        .quitItem = "Quit Quorvix…",

        .takeOverTitle = "Run Quorvix from the menu bar?",
        .takeOverText = "This Mac's Quorvix helper (%1, %2) runs in a Terminal window today. Quorvix can take it over: "
                        "the Terminal window stops, and from now on the helper runs from this menu bar app and starts "
                        "at login.\n\nIt stops for a few seconds while it switches over.",
        .takeOverButton = "Take Over",
        .startTitle = "Start Quorvix on this Mac?",
        .startText = "This Mac is set up as the %1 for %2, but its helper isn't running. Only start it if this is the "
                     "Mac that should do that job (not a spare or an old one).",
        .startButton = "Start",
        .notNow = "Not Now",

        .quitTitle = "Quit Quorvix?",
        .quitText = "This stops Quorvix on this Mac (%1) until Quorvix is opened again or the Mac restarts.",
        .quitButton = "Quit",
        .cancel = "Cancel",
        .setupRunningTitle = "A setup is running…",
        .setupRunningText = "Quorvix is setting this Mac up as a helper. Quit anyway, and Quorvix quits as soon as the "
                            "setup has finished.",
        .quitAnyway = "Quit anyway",

        .moveTitle = "Move Quorvix to Applications?",
        .moveText = "Quorvix should live in your Applications folder so it can start by itself when this Mac starts.",
        .moveButton = "Move to Applications",
        .moveFailedTitle = "Couldn't move Quorvix",
        .moveFailedText = "Drag Quorvix into your Applications folder yourself, then open it from there.\n\n%1",

        .updateReadyTitle = "Quorvix %1 is ready",
        .updateFailedText = "This Mac didn't let Quorvix update itself (%1). Quit Quorvix and open it again to retry.",
        .updateWaitingText = "Close the Quorvix window and it installs by itself in a minute.",
    };
    // The reference points at the static table and not at a copy, so repeated calls cost no new
    // strings.
    return texts;
}

} // namespace qx
