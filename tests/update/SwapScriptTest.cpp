// The swap script with real processes: it waits for the application to end, swaps the whole
// bundle or its Contents, restores and reopens the old version when the copy fails, leaves the
// running version alone when the first move fails, and no path can make it run anything.
#include "update/SwapScript.h"

#include "platform/Process.h"

#include "TestEnv.h"
#include "UpdateFixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace qx;
using namespace qx::test;
using namespace std::chrono_literals;

namespace {

class SwapScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = makeTempDir(QStringLiteral("swap"));
        opened = root + QStringLiteral("/opened.txt");
        qputenv("QX_TEST_OPENED", QFile::encodeName(opened));
        // The application that quits: a process of ours that the script waits for.
        app.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        ASSERT_TRUE(app.waitForStarted());
    }
    void TearDown() override {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished();
        }
    }

    // The old version at `bundle`, the new one unpacked into a work folder.
    void prepare(const QString& bundlePath) {
        bundle = bundlePath;
        makeBundle(bundle, QStringLiteral("1.0"));
        work = root + QStringLiteral("/tmp/qvx-update-1-abc");
        newApp = work + QStringLiteral("/Quorvix.app");
        makeBundle(newApp, QStringLiteral("1.1"));
        writeFile(newApp + QStringLiteral("/Contents/Resources/new-only"), "1.1");
        oldTree = snapshot(bundle);
        newTree = snapshot(newApp);
    }

    // Runs the script as the updater does, or through a wrapper (a resource limit).
    qint64 startScript(SwapScript::Mode mode, const QStringList& wrapper = {}) {
        const SwapScript::Paths paths = SwapScript::pathsFor(mode, bundle, newApp);
        if (wrapper.isEmpty())
            return SwapScript::start(app.processId(), paths, bundle, work);
        const QStringList args = wrapper + QStringList{QStringLiteral("/bin/sh")} +
                                 SwapScript::arguments(app.processId(), paths, bundle, work);
        qint64 pid = 0;
        QProcess p;
        p.setProgram(args.first());
        p.setArguments(args.mid(1));
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        EXPECT_TRUE(p.startDetached(&pid));
        return pid;
    }

    void quitApp() {
        app.kill();
        app.waitForFinished();
    }

    static bool alive(qint64 pid) { return ::kill(pid_t(pid), 0) == 0; }

    QString openedText() const { return QString::fromUtf8(readFile(opened)); }

    QString root, opened, bundle, work, newApp;
    QMap<QString, QString> oldTree, newTree;
    QProcess app;
};

} // namespace

TEST_F(SwapScriptTest, WaitsForTheAppThenReplacesTheWholeBundle) {
    prepare(root + QStringLiteral("/Applications/Quorvix.app"));
    const qint64 script = startScript(SwapScript::Mode::WholeBundle);
    ASSERT_GT(script, 0);
    spin(1200ms);
    EXPECT_TRUE(alive(script));
    EXPECT_EQ(snapshot(bundle), oldTree) << "swapped while the application still ran";
    EXPECT_FALSE(QFileInfo::exists(bundle + QStringLiteral(".old")));

    quitApp();
    ASSERT_TRUE(waitUntil([&] { return !alive(script); }, 10s));
    EXPECT_EQ(snapshot(bundle), newTree);
    EXPECT_FALSE(QFileInfo::exists(bundle + QStringLiteral(".old")));
    EXPECT_FALSE(QFileInfo::exists(work)); // removed once the new version is in
    ASSERT_TRUE(waitUntil([&] { return !openedText().isEmpty(); }, 5s));
    EXPECT_EQ(openedText(), bundle + QStringLiteral(" started\n")); // the new version, from the same path
}

TEST_F(SwapScriptTest, ContentsOnlyKeepsTheBundleFolder) {
    prepare(root + QStringLiteral("/Applications/Quorvix.app"));
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(bundle).constData(), &before), 0);
    const qint64 script = startScript(SwapScript::Mode::ContentsOnly);
    quitApp();
    ASSERT_TRUE(waitUntil([&] { return script > 0 && !alive(script); }, 10s));
    EXPECT_EQ(snapshot(bundle), newTree);
    EXPECT_FALSE(QFileInfo::exists(bundle + QStringLiteral("/Contents.old")));
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(bundle).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino); // the same folder, new contents
    ASSERT_TRUE(waitUntil([&] { return !openedText().isEmpty(); }, 5s));
}

TEST_F(SwapScriptTest, AFailedCopyPutsTheOldVersionBackAndOpensIt) {
    prepare(root + QStringLiteral("/Applications/Quorvix.app"));
    // A file too large for the copy to write: with a file-size limit on the script, cp fails
    // part way (even for root, which no permission stops), while moves are unaffected.
    writeFile(newApp + QStringLiteral("/Contents/Resources/large"), QByteArray(256 * 1024, 'L'));
    for (SwapScript::Mode mode : {SwapScript::Mode::WholeBundle, SwapScript::Mode::ContentsOnly}) {
        SCOPED_TRACE(int(mode));
        const qint64 script = startScript(mode, {QStringLiteral("prlimit"), QStringLiteral("--fsize=65536"), QStringLiteral("--")});
        ASSERT_GT(script, 0);
        quitApp();
        ASSERT_TRUE(waitUntil([&] { return !alive(script); }, 10s));
        EXPECT_EQ(snapshot(bundle), oldTree);
        EXPECT_FALSE(QFileInfo::exists(bundle + QStringLiteral(".old")));
        EXPECT_FALSE(QFileInfo::exists(bundle + QStringLiteral("/Contents.old")));
        ASSERT_TRUE(waitUntil([&] { return !openedText().isEmpty(); }, 5s));
        EXPECT_EQ(openedText(), bundle + QStringLiteral(" started\n")); // the old version, opened again
        QFile::remove(opened);
        // Again for the other mode, with a fresh application to wait for.
        app.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        ASSERT_TRUE(app.waitForStarted());
        makeBundle(newApp, QStringLiteral("1.1"));
        writeFile(newApp + QStringLiteral("/Contents/Resources/large"), QByteArray(256 * 1024, 'L'));
    }
}

namespace {

// Tools named like the system's, first on the script's PATH. Each fake is a shell script.
QString fakeTools(const QString& dir, const QMap<QString, QByteArray>& tools) {
    for (auto it = tools.begin(); it != tools.end(); ++it) {
        const QString path = dir + QLatin1Char('/') + it.key();
        writeFile(path, "#!/bin/sh\n" + it.value());
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                        QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    }
    return QStringLiteral("PATH=") + dir + QStringLiteral(":/usr/bin:/bin:/usr/sbin:/sbin");
}

// Runs the script as a user whom permissions stop: root (as the tests run here) passes through a
// folder of mode 0555 unless it gives up the capabilities that let it.
QStringList asPlainUser() {
    if (::geteuid() != 0)
        return {};
    return {QStringLiteral("setpriv"), QStringLiteral("--bounding-set"), QStringLiteral("-dac_override,-dac_read_search,-fowner"),
            QStringLiteral("--")};
}

} // namespace

TEST_F(SwapScriptTest, ACopyThatFailsLeavingALockedFolderNeverTakesTheOldVersionInside) {
    // cp -a gives each folder its final mode even when it fails: a half copy with a folder of mode
    // 0555 that still holds a file cannot simply be removed, and moving the old version back
    // would then put it inside that half copy.
    for (SwapScript::Mode mode : {SwapScript::Mode::WholeBundle, SwapScript::Mode::ContentsOnly}) {
        SCOPED_TRACE(int(mode));
        const QString dir = makeTempDir(QStringLiteral("fakecp"));
        prepare(root + QStringLiteral("/Applications%1/Quorvix.app").arg(int(mode)));
        const QString path = fakeTools(dir, {{QStringLiteral("cp"),
                                              "mkdir -p \"$3\" && for f in \"$2\"/*; do /bin/cp -a \"$f\" \"$3/\"; break; done\n"
                                              "mkdir -p \"$3/Locked\" && echo partial > \"$3/Locked/file\" && chmod 0555 \"$3/Locked\"\n"
                                              "exit 1\n"}});
        const qint64 script = startScript(mode, QStringList{QStringLiteral("env"), path} + asPlainUser());
        ASSERT_GT(script, 0);
        quitApp();
        ASSERT_TRUE(waitUntil([&] { return !alive(script); }, 10s));
        EXPECT_EQ(snapshot(bundle), oldTree);
        ASSERT_TRUE(waitUntil([&] { return !openedText().isEmpty(); }, 5s));
        EXPECT_EQ(openedText(), bundle + QStringLiteral(" started\n")); // the old version, whole, opened again
        QFile::remove(opened);
        app.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        ASSERT_TRUE(app.waitForStarted());
    }
}

TEST_F(SwapScriptTest, AToolThatFailsAtAnyLineLeavesOneWholeVersionAndStartsIt) {
    // Each external command of the script fails in turn, every time it runs. Whatever fails, one
    // version stands whole at the bundle's path: the new one where the copy went through, else
    // the old one. It is started unless the starting itself is what fails.
    struct Case {
        const char* tool;
        bool swapped;
        bool started;
    };
    const Case cases[] = {
        {"sleep", true, true}, {"rm", true, true},     {"mv", false, true},     {"cp", false, true},
        {"chmod", true, true}, {"touch", true, true}, {"setsid", true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        const QString dir = makeTempDir(QStringLiteral("fake"));
        prepare(root + QStringLiteral("/Apps%1/Quorvix.app").arg(n++));
        const QString path = fakeTools(dir, {{QString::fromLatin1(c.tool), "exit 1\n"}});
        const qint64 script = startScript(SwapScript::Mode::WholeBundle, QStringList{QStringLiteral("env"), path} + asPlainUser());
        ASSERT_GT(script, 0);
        quitApp();
        ASSERT_TRUE(waitUntil([&] { return !alive(script); }, 10s));
        EXPECT_EQ(snapshot(bundle), c.swapped ? newTree : oldTree);
        if (c.started) {
            ASSERT_TRUE(waitUntil([&] { return !openedText().isEmpty(); }, 5s));
            EXPECT_EQ(openedText(), bundle + QStringLiteral(" started\n"));
        } else {
            spin(500ms);
            EXPECT_EQ(openedText(), QString());
        }
        QFile::remove(opened);
        app.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        ASSERT_TRUE(app.waitForStarted());
    }
}

TEST_F(SwapScriptTest, AFailedFirstMoveLeavesTheRunningVersionInPlace) {
    // A bundle name so long that the name with ".old" is too long for the file system: the move
    // aside fails, and nothing may then be removed.
    const QString name = QString(251, QLatin1Char('q')) + QStringLiteral(".app");
    prepare(root + QStringLiteral("/Applications/") + name);
    const qint64 script = startScript(SwapScript::Mode::WholeBundle);
    quitApp();
    ASSERT_TRUE(waitUntil([&] { return script > 0 && !alive(script); }, 10s));
    EXPECT_EQ(snapshot(bundle), oldTree);
    ASSERT_TRUE(waitUntil([&] { return !openedText().isEmpty(); }, 5s));
    EXPECT_EQ(openedText(), bundle + QStringLiteral(" started\n"));
}

TEST_F(SwapScriptTest, AStaleOldFolderThatCannotBeRemovedIsNeverTakenForTheApplication) {
    // What an earlier, interrupted swap left at the ".old" name and the script cannot remove (here
    // a file marked immutable): moving the bundle there would put it inside that folder, and a
    // failed copy would then move the stale folder into the application's place.
    prepare(root + QStringLiteral("/Applications/Quorvix.app"));
    const QString stale = bundle + QStringLiteral(".old");
    writeFile(stale + QStringLiteral("/Contents/stale"), "left by an earlier swap");
    const QByteArray pinned = QFile::encodeName(stale + QStringLiteral("/Contents/stale"));
    if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), QString::fromUtf8(pinned)}) != 0)
        GTEST_SKIP() << "this file system or process cannot mark a file immutable";
    // Wherever the pinned file ends up, the test's folder can be removed afterwards.
    struct Unpin {
        QString tree;
        ~Unpin() { QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-R"), QStringLiteral("-i"), tree}); }
    } unpin{root + QStringLiteral("/Applications")};
    const QMap<QString, QString> staleTree = snapshot(stale);

    // The copy fails (a file-size limit, as above): the running version must be what stays.
    writeFile(newApp + QStringLiteral("/Contents/Resources/large"), QByteArray(256 * 1024, 'L'));
    qint64 script = startScript(SwapScript::Mode::WholeBundle,
                                {QStringLiteral("prlimit"), QStringLiteral("--fsize=65536"), QStringLiteral("--")});
    ASSERT_GT(script, 0);
    quitApp();
    ASSERT_TRUE(waitUntil([&] { return !alive(script); }, 10s));
    EXPECT_EQ(snapshot(bundle), oldTree);
    EXPECT_EQ(snapshot(stale), staleTree);
    ASSERT_TRUE(waitUntil([&] { return !openedText().isEmpty(); }, 5s));
    EXPECT_EQ(openedText(), bundle + QStringLiteral(" started\n"));

    // The copy succeeds: the update goes in all the same, and the stale folder is left as it was.
    QFile::remove(opened);
    app.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(app.waitForStarted());
    makeBundle(newApp, QStringLiteral("1.1"));
    QFile::remove(newApp + QStringLiteral("/Contents/Resources/large"));
    writeFile(newApp + QStringLiteral("/Contents/Resources/new-only"), "1.1");
    script = startScript(SwapScript::Mode::WholeBundle);
    ASSERT_GT(script, 0);
    quitApp();
    ASSERT_TRUE(waitUntil([&] { return !alive(script); }, 10s));
    EXPECT_EQ(snapshot(bundle), newTree);
    EXPECT_EQ(snapshot(stale), staleTree);
    const QStringList besides = QDir(root + QStringLiteral("/Applications")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    EXPECT_EQ(besides, (QStringList{"Quorvix.app", "Quorvix.app.old"})) << "no aside copy left behind";
}

TEST_F(SwapScriptTest, AHostileBundlePathRunsNothing) {
    const QString marker = root + QStringLiteral("/PWNED");
    const QString hostile = QStringLiteral("Q\"; touch '%1'; \"$(touch '%1-2')`touch '%1-3'`\n touch '%1-4' ;'.app").arg(marker);
    prepare(root + QStringLiteral("/Applications/") + hostile);
    const qint64 script = startScript(SwapScript::Mode::WholeBundle);
    quitApp();
    ASSERT_TRUE(waitUntil([&] { return script > 0 && !alive(script); }, 10s));
    EXPECT_EQ(snapshot(bundle), newTree);
    ASSERT_TRUE(waitUntil([&] { return !openedText().isEmpty(); }, 5s));
    for (const QString& suffix : {QString(), QStringLiteral("-2"), QStringLiteral("-3"), QStringLiteral("-4")})
        EXPECT_FALSE(QFileInfo::exists(marker + suffix)) << suffix.toStdString();
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), (QStringList{"Applications", "opened.txt", "tmp"}));
}

TEST(SwapScript, TextAndPaths) {
    EXPECT_EQ(SwapScript::modeFor(true), SwapScript::Mode::WholeBundle);
    EXPECT_EQ(SwapScript::modeFor(false), SwapScript::Mode::ContentsOnly);
    const auto whole = SwapScript::pathsFor(SwapScript::Mode::WholeBundle, "/A/Q.app", "/T/Q.app");
    EXPECT_EQ(whole.target, "/A/Q.app");
    EXPECT_EQ(whole.src, "/T/Q.app");
    EXPECT_EQ(whole.old, "/A/Q.app.old");
    const auto contents = SwapScript::pathsFor(SwapScript::Mode::ContentsOnly, "/A/Q.app", "/T/Q.app");
    EXPECT_EQ(contents.target, "/A/Q.app/Contents");
    EXPECT_EQ(contents.src, "/T/Q.app/Contents");
    EXPECT_EQ(contents.old, "/A/Q.app/Contents.old");
    // Paths and the pid only ever arrive as arguments after the script.
    const QStringList args = SwapScript::arguments(42, whole, "/A/Q.app", "/T");
    EXPECT_EQ(args.mid(2), (QStringList{"sh", "42", "/A/Q.app", "/A/Q.app.old", "/T/Q.app", "/A/Q.app", "/T"}));
    EXPECT_FALSE(SwapScript::text().contains(QStringLiteral("/A/")));
    EXPECT_FALSE(SwapScript::text().endsWith(QLatin1Char('\n')));
}
