// Revealing a presentation: the search through the ProPresenter libraries, and how the result
// reaches the desktop's file manager over a private session bus.
#include "platform/gui/Workspace.h"
#include "screens/core/RevealSearch.h"
#include "screens/core/ScreensBridge.h"

#include "DesktopOpener.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QProcess>
#include <QUrl>

using namespace qx;
using namespace std::chrono_literals;

namespace {

// Libraries: Sunday/{Opener.pro, Closing.pro}, Week/{sunday.PRO, Notes.txt}, a file "loose.pro"
// among the library folders.
struct Libraries {
    QString home = test::makeTempDir(QStringLiteral("home"));
    QString libraries = RevealSearch::librariesFolder(home);
    Libraries() {
        for (const char* f : {"Sunday/Opener.pro", "Sunday/Closing.pro", "Week/sunday.PRO", "Week/Notes.txt", "loose.pro"})
            test::writeFile(libraries + "/" + f, "x");
        test::writeFile(home + "/Music/a.pro", "x");
    }
};

} // namespace

TEST(RevealSearch, FindsWhatThePageMeans) {
    Libraries l;
    using S = std::optional<QString>;
    const S none;
    struct Case {
        S lib, name, path;
        QString expected;
        bool select;
    } cases[] = {
        {none, none, "~", l.home, true},
        {none, none, "~/Music/a.pro", l.home + "/Music/a.pro", true},
        {none, none, "~Music", l.libraries, false}, // only the "~" itself is replaced
        {none, "Opener", l.libraries + "/Sunday/Opener.pro", l.libraries + "/Sunday/Opener.pro", true},
        {none, "Opener", "/nowhere/x.pro", l.libraries + "/Sunday/Opener.pro", true},
        {"Sunday", "Closing", none, l.libraries + "/Sunday/Closing.pro", true},
        {"Sunday", "closing", none, l.libraries + "/Sunday/Closing.pro", true}, // found by the search
        {"Week", "Sunday", none, l.libraries + "/Week/sunday.PRO", true},
        {none, "SUNDAY", none, l.libraries + "/Week/sunday.PRO", true},
        {none, "Notes", none, l.libraries, false}, // only .pro files
        {none, "loose", none, l.libraries, false}, // files are no libraries
        {"Sunday", "Missing", none, l.libraries + "/Sunday", false},
        {"Sunday", none, none, l.libraries + "/Sunday", false},
        {"Nope", none, none, l.libraries, false},
        {"", none, none, l.libraries + "/", false}, // an empty lib still counts
        {none, "", "", l.libraries, false},
        {" Sunday", none, none, l.libraries, false}, // not trimmed
        // A library is a folder: a file the page names is never handed to the desktop to open (which
        // starts the program its type belongs to), wherever the name leads.
        {"loose.pro", none, none, l.libraries, false},
        {"../../../Music/a.pro", "Missing", none, l.libraries, false},
        {"../../../Music", none, none, l.libraries + "/../../../Music", false},
    };
    for (const Case& c : cases) {
        const RevealSearch::Target t = RevealSearch::find(c.lib, c.name, c.path, l.home);
        const std::string what = c.lib.value_or("-").toStdString() + " " + c.name.value_or("-").toStdString() + " " +
                                 c.path.value_or("-").toStdString();
        EXPECT_EQ(t.path, c.expected) << what;
        EXPECT_EQ(t.select, c.select) << what;
    }
}

TEST(RevealSearch, WithoutLibrariesOpensDocuments) {
    const QString home = test::makeTempDir(QStringLiteral("bare"));
    const auto t = RevealSearch::find(QString("Sunday"), QString("Opener"), std::nullopt, home);
    EXPECT_EQ(t.path, home + "/Documents");
    EXPECT_FALSE(t.select);
}

namespace {

// The desktop's file manager as the freedesktop interface has it, on a bus of our own.
class FileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public slots:
    void ShowItems(const QStringList& uris, const QString&) { shown << uris; }
};

// A private session bus for one test process.
class SessionBus {
public:
    SessionBus() {
        daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
        if (daemon_.waitForStarted(5000) && daemon_.waitForReadyRead(5000))
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
    }
    ~SessionBus() {
        daemon_.kill();
        daemon_.waitForFinished(2000);
    }
    QString address() const { return address_; }

private:
    QProcess daemon_;
    QString address_;
};


} // namespace

TEST(Reveal, SelectsTheFileInTheFileManager) {
    SessionBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    FileManager manager;
    QDBusConnection service = QDBusConnection::connectToBus(bus.address(), "file-manager");
    ASSERT_TRUE(service.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));
    test::DesktopOpener folders;

    Libraries l;
    qputenv("HOME", l.home.toUtf8());
    EXPECT_TRUE(ScreensBridge::reveal(std::nullopt, QString("sunday"), std::nullopt));
    ASSERT_TRUE(test::waitUntil([&] { return manager.shown.size() == 1; }, 5s));
    EXPECT_EQ(manager.shown.first(), QUrl::fromLocalFile(l.libraries + "/Week/sunday.PRO").toString());

    EXPECT_TRUE(ScreensBridge::reveal(std::nullopt, std::nullopt, QString("~")));
    ASSERT_TRUE(test::waitUntil([&] { return manager.shown.size() == 2; }, 5s));
    EXPECT_EQ(manager.shown.last(), QUrl::fromLocalFile(l.home).toString());

    // Nothing to select: the folder opens in the default file manager.
    EXPECT_FALSE(ScreensBridge::reveal(QString("Sunday"), QString("Missing"), std::nullopt));
    ASSERT_TRUE(folders.waitFor(1));
    EXPECT_EQ(folders.opened(), QStringList({QUrl::fromLocalFile(l.libraries + "/Sunday").toString()}));
    test::spin(200ms);
    EXPECT_EQ(manager.shown.size(), 2);
}

TEST(Reveal, WithoutAFileManagerOnTheBusOpensTheFolderThatHoldsTheItem) {
    SessionBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    test::DesktopOpener folders;
    Libraries l;
    platform::Workspace::revealItem(l.libraries + "/Week/sunday.PRO");
    ASSERT_TRUE(folders.waitFor(1, 15s));
    EXPECT_EQ(folders.opened(), QStringList({QUrl::fromLocalFile(l.libraries + "/Week").toString()}));
}

#include "RevealTest.moc"
