/*
 * Turns one StatusMenuInput snapshot into the list of entries for the status menu, without
 * creating any widgets. buildStatusMenu appends entries from top to bottom, so the order of its
 * statements is the order on screen. Commands carry an action name as a string, which has to match
 * a name that AppDelegate::perform knows. Whether an old setup is present affects both the state
 * line and the start command, so one OldSetup object is passed through the build and both see the
 * same answer.
 */
#include "app/shell/StatusMenuModel.h"

#include "app/shell/ShellTexts.h"

#include <QTextBoundaryFinder>

namespace qx {

namespace {

// Answers the costly question once, however often the menu needs it.
class OldSetup {
public:
    // Keeps only a reference, so the function must outlive this object; here it belongs to the
    // caller's input.
    explicit OldSetup(const std::function<bool()>& ask) : ask_(ask) {}
    bool operator()() {
        // Asked on first use, so a menu that never needs the answer never pays for it. An empty
        // function counts as no.
        if (!answer_)
            answer_ = ask_ ? ask_() : false;
        return *answer_;
    }

private:
    const std::function<bool()>& ask_;
    std::optional<bool> answer_;
};

QString stateText(const StatusMenuInput& in, OldSetup& oldSetup) {
    using State = Helper::State;
    const ShellTexts& tx = shellTexts();
    // Only Running leaves the switch, to have its running time added below.
    switch (in.state) {
    case State::NotSetUp:
        return QString(tx.stateNotSetUp);
    case State::Stopped:
        if (in.tookOver)
            return QString(tx.stateStopped);
        return oldSetup() ? QString(tx.stateInTerminal) : QString(tx.stateNotStarted);
    case State::Starting:
        return QString(tx.stateStarting);
    case State::Running:
        break;
    }
    if (!in.startedAt)
        return QString(tx.stateRunning);
    // A start time later than now, as after a clock change, gives zero or less and so falls under
    // the plain running text.
    const qint64 minutes = in.startedAt->secsTo(in.now) / 60; // truncates toward zero
    if (minutes < 1)
        return QString(tx.stateRunning);
    if (minutes < 60)
        return QString(tx.stateRunningMinutes).arg(minutes);
    // 135 minutes become 2 hours and 15 minutes.
    return QString(tx.stateRunningHours).arg(minutes / 60).arg(minutes % 60);
}

} // namespace

bool MenuItem::operator==(const MenuItem& o) const {
    if (kind != o.kind || title != o.title || enabled != o.enabled || checked != o.checked || action != o.action ||
        items.size() != o.items.size())
        return false;
    // The sizes were found equal above, so the index is valid in both lists. Submenus are compared
    // recursively, and order counts.
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (!(items[i] == o.items[i]))
            return false;
    }
    return true;
}

// Counts user-perceived characters, so a letter with a combining accent or a surrogate pair is
// never cut in half. A count of zero gives an empty string.
QString firstCharacters(const QString& text, int count) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        // The finder reports -1 past the end: the text has fewer than count characters and is
        // returned whole.
        if (next < 0)
            return text;
        end = next;
    }
    return text.left(end);
}

// Uses its own OldSetup, so each call may ask the question again.
QString stateText(const StatusMenuInput& in) {
    OldSetup oldSetup(in.oldSetupPresent);
    return stateText(in, oldSetup);
}

QList<MenuItem> buildStatusMenu(const StatusMenuInput& in) {
    OldSetup oldSetup(in.oldSetupPresent);
    const ShellTexts& tx = shellTexts();
    const bool media = in.role == QLatin1String("media");
    QList<MenuItem> m;

    if (in.installed) {
        m << MenuItem::header(QString(tx.headerWithVenue).arg(in.venueName));
        // Both values go into one arg call, so a "%2" inside the role name is not taken for a
        // placeholder.
        m << MenuItem::status(QString(tx.roleState).arg(in.roleName, stateText(in, oldSetup)));
        if (!in.lastLogLine.isEmpty())
            m << MenuItem::info(firstCharacters(in.lastLogLine, 80));
    } else {
        m << MenuItem::header(QString(tx.appName));
        m << MenuItem::info(QString(tx.dashboardOnly));
    }
    m << MenuItem::separator();

    if (in.update) {
        if (in.canSelfUpdate) {
            m << MenuItem::command(QString(tx.installUpdateNow).arg(in.update->version),
                                   QStringLiteral("installUpdateNow"));
            m << MenuItem::info(in.update->installNow ? QString(tx.installsShortly)
                                                      : QString(tx.installsAfterService));
        } else {
            m << MenuItem::command(QString(tx.updateAvailable).arg(in.update->version),
                                   QStringLiteral("openUpdate"));
        }
        // Added only with the update entries; otherwise two separators would meet.
        m << MenuItem::separator();
    }

    m << MenuItem::command(QString(tx.openDashboard), QStringLiteral("showDashboard"));
    m << MenuItem::command(QString(tx.openDashboardInBrowser), QStringLiteral("openDashboard"));

    if (in.installed) {
        if (media)
            m << MenuItem::command(QString(tx.openOfflinePanel), QStringLiteral("openPanel"));
        m << MenuItem::command(QString(tx.showLog), QStringLiteral("showLog"));
        m << MenuItem::separator();
        // Exactly one of the three commands is appended, and m.last() below must still refer to
        // it, so nothing may be added in between.
        if (in.tookOver)
            m << MenuItem::command(QString(tx.restartHelper), QStringLiteral("restartHelper"));
        else if (oldSetup())
            m << MenuItem::command(QString(tx.takeOverFromTerminal), QStringLiteral("takeOverNow"));
        else
            m << MenuItem::command(QString(tx.startHelper), QStringLiteral("takeOverNow"));
        // While an installer rewrites the helper's files, starting the helper would run them half-written.
        m.last().enabled = !in.setupRunning;

        QList<MenuItem> permissions;
        // Other roles get a submenu with just the two entries below.
        if (media) {
            permissions << (in.screenCaptureGranted
                                ? MenuItem::command(QString(tx.screenRecordingAllowed),
                                                    QStringLiteral("openScreenRecording"), true)
                                : MenuItem::command(QString(tx.screenRecordingAllow),
                                                    QStringLiteral("openScreenRecording")));
        }
        permissions << MenuItem::command(QString(tx.localNetwork), QStringLiteral("openLocalNetwork"));
        permissions << MenuItem::command(QString(tx.filesAndFolders), QStringLiteral("openFiles"));
        m << MenuItem::submenu(QString(tx.permissions), permissions);

        m << MenuItem::command(QString(tx.startAtLogin), QStringLiteral("toggleLogin"), in.loginEnabled);
        m << MenuItem::command(QString(tx.setUpHelperAgain), QStringLiteral("showSetup"));
    } else {
        m << MenuItem::command(QString(tx.setUpAsHelper), QStringLiteral("showSetup"));
    }

    m << MenuItem::separator();
    m << MenuItem::info(QString(tx.versionLine).arg(in.version));
    m << MenuItem::command(QString(tx.quitItem), QStringLiteral("quit"));
    return m;
}

} // namespace qx
