// The status menu as data: every table of the menu, read item by item.
#include "app/shell/StatusMenuModel.h"
#include "MenuSearch.h"
#include "helper/HelperConfig.h"

#include "QtPrinters.h"

#include <gmock/gmock.h>

using namespace qx;
using Kind = MenuItem::Kind;
using State = Helper::State;

namespace {

// The clock is pinned so that durations come out the same on each run: a start at kNow minus 75
// minutes reads "1 h 15 min" whatever the machine's own time is.
const QDateTime kNow = QDateTime(QDate(2026, 3, 1), QTime(12, 0, 0));

// A computer set up from a .env text, the way the delegate fills the record.
StatusMenuInput setUp(const QString& env, State state = State::Running) {
    // Role, role name and venue name come out of the real .env parser, so a test names only the
    // keys it cares about, and a change in how HelperConfig maps a role shows up in these menus
    // too.
    HelperConfig c;
    c.applyEnv(env);
    StatusMenuInput in;
    in.installed = true;
    in.role = c.role;
    in.roleName = c.roleName();
    in.venueName = c.venueName();
    in.state = state;
    in.now = kNow;
    in.version = QStringLiteral("1.4.2");
    // With consent given, building the menu for a stopped helper does not ask about an earlier
    // install, so tests may leave oldSetupPresent unset. A test that sets tookOver to false
    // supplies that callback before building.
    in.tookOver = true;
    return in;
}

// Reads the top level only: a submenu appears as its title, without its entries. Separators become
// "---", so grouping and order can be compared as one list of strings.
QStringList titles(const QList<MenuItem>& items) {
    QStringList out;
    for (const MenuItem& i : items)
        out << (i.kind == Kind::Separator ? QStringLiteral("---") : i.title);
    return out;
}

using qx::test::find;

// Gives the title of the first Status item, or an empty string when there is none, so a comparison
// with the expected text fails instead of crashing.
QString statusLine(const QList<MenuItem>& items) {
    for (const MenuItem& i : items) {
        if (i.kind == Kind::Status)
            return i.title;
    }
    return {};
}

} // namespace

TEST(StatusMenu, NotSetUpIsExactlyTheDashboardOnlyMenu) {
    StatusMenuInput in;
    in.version = QStringLiteral("1.4.2");
    // ADD_FAILURE records the failure but does not leave the lambda, so a value still has to be
    // returned. The check fails the test as soon as the builder calls this at all.
    in.oldSetupPresent = [] {
        ADD_FAILURE() << "a computer that is not set up has no earlier helper to look for";
        return true;
    };
    const QList<MenuItem> m = buildStatusMenu(in);
    // The whole list is compared in order, so an extra, missing or moved entry fails as surely as
    // a changed title. A default StatusMenuInput counts as not set up, which is why only the
    // version is filled in above.
    const QList<MenuItem> expected = {
        MenuItem::header(QStringLiteral("Quorvix")),
        MenuItem::info(QStringLiteral("Dashboard only (no helper on this computer)")),
        MenuItem::separator(),
        MenuItem::command(QStringLiteral("Open Dashboard"), QStringLiteral("showDashboard")),
        MenuItem::command(QStringLiteral("Open Dashboard in Browser"), QStringLiteral("openDashboard")),
        MenuItem::command(QStringLiteral("Set Up This Computer as a Helper…"), QStringLiteral("showSetup")),
        MenuItem::separator(),
        MenuItem::info(QStringLiteral("Quorvix for Linux 1.4.2")),
        MenuItem::command(QStringLiteral("Quit Quorvix…"), QStringLiteral("quit")),
    };
    EXPECT_EQ(m, expected) << titles(m).join(QLatin1Char('|')).toStdString();
    // Text-only lines must not be clickable: index 0 is the header and 1 the info line, while
    // index 3, after the separator, is the first real command.
    EXPECT_FALSE(m[0].enabled);
    EXPECT_FALSE(m[1].enabled);
    EXPECT_TRUE(m[3].enabled);
}

TEST(StatusMenu, SetUpMediaComputerFullMenu) {
    StatusMenuInput in = setUp(QStringLiteral("CAMPUS=brk\nROLE=media\n"));
    in.lastLogLine = QStringLiteral("listening on 7700");
    in.loginEnabled = true;
    in.screenCaptureGranted = true;
    const QList<MenuItem> m = buildStatusMenu(in);
    // No startedAt is set, so the status line stops at "running" with no duration. Permissions
    // shows by title only, and its entries are compared separately below.
    EXPECT_EQ(titles(m), QStringList({"Quorvix · Brackenford", "Main Computer: running", "listening on 7700", "---",
                                      "Open Dashboard", "Open Dashboard in Browser", "Open Offline Panel", "Show Log",
                                      "---", "Restart Helper", "Permissions", "Start at Login",
                                      "Set Up Helper Again…", "---", "Quorvix for Linux 1.4.2", "Quit Quorvix…"}));
    EXPECT_EQ(m[0].kind, Kind::Header);
    EXPECT_EQ(m[1].kind, Kind::Status);
    EXPECT_FALSE(m[1].enabled);
    EXPECT_EQ(m[2].kind, Kind::Info);

    const MenuItem* perms = find(m, QStringLiteral("Permissions"));
    ASSERT_NE(perms, nullptr);
    EXPECT_EQ(perms->kind, Kind::Submenu);
    // A submenu only opens its entries; an action name here would have the delegate handle a click
    // on the parent as well.
    EXPECT_TRUE(perms->action.isEmpty());
    const QList<MenuItem> expectedPerms = {
        MenuItem::command(QStringLiteral("Screen Recording: Allowed"), QStringLiteral("openScreenRecording"), true),
        MenuItem::command(QStringLiteral("Local Network…"), QStringLiteral("openLocalNetwork")),
        MenuItem::command(QStringLiteral("Files and Folders…"), QStringLiteral("openFiles")),
    };
    // Comparing the full list pins the order of the entries and the check mark, which is expected
    // on Screen Recording alone.
    EXPECT_EQ(perms->items, expectedPerms);

    const MenuItem* login = find(m, QStringLiteral("Start at Login"));
    EXPECT_TRUE(login->checked);
    EXPECT_EQ(login->action, QStringLiteral("toggleLogin"));
    EXPECT_EQ(find(m, QStringLiteral("Open Offline Panel"))->action, QStringLiteral("openPanel"));
    EXPECT_EQ(find(m, QStringLiteral("Show Log"))->action, QStringLiteral("showLog"));
    EXPECT_EQ(find(m, QStringLiteral("Set Up Helper Again…"))->action, QStringLiteral("showSetup"));
}

TEST(StatusMenu, ScreenRecordingItemFollowsThePermission) {
    StatusMenuInput in = setUp(QStringLiteral("ROLE=media\n"));
    // Only this flag changes between the two builds, so any difference between the menus comes
    // from the permission.
    in.screenCaptureGranted = false;
    const QList<MenuItem> denied = buildStatusMenu(in); // find() points into the list it is given
    // This entry sits inside the Permissions submenu, so the search has to reach below the top
    // level to find it.
    const MenuItem* allow = find(denied, QStringLiteral("Screen Recording: Allow…"));
    ASSERT_NE(allow, nullptr);
    EXPECT_FALSE(allow->checked);
    EXPECT_EQ(allow->action, QStringLiteral("openScreenRecording"));
    in.screenCaptureGranted = true;
    const QList<MenuItem> granted = buildStatusMenu(in);
    // The two titles replace each other: once access is granted, the "Allow…" form must be gone,
    // not merely joined by "Allowed".
    EXPECT_EQ(find(granted, QStringLiteral("Screen Recording: Allow…")), nullptr);
    EXPECT_TRUE(find(granted, QStringLiteral("Screen Recording: Allowed"))->checked);
}

TEST(StatusMenu, EachRoleGetsItsItems) {
    struct Case {
        const char* env;
        const char* statusPrefix;
        bool mediaItems;
    };
    const Case cases[] = {
        {"ROLE=foh\nCAMPUS=hlw\n", "Front of House: ", false},
        {"ROLE=stream\n", "Stream Mix: ", false},
        {"ROLE=build\n", "Build Computer: ", false},
        {"ROLE=media\n", "Main Computer: ", true},
        {"ROLE=lighting\n", "Main Computer: ", false}, // shown as the main computer, but not "media"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env);
        StatusMenuInput in = setUp(QString::fromUtf8(c.env));
        // Granted for each role, so where the "Allowed" entry is absent, the role is the cause and
        // not the permission.
        in.screenCaptureGranted = true;
        const QList<MenuItem> m = buildStatusMenu(in);
        EXPECT_TRUE(statusLine(m).startsWith(QString::fromUtf8(c.statusPrefix))) << statusLine(m).toStdString();
        // Comparing presence with the flag checks both directions at once: the item must exist for
        // the media role and must not exist for the other four.
        EXPECT_EQ(find(m, QStringLiteral("Open Offline Panel")) != nullptr, c.mediaItems);
        EXPECT_EQ(find(m, QStringLiteral("Screen Recording: Allowed")) != nullptr, c.mediaItems);
        // The Permissions entries are not all tied to the media role: Local Network is expected
        // for each role here. The first-time setup command belongs to the menu of a computer that
        // is not set up.
        EXPECT_NE(find(m, QStringLiteral("Local Network…")), nullptr);
        EXPECT_EQ(find(m, QStringLiteral("Set Up This Computer as a Helper…")), nullptr);
    }
}

TEST(StatusMenu, FrontOfHouseAtHollowmereRunningFor75Minutes) {
    StatusMenuInput in = setUp(QStringLiteral("ROLE=foh\nCAMPUS=hlw\n"));
    // 75 * 60 is 4500 seconds before kNow, which is one full hour and 15 minutes over.
    in.startedAt = kNow.addSecs(-75 * 60);
    const QList<MenuItem> m = buildStatusMenu(in);
    EXPECT_EQ(m[0], MenuItem::header(QStringLiteral("Quorvix · Hollowmere")));
    EXPECT_EQ(m[1], MenuItem::status(QStringLiteral("Front of House: running · 1 h 15 min")));
    EXPECT_EQ(find(m, QStringLiteral("Open Offline Panel")), nullptr);
    // Both titles are ruled out, so the check holds whichever way the permission flag stands.
    EXPECT_EQ(find(m, QStringLiteral("Screen Recording: Allow…")), nullptr);
    EXPECT_EQ(find(m, QStringLiteral("Screen Recording: Allowed")), nullptr);
}

TEST(StatusMenu, EmptyVenueAndCampusLeaveTheHeaderBare) {
    const QList<MenuItem> m = buildStatusMenu(setUp(QStringLiteral("ROLE=foh\n")));
    // With no campus in the text the venue name is empty, and the header keeps its separator and
    // the trailing space. The exact match pins that space.
    EXPECT_EQ(m[0].title, QStringLiteral("Quorvix · "));
}

TEST(StatusMenu, StateTextTable) {
    struct Case {
        State state;
        // An empty optional leaves startedAt unset, which is a different case from 0, a start at
        // this very moment. Both read "running" with no duration.
        std::optional<qint64> secondsAgo;
        bool tookOver;
        bool old;
        const char* text;
    };
    // Minutes are rounded down: 59 s shows none, 60 s shows 1 min, and 3599 s still shows 59 min.
    // Hours never roll over into days: 93930 s gives 26 h 5 min, with the 30 s dropped. For a
    // stopped helper consent is looked at first, so the earlier install matters only in the rows
    // where tookOver is false.
    const Case cases[] = {
        {State::NotSetUp, {}, false, false, "not set up"},
        {State::Stopped, {}, true, true, "stopped"},
        {State::Stopped, {}, false, true, "running in Terminal"},
        {State::Stopped, {}, false, false, "not started"},
        {State::Starting, 30, true, false, "starting…"},
        {State::Running, {}, true, false, "running"},
        {State::Running, 0, true, false, "running"},
        {State::Running, 59, true, false, "running"},
        {State::Running, 60, true, false, "running · 1 min"},
        {State::Running, 10 * 60, true, false, "running · 10 min"},
        {State::Running, 59 * 60 + 59, true, false, "running · 59 min"},
        {State::Running, 60 * 60, true, false, "running · 1 h 0 min"},
        {State::Running, 75 * 60, true, false, "running · 1 h 15 min"},
        {State::Running, 26 * 3600 + 5 * 60 + 30, true, false, "running · 26 h 5 min"},
        {State::Running, -90, true, false, "running"}, // a clock set back: no negative minutes
    };
    for (const Case& c : cases) {
        StatusMenuInput in = setUp(QStringLiteral("ROLE=stream\n"), c.state);
        // The sign is turned round to get a start time. The row with -90 therefore starts 90 s
        // after kNow, in the future.
        if (c.secondsAgo)
            in.startedAt = kNow.addSecs(-*c.secondsAgo);
        in.tookOver = c.tookOver;
        in.oldSetupPresent = [&c] { return c.old; };
        SCOPED_TRACE(c.text);
        EXPECT_EQ(stateText(in), QString::fromUtf8(c.text));
        // The same text is expected from stateText() and from the built menu, so the two cannot
        // drift apart. The input stays installed even in the NotSetUp row, so the menu has a
        // status line to read.
        EXPECT_EQ(statusLine(buildStatusMenu(in)), QStringLiteral("Stream Mix: ") + QString::fromUtf8(c.text));
    }
}

TEST(StatusMenu, HelperCommandFollowsConsentAndEarlierInstall) {
    struct Case {
        bool tookOver;
        bool old;
        const char* title;
    };
    // Consent settles the title by itself: both rows with tookOver true read the same whatever the
    // callback answers. Without it, an earlier install decides between taking over and starting.
    const Case cases[] = {
        {true, true, "Restart Helper"},
        {true, false, "Restart Helper"},
        {false, true, "Take Over from Terminal"},
        {false, false, "Start Helper"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        StatusMenuInput in = setUp(QStringLiteral("ROLE=foh\n"));
        in.tookOver = c.tookOver;
        in.oldSetupPresent = [&c] { return c.old; };
        const QList<MenuItem> menu = buildStatusMenu(in);
        const MenuItem* item = find(menu, QString::fromUtf8(c.title));
        ASSERT_NE(item, nullptr);
        // "Take Over from Terminal" and "Start Helper" differ in title only; both send
        // takeOverNow.
        EXPECT_EQ(item->action, c.tookOver ? QStringLiteral("restartHelper") : QStringLiteral("takeOverNow"));
    }
}

TEST(StatusMenu, EarlierInstallIsLookedForAtMostOnceAndOnlyWhenNeeded) {
    int asked = 0;
    StatusMenuInput in = setUp(QStringLiteral("ROLE=foh\n"), State::Stopped);
    in.oldSetupPresent = [&asked] {
        ++asked;
        return true;
    };
    in.tookOver = false; // both the state text and the helper command need the answer
    buildStatusMenu(in);
    // Two parts of the menu need the answer, yet one call is allowed, so the builder has to keep
    // the first result for the rest of the build.
    EXPECT_EQ(asked, 1);
    asked = 0;
    in.tookOver = true; // neither does
    buildStatusMenu(in);
    EXPECT_EQ(asked, 0);
}

TEST(StatusMenu, PendingUpdateBothWays) {
    struct Case {
        bool canSelfUpdate;
        bool installNow;
        QStringList expected;
    };
    // The last row sets installNow but cannot update itself, and expects no "Installs by itself"
    // line: that line depends on canSelfUpdate first, and installNow only picks its wording.
    const Case cases[] = {
        {true, false, {"Install Update Now (2.0.1)", "Installs by itself after the service", "---"}},
        {true, true, {"Install Update Now (2.0.1)", "Installs by itself shortly", "---"}},
        {false, true, {"Update Available (2.0.1)…", "---"}},
    };
    // The update block must be the same in both menus, so each row runs on a bare input and on a
    // set-up computer.
    for (bool installed : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.expected.first().toStdString());
            StatusMenuInput in = installed ? setUp(QStringLiteral("ROLE=foh\n")) : StatusMenuInput{};
            in.update = PendingUpdate{QStringLiteral("2.0.1"), QUrl(QStringLiteral("https://x.test/u.zip")), c.installNow};
            in.canSelfUpdate = c.canSelfUpdate;
            const QList<MenuItem> m = buildStatusMenu(in);
            const QStringList t = titles(m);
            const qsizetype at = t.indexOf(QStringLiteral("Open Dashboard"));
            // Rules out -1 for a missing title and guarantees a header, a second line and a
            // separator ahead of the command, which the slice below relies on.
            ASSERT_GE(at, 3);
            // Between the first separator and "Open Dashboard".
            const qsizetype first = t.indexOf(QStringLiteral("---"));
            // For the first row the separator is at 2 and "Open Dashboard" at 6, so mid(3, 3)
            // takes the command, the info line and the closing separator.
            EXPECT_EQ(t.mid(first + 1, at - first - 1), c.expected);
            const MenuItem& cmd = m[first + 1];
            EXPECT_EQ(cmd.kind, Kind::Command);
            EXPECT_EQ(cmd.action, c.canSelfUpdate ? QStringLiteral("installUpdateNow") : QStringLiteral("openUpdate"));
            if (c.canSelfUpdate) {
                EXPECT_EQ(m[first + 2].kind, Kind::Info);
            }
        }
    }
}

TEST(StatusMenu, LastLogLineIsCutTo80UserPerceivedCharacters) {
    struct Case {
        const char* name;
        QString line;
        QString shown;
    };
    const QString ascii200 = QString(200, QLatin1Char('x'));
    // "e" + combining acute: one character, two UTF-16 units.
    const QString accent = QStringLiteral("e\u0301");
    // A flag: one character, two code points, four UTF-16 units.
    const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA");
    // The limit counts characters, not UTF-16 units: 80 accented letters are 160 units and 80
    // flags are 320. A cut at 80 units would leave only 20 flags. Nothing is appended to mark a
    // cut, and a line of exactly 80 stays whole.
    const Case cases[] = {
        {"ascii", ascii200, QString(80, QLatin1Char('x'))},
        {"combining", accent.repeated(200), accent.repeated(80)},
        {"flags", flag.repeated(100), flag.repeated(80)},
        {"exactly 80", QString(80, QLatin1Char('y')), QString(80, QLatin1Char('y'))},
        {"short", QStringLiteral("Helper stopped; Quorvix restarts it in 5 s"),
         QStringLiteral("Helper stopped; Quorvix restarts it in 5 s")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusMenuInput in = setUp(QStringLiteral("ROLE=foh\n"));
        in.lastLogLine = c.line;
        const QList<MenuItem> m = buildStatusMenu(in);
        // The log line follows the header and the status line. The kind is asserted first because
        // a separator takes this place when there is no log line.
        ASSERT_EQ(m[2].kind, Kind::Info);
        EXPECT_EQ(m[2].title, c.shown);
    }
}

TEST(StatusMenu, NoLogLineNoInfoItem) {
    const QList<MenuItem> m = buildStatusMenu(setUp(QStringLiteral("ROLE=foh\n")));
    // An empty log line must add no item at all; a blank Info row would push the separator to
    // index 3.
    EXPECT_EQ(m[2].kind, Kind::Separator);
}
