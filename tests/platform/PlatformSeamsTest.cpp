// The Linux seams the application shell stands on: login item, bundle, single instance,
// termination signals, URL opening.
#include "platform/AppBundle.h"
#include "platform/LoginItem.h"
#include "platform/OpenFileLimit.h"
#include "platform/SingleInstance.h"
#include "platform/TerminationSignals.h"
#include "platform/gui/Workspace.h"

#include "TestEnv.h"

#include "QtPrinters.h"

#include <gmock/gmock.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <csignal>
#include <functional>

#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qx/BuildConfig.h"

using namespace qx::platform;
using namespace std::chrono_literals;

namespace {

// Missing parent folders are made first, and an existing file is truncated. The helper returns
// void because ASSERT_TRUE leaves only the function it stands in: if the open fails, the calling
// test records the failure but carries on.
void writeFile(const QString& path, const QByteArray& data, QFile::Permissions perms = {}) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(data);
    // Closing flushes the buffered bytes, so a script started or a file read right afterwards is
    // complete.
    f.close();
    // Empty permissions mean the file keeps whatever mode it was created with. Scripts must pass
    // an owner-execute bit here, or they can't be started.
    if (perms)
        f.setPermissions(perms);
}

using qx::test::readFile;

// The body lands unescaped inside the top-level dict, so callers pass whole key and value
// elements, and anything nested has to bring its own dict.
QString plist(const QString& body) {
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n") + body +
           QStringLiteral("</dict>\n</plist>\n");
}

// A bundle whose executable is a shell script that writes `marker` when it runs.
QString makeBundle(const QString& bundle, const QString& marker) {
    writeFile(bundle + QStringLiteral("/Contents/Info.plist"),
              plist(QStringLiteral("<key>CFBundleShortVersionString</key><string>3.1</string>\n")).toUtf8());
    // The marker's path stands in single quotes in the script, so it may hold spaces, dollar signs
    // or double quotes but no single quote.
    writeFile(bundle + QStringLiteral("/Contents/MacOS/quorvix"),
              "#!/bin/sh\necho ran > '" + marker.toUtf8() + "'\n",
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return bundle;
}

} // namespace

// ---- Login item -------------------------------------------------------------------------------

TEST(LoginItem, EntryIsAnAutostartFileNamedAfterTheBundle) {
    EXPECT_EQ(LoginItem::entryPath(), qx::test::home() + QStringLiteral("/.config/autostart/") +
                                          QString::fromUtf8(qx::build::bundleId) + QStringLiteral(".desktop"));
}

// The steps share one entry file and build on each other: nothing registered, registered, switched
// off, switched on again, removed.
TEST(LoginItem, RegisterUnregisterAndHiddenEntries) {
    EXPECT_EQ(LoginItem::status(), LoginItem::Status::NotRegistered);
    ASSERT_TRUE(LoginItem::registerApp());
    EXPECT_EQ(LoginItem::status(), LoginItem::Status::Enabled);
    // The text as registered is kept as the base for both edited versions below, so they differ
    // from a real entry only in the lines appended to it.
    const QString text = QString::fromUtf8(readFile(LoginItem::entryPath()));
    EXPECT_THAT(text.toStdString(), ::testing::StartsWith("[Desktop Entry]\nType=Application\n"));
    EXPECT_THAT(text.toStdString(),
                ::testing::HasSubstr(("\nExec=" + LoginItem::desktopExecValue(QCoreApplication::applicationFilePath()) +
                                      "\n")
                                         .toStdString()));

    // The desktop's session settings switch an entry off by marking it hidden.
    writeFile(LoginItem::entryPath(), text.toUtf8() + "Hidden=true\n");
    EXPECT_EQ(LoginItem::status(), LoginItem::Status::NotRegistered);
    // Only the key in the [Desktop Entry] group counts. Hidden=false there leaves the entry
    // enabled, and the Hidden=true that follows belongs to another group and must be ignored.
    writeFile(LoginItem::entryPath(), text.toUtf8() + "Hidden=false\n[Other Group]\nHidden=true\n");
    EXPECT_EQ(LoginItem::status(), LoginItem::Status::Enabled);

    // The entry on disk is now the edited one with the extra group, and unregistering still has to
    // remove the whole file.
    ASSERT_TRUE(LoginItem::unregisterApp());
    EXPECT_FALSE(QFileInfo::exists(LoginItem::entryPath()));
    EXPECT_EQ(LoginItem::status(), LoginItem::Status::NotRegistered);
    EXPECT_TRUE(LoginItem::unregisterApp()); // nothing to remove is no error
}

TEST(LoginItem, ExecValueKeepsAnyPathOneArgument) {
    // The last row shows two layers of escaping. Quoting turns a double quote into
    // backslash-quote, and the entry file's own string escaping then doubles that backslash,
    // giving two backslashes and the quote. A single backslash becomes two and then four. A
    // percent sign is doubled so that %u stays text instead of being a placeholder for a URL.
    const struct {
        const char* program;
        const char* exec;
    } cases[] = {
        {"/opt/Quorvix.app/Contents/MacOS/quorvix", R"("/opt/Quorvix.app/Contents/MacOS/quorvix")"},
        {"/home/a b/Quorvix.app/q", R"("/home/a b/Quorvix.app/q")"},
        {R"(/tmp/"x"$y`z`\w%u)", R"("/tmp/\\"x\\"\\$y\\`z\\`\\\\w%%u")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LoginItem::desktopExecValue(QString::fromUtf8(c.program)), QString::fromUtf8(c.exec)) << c.program;
}

TEST(LoginItem, FollowsTheRunningCopyOnlyWhileEnabled) {
    // This path is only text to the test: no such program is created, so following it can't depend
    // on the file being there.
    const QString moved = QStringLiteral("/home/u/Applications/Quorvix.app/Contents/MacOS/quorvix");
    // The delay key is one that the test expects to survive, which tells an edit of the Exec line
    // apart from an entry written anew.
    const QByteArray old = "[Desktop Entry]\nType=Application\nExec=\"/home/u/Downloads/Quorvix.app/Contents/MacOS/quorvix\"\n"
                           "X-GNOME-Autostart-Delay=5\n";
    // The new Exec line stands exactly where the old one stood, since the files are compared byte
    // for byte.
    const QByteArray followed = "[Desktop Entry]\nType=Application\nExec=" + LoginItem::desktopExecValue(moved).toUtf8() +
                                "\nX-GNOME-Autostart-Delay=5\n";
    // Where [Desktop Entry] has no Exec, the line is put directly below that group's header, not
    // at the end of the file. In the last row this leaves the Exec of the action group, which
    // comes first in the file, as it was.
    const struct {
        const char* name;
        std::optional<QByteArray> before; // none: no entry
        std::optional<QByteArray> after;
    } cases[] = {
        {"not registered", std::nullopt, std::nullopt},
        {"enabled elsewhere: follows, keeping the desktop's keys", old, followed},
        {"already here: left as it is", followed, followed},
        {"switched off by the desktop: left alone", old + "Hidden=true\n", old + "Hidden=true\n"},
        {"no Exec at all", QByteArray("[Desktop Entry]\nType=Application\n"),
         "[Desktop Entry]\nExec=" + LoginItem::desktopExecValue(moved).toUtf8() + "\nType=Application\n"},
        {"Exec only in another group", QByteArray("[Desktop Action x]\nExec=/bin/true\n[Desktop Entry]\nType=Application\n"),
         "[Desktop Action x]\nExec=/bin/true\n[Desktop Entry]\nExec=" + LoginItem::desktopExecValue(moved).toUtf8() +
             "\nType=Application\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without an entry, so the one left by the case before can't stand in for
        // a missing one.
        QFile::remove(LoginItem::entryPath());
        if (c.before)
            writeFile(LoginItem::entryPath(), *c.before);
        // True is expected in every row, also where there is no entry or the entry is left alone:
        // it reports that nothing failed, not that something was rewritten.
        EXPECT_TRUE(LoginItem::followProgram(moved));
        if (c.after)
            EXPECT_EQ(readFile(LoginItem::entryPath()), *c.after);
        else
            EXPECT_FALSE(QFileInfo::exists(LoginItem::entryPath()));
    }
}

// ---- Bundle ------------------------------------------------------------------------------------

TEST(AppBundle, BundleOfAnExecutable) {
    // A bundle is recognised by the shape of the path alone: a folder ending in .app, then
    // Contents, MacOS and the program. For the first row, cutting off /Contents/MacOS/quorvix
    // leaves the bundle.
    const struct {
        const char* exe;
        const char* bundle; // "" for none
    } cases[] = {
        {"/home/u/Applications/Quorvix.app/Contents/MacOS/quorvix", "/home/u/Applications/Quorvix.app"},
        {"/home/u/Downloads/Quorvix 2.app/Contents/MacOS/quorvix", "/home/u/Downloads/Quorvix 2.app"},
        {"/work/build/src/app/quorvix", ""},
        {"/work/Quorvix/Contents/MacOS/quorvix", ""}, // no .app folder
        {"/work/Quorvix.app/MacOS/quorvix", ""},
    };
    for (const auto& c : cases) {
        // No bundle becomes a null string, which compares equal to the "" in the table.
        const auto b = AppBundle::bundleOf(QString::fromUtf8(c.exe));
        EXPECT_EQ(b.value_or(QString()).toStdString(), c.bundle) << c.exe;
    }
    EXPECT_FALSE(AppBundle::runningBundle().has_value()); // the test binary is a development build
}

TEST(AppBundle, ApplicationsFolderIsThePerUserOne) {
    const QString home = qx::test::home();
    EXPECT_EQ(AppBundle::applicationsDestination(), home + QStringLiteral("/Applications/Quorvix.app"));
    // The rows with ApplicationsOld and quorvix-old share a textual prefix with a real folder but
    // must not match, so the comparison has to end at a path separator. Deeper nesting, as under
    // Tools, still counts as inside.
    const struct {
        QString bundle;
        bool inside;
    } cases[] = {
        {home + QStringLiteral("/Applications/Quorvix.app"), true},
        {home + QStringLiteral("/Applications/Tools/Quorvix.app"), true},
        {home + QStringLiteral("/ApplicationsOld/Quorvix.app"), false},
        {home + QStringLiteral("/Downloads/Quorvix.app"), false},
        {QStringLiteral("/Applications/Quorvix.app"), false}, // the Mac's folder means nothing here
        // The package's folder is the system-wide one: its copy belongs to the package manager.
        {QStringLiteral("/opt/quorvix/Quorvix.app"), true},
        {QStringLiteral("/opt/quorvix-old/Quorvix.app"), false},
        {QStringLiteral("/opt/Quorvix.app"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppBundle::isInApplicationsFolder(c.bundle), c.inside) << c.bundle.toStdString();
    EXPECT_EQ(AppBundle::systemApplicationsFolder(), QStringLiteral("/opt/quorvix"));
    // Being package managed is narrower than being in an applications folder: the user's own copy
    // below is in one, yet isn't managed. The name quorvixx again guards against a bare prefix
    // match.
    EXPECT_TRUE(AppBundle::isPackageManaged(QStringLiteral("/opt/quorvix/Quorvix.app")));
    EXPECT_FALSE(AppBundle::isPackageManaged(home + QStringLiteral("/Applications/Quorvix.app")));
    EXPECT_FALSE(AppBundle::isPackageManaged(QStringLiteral("/opt/quorvixx/Quorvix.app")));
}

TEST(AppBundle, ApplicationsFolderWithoutHomeIsTheAccountsOne) {
    // Started without HOME (from a bare service manager, say): the folder is still the
    // account's, not one at the file system's root.
    qunsetenv("HOME");
    // The account database supplies the home folder independently of the environment. The returned
    // record may be overwritten by a later lookup, so the path is converted into a string of its
    // own before anything else is called.
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    const QString accountHome = QFile::decodeName(pw->pw_dir);
    // An empty home would make the expected paths start at the root, which is the very result this
    // test is meant to rule out.
    ASSERT_FALSE(accountHome.isEmpty());
    EXPECT_EQ(AppBundle::applicationsFolder(), accountHome + QStringLiteral("/Applications"));
    EXPECT_EQ(AppBundle::applicationsDestination(), accountHome + QStringLiteral("/Applications/Quorvix.app"));
    EXPECT_TRUE(AppBundle::isInApplicationsFolder(accountHome + QStringLiteral("/Applications/Quorvix.app")));
}

TEST(AppBundle, ShortVersionFromInfoPlist) {
    const QString dir = qx::test::makeTempDir();
    // The version must be a string directly in the top-level dict. An integer value gives none,
    // and neither does the same key inside a nested dict, so a plain search of the text for the
    // key would fail the last row.
    const struct {
        const char* name;
        QString body;
        std::optional<QString> version;
    } cases[] = {
        {"string", QStringLiteral("<key>CFBundleIdentifier</key><string>x</string>"
                                  "<key>CFBundleShortVersionString</key><string>2.5.1</string>"),
         QStringLiteral("2.5.1")},
        {"missing", QStringLiteral("<key>CFBundleVersion</key><string>7</string>"), std::nullopt},
        {"not a string", QStringLiteral("<key>CFBundleShortVersionString</key><integer>3</integer>"), std::nullopt},
        {"nested only",
         QStringLiteral("<key>Other</key><dict><key>CFBundleShortVersionString</key><string>9</string></dict>"),
         std::nullopt},
    };
    for (const auto& c : cases) {
        // The case's name doubles as the folder name, so names must differ and hold no slash.
        const QString bundle = dir + QLatin1Char('/') + QString::fromUtf8(c.name) + QStringLiteral(".app");
        writeFile(bundle + QStringLiteral("/Contents/Info.plist"), plist(c.body).toUtf8());
        EXPECT_EQ(AppBundle::shortVersion(bundle), c.version) << c.name;
    }
    // A bundle that doesn't exist gives no version, just like one whose plist lacks the key.
    EXPECT_EQ(AppBundle::shortVersion(dir + QStringLiteral("/none.app")), std::nullopt);
}

TEST(AppBundle, CopyKeepsPermissionsAndRelativeLinks) {
    const QString dir = qx::test::makeTempDir();
    const QString from = makeBundle(dir + QStringLiteral("/src/Quorvix.app"), dir + QStringLiteral("/m"));
    writeFile(from + QStringLiteral("/Contents/Resources/MenuIcon.png"), "png");
    // A relative target is resolved from the folder holding the link, so ../Resources from
    // Contents/MacOS leads to Contents/Resources of the same bundle.
    ASSERT_TRUE(QFile::link(QStringLiteral("../Resources/MenuIcon.png"), from + QStringLiteral("/Contents/MacOS/icon")));
    const QString to = dir + QStringLiteral("/Apps/Quorvix.app");
    QString error;
    ASSERT_TRUE(AppBundle::copyBundle(from, to, &error)) << error.toStdString();
    EXPECT_EQ(readFile(to + QStringLiteral("/Contents/Info.plist")), readFile(from + QStringLiteral("/Contents/Info.plist")));
    EXPECT_TRUE(QFileInfo(to + QStringLiteral("/Contents/MacOS/quorvix")).isExecutable());
    const QFileInfo link(to + QStringLiteral("/Contents/MacOS/icon"));
    EXPECT_TRUE(link.isSymLink());
    // Comparing the resolved paths shows that the link stays within the copy. A link rewritten to
    // point at the source would open the same picture, but resolve to the source's path and fail
    // here.
    EXPECT_EQ(link.canonicalFilePath(), QFileInfo(to + QStringLiteral("/Contents/Resources/MenuIcon.png")).canonicalFilePath());
}

TEST(AppBundle, FailedCopyLeavesNothingAndSaysWhy) {
    const QString dir = qx::test::makeTempDir();
    const QString from = makeBundle(dir + QStringLiteral("/src/Quorvix.app"), dir + QStringLiteral("/m"));
    // Apps is a regular file, so the folder that should hold the copy can't be made.
    writeFile(dir + QStringLiteral("/Apps"), "a file where the folder should be");
    QString error;
    EXPECT_FALSE(AppBundle::copyBundle(from, dir + QStringLiteral("/Apps/Quorvix.app"), &error));
    EXPECT_THAT(error.toStdString(), ::testing::HasSubstr("couldn't be copied"));

    // A copy that fails deep in the tree (here: the destination's path grows past the system's
    // limit where the source's does not) removes what it had made.
    QString deep = from + QStringLiteral("/Contents/Resources");
    // Nineteen folders of 200 characters, each with its slash, add 19 * 201 = 3819 characters.
    // Every single name stays below the usual limit of 255, so only the length of the whole path
    // matters.
    for (int i = 0; i < 19; ++i)
        deep += QLatin1Char('/') + QString(200, QChar(u'a' + i));
    writeFile(deep + QStringLiteral("/f"), "x");
    // The source itself must fit, or the copy would have nothing to fail on deep in the tree.
    ASSERT_TRUE(QFileInfo::exists(deep + QStringLiteral("/f")));
    const QString to = dir + QLatin1Char('/') + QString(240, QLatin1Char('d')) + QStringLiteral("/Quorvix.app");
    // The sum is the length of the deepest folder at the destination: the source's path with its
    // bundle prefix swapped for the longer one. Leaving out the temporary folder's own length,
    // that is 4091 against 3854 at the source, so the 240 characters added above carry it over the
    // limit.
    ASSERT_GT(to.size() + deep.size() - from.size(), 4096);
    EXPECT_FALSE(AppBundle::copyBundle(from, to, &error));
    EXPECT_FALSE(QFileInfo::exists(to));
}

TEST(AppBundle, FailedCopyLeavesWhatStoodThereBefore) {
    const QString dir = qx::test::makeTempDir();
    const QString bundle = makeBundle(dir + QStringLiteral("/src/Quorvix.app"), dir + QStringLiteral("/m"));
    const QString to = dir + QStringLiteral("/Apps/Quorvix.app");
    const QString inside = to + QStringLiteral("/Contents/Resources/which");
    // In every row something already stands at the destination, and the copy has to be refused
    // without touching it. The second row also lacks a source, so the older copy must not be
    // cleared away before the source is known to be readable.
    const struct {
        const char* name;
        QString from;
        std::function<void()> before; // puts something at the destination
        QString marker; // a file of it that must survive
    } cases[] = {
        {"an earlier copy", bundle, [&] { writeFile(inside, "earlier"); }, inside},
        {"an earlier copy, no original", dir + QStringLiteral("/gone.app"), [&] { writeFile(inside, "earlier"); }, inside},
        {"a file", bundle, [&] { writeFile(to, "earlier"); }, to},
        {"a link to a folder", bundle,
         [&] {
             writeFile(dir + QStringLiteral("/elsewhere/which"), "earlier");
             // Making a link doesn't create its parent folder. Apps exists by now because the
             // earlier rows wrote files below it, so this row depends on coming after them.
             ASSERT_TRUE(QFile::link(dir + QStringLiteral("/elsewhere"), to));
         },
         to + QStringLiteral("/which")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters: removing a file or a link comes first and leaves a real folder alone.
        // Once a link is gone, the recursive removal can't go through it and empty the folder it
        // pointed to.
        QFile::remove(to);
        QDir(to).removeRecursively();
        c.before();
        // Taken after the setup, so one comparison serves all rows: a link must still be a link,
        // and a file or folder must not have become one.
        const bool wasLink = QFileInfo(to).isSymLink();
        QString error;
        EXPECT_FALSE(AppBundle::copyBundle(c.from, to, &error));
        EXPECT_THAT(error.toStdString(), ::testing::HasSubstr("couldn't be copied"));
        EXPECT_EQ(QFileInfo(to).isSymLink(), wasLink);
        EXPECT_EQ(readFile(c.marker), "earlier");
    }
}

TEST(AppBundle, ReopenPassesThePathAsDataNotAsCommandText) {
    // A folder name that would run a command if it were spliced into the shell's text.
    const QString dir = qx::test::makeTempDir();
    const QString pwned = dir + QStringLiteral("/pwned");
    // The name attacks double quoting in two ways: it closes the quotes and adds a command, and it
    // holds a $(...) that a shell expands even within double quotes. As the path inside it
    // contains slashes, this makes several nested folders, none of which is the file checked for
    // at the end.
    const QString hostile = dir + QStringLiteral("/x\"; touch \"") + pwned + QStringLiteral("\"; \"$(touch ") + pwned +
                            QStringLiteral(")");
    // The marker lies outside the oddly named folder, so the script's own quoting isn't what is
    // being tested.
    const QString marker = dir + QStringLiteral("/reopened");
    const QString bundle = makeBundle(hostile + QStringLiteral("/Quorvix.app"), marker);
    ASSERT_TRUE(AppBundle::reopenLater(bundle));
    EXPECT_FALSE(QFileInfo::exists(marker)); // not before about a second
    EXPECT_TRUE(qx::test::waitUntil([&] { return QFileInfo::exists(marker); }, 5s));
    // Checked only once the marker exists: by then the shell has handled the path, so an injected
    // command would have left its file.
    EXPECT_FALSE(QFileInfo::exists(pwned));
}

TEST(AppBundle, TheReopenedCopyInheritsOnlyStandardDescriptorsAndLeadsItsOwnSession) {
    // A socket and a file of ours without close-on-exec, as a library leaves them (the web
    // engine, once the dashboard was opened from the tray while the move was being offered): the
    // copy that the move starts runs for as long as the application does and must hold neither.
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    const int file = ::open("/dev/null", O_RDONLY);
    // Numbers 0 to 2 are the standard descriptors, which the child is meant to have. Ours must lie
    // above them for the check to mean anything.
    ASSERT_GE(sock, 3);
    ASSERT_GE(file, 3);
    const QString dir = qx::test::makeTempDir();
    const QByteArray report = QFile::encodeName(dir + QStringLiteral("/report"));
    const QString bundle = dir + QStringLiteral("/Apps/Quorvix.app");
    // The script reports on its own process through $$, since /proc/self would describe ls. It
    // writes to a .part file and renames it, so the report is complete as soon as its name
    // appears.
    writeFile(bundle + QStringLiteral("/Contents/MacOS/quorvix"),
              "#!/bin/sh\n"
              "{ echo \"mark=$QX_REOPENED\"; ps -o sid=,pgid= -p $$; ls -l /proc/$$/fd/; } > '" + report + ".part'\n"
              "mv '" + report + ".part' '" + report + "'\n",
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // Both descriptors are still open during this call, so the process it starts could inherit
    // them.
    ASSERT_TRUE(AppBundle::reopenLater(bundle));
    ::close(sock);
    ::close(file);
    ASSERT_TRUE(qx::test::waitUntil([&] { return QFileInfo::exists(QFile::decodeName(report)); }, 5s));
    const QStringList lines = QString::fromUtf8(readFile(QFile::decodeName(report))).split(QLatin1Char('\n'));
    // The report holds the mark on its first line, the session and group ids on the second, and
    // the listing of descriptors after that.
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("mark=1"));
    // ps pads its columns, so runs of spaces are collapsed before splitting.
    const QStringList ids = lines[1].simplified().split(QLatin1Char(' '));
    ASSERT_EQ(ids.size(), 2) << lines[1].toStdString();
    EXPECT_NE(ids[0].toLongLong(), qint64(::getsid(0))) << "the copy stays in our session";
    EXPECT_NE(ids[1].toLongLong(), qint64(::getpgrp())) << "the copy stays in our process group";
    const QString fds = lines.mid(2).join(QLatin1Char('\n'));
    EXPECT_FALSE(fds.contains(QLatin1String("socket:"))) << fds.toStdString();
    // The copy's standard descriptors may themselves be /dev/null, so only our number is looked
    // for. The leading space keeps 5 from matching 15.
    EXPECT_FALSE(fds.contains(QStringLiteral(" %1 -> /dev/null").arg(file))) << fds.toStdString();
}

// ---- Single instance ---------------------------------------------------------------------------

TEST(SingleInstance, SecondHolderIsRefusedUntilTheFirstGoes) {
    // Without the runtime folder the lock falls under the test's home, as checked below, and not
    // where a running application might hold one.
    qunsetenv("XDG_RUNTIME_DIR");
    // Held by pointer so that it can be destroyed halfway through. The other instances are
    // temporaries that give up their lock at the end of their statement.
    auto first = std::make_unique<SingleInstance>(QStringLiteral("test.quorvix"));
    EXPECT_TRUE(first->isOnlyInstance());
    EXPECT_THAT(SingleInstance::lockPath(QStringLiteral("test.quorvix")).toStdString(),
                ::testing::StartsWith(qx::test::home().toStdString()));
    EXPECT_FALSE(SingleInstance(QStringLiteral("test.quorvix")).isOnlyInstance());
    EXPECT_TRUE(SingleInstance(QStringLiteral("other.app")).isOnlyInstance());
    first.reset();
    EXPECT_TRUE(SingleInstance(QStringLiteral("test.quorvix")).isOnlyInstance());
}

TEST(SingleInstance, ASecondCopyKnocksOnTheFirst) {
    qunsetenv("XDG_RUNTIME_DIR");
    SingleInstance first(QStringLiteral("test.quorvix"));
    int reopened = 0;
    first.onReopen([&] { ++reopened; });
    // Each knock is awaited before the next is sent, so two of them can't be confused and the
    // count shows that the first instance goes on listening after one.
    for (int i = 1; i <= 2; ++i) {
        // The second copy is gone before the wait begins, so its request has to get through
        // without it staying alive.
        SingleInstance(QStringLiteral("test.quorvix")).askRunningToReopen();
        EXPECT_TRUE(qx::test::waitUntil([&] { return reopened == i; }, 2s)) << i;
    }
    SingleInstance(QStringLiteral("other.app")).askRunningToReopen(); // nobody there: nothing happens
    // The event loop runs on for a while so that a knock delivered to the wrong instance would
    // have time to raise the count.
    qx::test::spin(100ms);
    EXPECT_EQ(reopened, 2);
}

TEST(SingleInstance, LockLeftByADeadProcessIsTakenOver) {
    qunsetenv("XDG_RUNTIME_DIR");
    // The environment must be settled before this call, because the path depends on it. The host
    // name written is this machine's, since a process id says whether the holder is alive only on
    // the host that issued it.
    const QString path = SingleInstance::lockPath(QStringLiteral("test.quorvix"));
    // QLockFile's format: pid, application name, host name. Pid 2^22+1 is beyond pid_max here.
    writeFile(path, "4194305\nquorvix\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    EXPECT_TRUE(SingleInstance(QStringLiteral("test.quorvix")).isOnlyInstance());
}

// ---- Termination signals -------------------------------------------------------------------------

TEST(TerminationSignals, EachSignalArrivesOnTheEventLoop) {
    QList<int> got;
    // The watcher has to outlive the loop: by default each of these signals would end the test
    // process.
    TerminationSignals watcher([&got](int s) { got << s; });
    for (int s : {SIGTERM, SIGINT, SIGHUP}) {
        got.clear();
        ::raise(s);
        // raise returns only after the handler has run, so an empty list here shows that the
        // handler passed the signal on instead of calling back directly.
        EXPECT_TRUE(got.isEmpty()); // not inside the signal handler
        EXPECT_TRUE(qx::test::waitUntil([&] { return !got.isEmpty(); }, 2s)) << s;
        EXPECT_EQ(got, QList<int>{s});
    }
}

// ---- Opening URLs --------------------------------------------------------------------------------

TEST(Workspace, TextThatIsNoValidUrlOpensNothing) {
    // Ports end at 65535, so 70000 is out of range just as -1 is, and the last text lacks the
    // bracket that closes an IPv6 address.
    for (const char* text : {"", "not a url", "http://localhost:70000", "http://localhost:-1", "https://[::1"})
        EXPECT_FALSE(Workspace::openUrl(QString::fromUtf8(text))) << text;
}

TEST(Workspace, TheDesktopsOpenerInheritsOnlyStandardDescriptors) {
    // The opener starts the browser or editor, which may run for hours: it must hold none of the
    // sockets and files that libraries (the web engine, once the dashboard was shown) keep open
    // without close-on-exec. A stand-in xdg-open first on PATH records what it was given.
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    const int file = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(sock, 3);
    ASSERT_GE(file, 3);
    const QString bin = qx::test::makeTempDir(QStringLiteral("bin"));
    // The report's number is the count of reports already there: the first run finds none and
    // writes .0.seen, the second finds one and writes .1.seen. The rename at the end makes a
    // report visible only when complete.
    writeFile(bin + QStringLiteral("/xdg-open"),
              "#!/bin/sh\n"
              "{ echo \"$*\"; ls -l /proc/$$/fd/; } > \"$0.part\"\n"
              "mv \"$0.part\" \"$0.$(ls \"$0\".*.seen 2>/dev/null | wc -l).seen\"\n",
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    // The folder goes in front so that this xdg-open is found first. The rest of PATH stays,
    // because the script itself needs ls, mv and wc.
    qputenv("PATH", bin.toUtf8() + ':' + path);
    const QString log = qx::test::makeTempDir() + QStringLiteral("/helper.log");
    writeFile(log, "x\n");

    const struct {
        const char* name;
        std::function<bool()> open;
        QString argument;
    } cases[] = {
        {"a web address", [] { return Workspace::openUrl(QStringLiteral("http://127.0.0.1:9/dashboard")); },
         QStringLiteral("http://127.0.0.1:9/dashboard")},
        {"a file", [&] { return Workspace::openFile(log); }, QUrl::fromLocalFile(log).toString(QUrl::FullyEncoded)},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This counter must keep step with the script's own numbering, which holds because each
        // report is awaited before the next opening.
        const QString report = bin + QStringLiteral("/xdg-open.%1.seen").arg(n++);
        EXPECT_TRUE(c.open());
        ASSERT_TRUE(qx::test::waitUntil([&] { return QFileInfo::exists(report); }, 5s));
        const QStringList lines = QString::fromUtf8(readFile(report)).split(QLatin1Char('\n'));
        EXPECT_EQ(lines.constFirst(), c.argument);
        const QString fds = lines.mid(1).join(QLatin1Char('\n'));
        EXPECT_FALSE(fds.contains(QLatin1String("socket:"))) << fds.toStdString();
        EXPECT_FALSE(fds.contains(QStringLiteral(" %1 -> /dev/null").arg(file))) << fds.toStdString();
    }
    // The environment belongs to the whole process, so the former PATH is put back for whatever
    // runs next.
    qputenv("PATH", path);
    ::close(sock);
    ::close(file);
}

// ---- Open-file limit -------------------------------------------------------------------------------

TEST(OpenFileLimit, SoftLimitRisesToTheHardOneButNotPastTheCap) {
    rlimit ours{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &ours), 0);
    // The children set a hard limit of 1000, and without privileges a process can't go above the
    // one it has.
    ASSERT_GE(ours.rlim_max, rlim_t(1000));
    struct Case {
        rlim_t soft, hard;
        std::uint64_t cap, want;
    };
    // The result is the smaller of hard limit and cap, but never less than the soft limit already
    // in force. For 800/1000 with cap 500 the smaller one is 500, and 800 stays.
    const Case cases[] = {
        {64, 1000, 10240, 1000}, // up to the hard limit
        {64, 1000, 500, 500},    // up to the cap
        {800, 1000, 500, 800},   // already above the cap: left alone
        {1000, 1000, 10240, 1000},
    };
    for (const Case& c : cases) {
        // In a child: the limits are the process's, and a lowered hard limit cannot be raised again.
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child makes no test assertions, as their failures would be lost with it. It sends
        // plain numbers back and leaves through _exit, which skips the exit handlers and buffers
        // inherited from the parent.
        if (pid == 0) {
            const rlimit set{c.soft, c.hard};
            // If the limits can't be set, the zeros are sent as they are and match no expected
            // value, so the parent's checks fail.
            std::uint64_t got[2] = {0, 0};
            if (::setrlimit(RLIMIT_NOFILE, &set) == 0) {
                got[0] = raiseOpenFileLimit(c.cap);
                rlimit now{};
                ::getrlimit(RLIMIT_NOFILE, &now);
                // Read back from the system, so the returned value and the limit really in force
                // are checked separately.
                got[1] = now.rlim_cur;
            }
            [[maybe_unused]] const ssize_t n = ::write(fds[1], got, sizeof got);
            ::_exit(0);
        }
        ::close(fds[1]);
        std::uint64_t got[2] = {0, 0};
        // The parent has closed its own write end, so a child that dies early yields end of file
        // here instead of a read that waits forever. The 16 bytes fit into one pipe write, so one
        // read gets them all.
        EXPECT_EQ(::read(fds[0], got, sizeof got), ssize_t(sizeof got));
        ::close(fds[0]);
        ::waitpid(pid, nullptr, 0);
        EXPECT_EQ(got[0], c.want) << c.soft << "/" << c.hard << " cap " << c.cap << ": returned";
        EXPECT_EQ(got[1], c.want) << c.soft << "/" << c.hard << " cap " << c.cap << ": in force";
    }
}
