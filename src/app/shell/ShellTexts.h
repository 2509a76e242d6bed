#pragma once

#include "Text.h"

namespace qx {

// The application shell's user-visible texts: the status menu, the delegate's alerts, the move
// offer and the update alert. "%1", "%2" stand for the values filled in (QString::arg). One table
// per operating system (texts/<os>/ShellTexts.cpp); the build takes its own.
struct ShellTexts {
    // Status menu.
    Text appName;
    Text headerWithVenue; // %1 venue
    Text roleState; // %1 role, %2 state
    Text dashboardOnly;
    Text stateNotSetUp;
    Text stateStopped;
    Text stateInTerminal;
    Text stateNotStarted;
    Text stateStarting;
    Text stateRunning;
    Text stateRunningMinutes; // %1 minutes
    Text stateRunningHours; // %1 hours, %2 minutes
    Text installUpdateNow; // %1 version
    Text installsShortly;
    Text installsAfterService;
    Text updateAvailable; // %1 version
    Text openDashboard;
    Text openDashboardInBrowser;
    Text openOfflinePanel;
    Text showLog;
    Text restartHelper;
    Text takeOverFromTerminal;
    Text startHelper;
    Text screenRecordingAllowed;
    Text screenRecordingAllow;
    Text localNetwork;
    Text filesAndFolders;
    Text permissions;
    Text startAtLogin;
    Text setUpHelperAgain;
    Text setUpAsHelper;
    Text versionLine; // %1 version
    Text quitItem;

    // Consent to run the helper.
    Text takeOverTitle;
    Text takeOverText; // %1 role, %2 venue
    Text takeOverButton;
    Text startTitle;
    Text startText; // %1 role, %2 venue
    Text startButton;
    Text notNow;

    // Quit.
    Text quitTitle;
    Text quitText; // %1 role
    Text quitButton;
    Text cancel;
    Text setupRunningTitle;
    Text setupRunningText;
    Text quitAnyway;

    // The move into the Applications folder.
    Text moveTitle;
    Text moveText;
    Text moveButton;
    Text moveFailedTitle;
    Text moveFailedText; // %1 the reason

    // The update alert.
    Text updateReadyTitle; // %1 version
    Text updateFailedText; // %1 the reason
    Text updateWaitingText;
};

// This build's table.
const ShellTexts& shellTexts();

} // namespace qx
