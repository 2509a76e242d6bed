/*
 * Holds the wording of the application shell on Linux as one constant table, handed out by
 * reference. Callers pick a field and fill its numbered placeholders themselves, as
 * UpdateController::openUpdate() does with the version in updateReadyTitle and the error in
 * updateFailedText. The macOS file defines the same function with the same signature, so a program
 * can link only one of the two. A placeholder added, dropped or renumbered here therefore has to
 * change there and in the calling code as well.
 */
#include "app/shell/ShellTexts.h"

// The application shell's texts on Linux: the macOS ones, except where those name what Linux lacks
// (this Mac, the Mac's own names for things).
namespace qx {

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference. Later calls return the same object.
const ShellTexts& shellTexts() {
    // Designated initializers have to follow the order in which ShellTexts declares its fields, so
    // a new text goes at the matching place. A field left out still compiles and just keeps its
    // default, so a forgotten text shows up only on screen. Long texts are adjacent literals
    // joined without a gap, which is why each piece ends in a space.
    static const ShellTexts texts{
        .appName = "Quorvix",
        .headerWithVenue = "Quorvix · %1",
        .roleState = "%1: %2",
        .dashboardOnly = "Dashboard only (no helper on this computer)",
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
        .setUpAsHelper = "Set Up This Computer as a Helper…",
        .versionLine = "Quorvix for Linux %1",
        .quitItem = "Quit Quorvix…",

        .takeOverTitle = "Run Quorvix from the menu bar?",
        .takeOverText = "This computer's Quorvix helper (%1, %2) runs in a Terminal window today. Quorvix can take it over: "
                        "the Terminal window stops, and from now on the helper runs from this menu bar app and starts "
                        "at login.\n\nIt stops for a few seconds while it switches over.",
        .takeOverButton = "Take Over",
        .startTitle = "Start Quorvix on this computer?",
        .startText = "This computer is set up as the %1 for %2, but its helper isn't running. Only start it if this is the "
                     "computer that should do that job (not a spare or an old one).",
        .startButton = "Start",
        .notNow = "Not Now",

        .quitTitle = "Quit Quorvix?",
        .quitText = "This stops Quorvix on this computer (%1) until Quorvix is opened again or the computer restarts.",
        .quitButton = "Quit",
        .cancel = "Cancel",
        .setupRunningTitle = "A setup is running…",
        .setupRunningText = "Quorvix is setting this computer up as a helper. Quit anyway, and Quorvix quits as soon as the "
                            "setup has finished.",
        .quitAnyway = "Quit anyway",

        .moveTitle = "Move Quorvix to Applications?",
        .moveText = "Quorvix should live in your Applications folder so it can start by itself when this computer starts.",
        .moveButton = "Move to Applications",
        .moveFailedTitle = "Couldn't move Quorvix",
        .moveFailedText = "Drag Quorvix into your Applications folder yourself, then open it from there.\n\n%1",

        .updateReadyTitle = "Quorvix %1 is ready",
        .updateFailedText = "This computer didn't let Quorvix update itself (%1). Quit Quorvix and open it again to retry.",
        .updateWaitingText = "Close the Quorvix window and it installs by itself in a minute.",
    };
    // QString::arg fills the lowest number still open: 1 and then 15 turn stateRunningHours into
    // "running · 1 h 15 min".
    return texts;
}

} // namespace qx
