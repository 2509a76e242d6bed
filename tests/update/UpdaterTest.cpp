// The installer against the stand-in service with real archives: every reason for refusing a
// download, in the order the checks run, each leaving the running bundle as it was and writing
// nothing outside the work folder; then a real installation up to the swap.
#include "update/Updater.h"

#include "helper/Paths.h"
#include "platform/Process.h"
#include "update/BundleSignature.h"
#include "update/UpdateSession.h"

#include "StandinService.h"
#include "TestEnv.h"
#include "UpdateFixtures.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <functional>
#include <sys/stat.h>

using namespace qx;
using namespace qx::test;
using namespace std::chrono_literals;
using Type = ZipEntry::Type;

namespace {

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = makeTempDir(QStringLiteral("upd"));
        bundle = root + QStringLiteral("/Applications/Quorvix.app");
        served = root + QStringLiteral("/served");
        tmp = root + QStringLiteral("/tmp");
        QDir().mkpath(served);
        QDir().mkpath(tmp);
        makeBundle(bundle, QStringLiteral("1.0"));
        QString error;
        ASSERT_TRUE(BundleSignature::sign(bundle, testKey(), &error)) << error.toStdString();
        opened = root + QStringLiteral("/opened.txt");
        qputenv("QX_TEST_OPENED", QFile::encodeName(opened));
        app.start(QStringLiteral("sleep"), {QStringLiteral("60")}); // the running application
        ASSERT_TRUE(app.waitForStarted());
        standin = std::make_unique<StandinService>(QStringList{QStringLiteral("--downloads"), served});
        ASSERT_TRUE(standin->isRunning()) << standin->error().toStdString();
        setEnvironment({testPublicKeyLine()});
    }
    void TearDown() override {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished();
        }
    }

    void setEnvironment(const QStringList& approved, std::optional<QString> running = {}) {
        Updater::Environment env;
        const QString b = running.value_or(bundle);
        env.runningBundle = [b] { return std::optional<QString>(b); };
        const qint64 pid = app.processId();
        env.processId = [pid] { return pid; };
        env.approvedKeys = approved;
        env.temporaryFolder = tmp;
        Updater::setEnvironment(env);
    }

    // A candidate download: a bundle built with `make`, changed by `after` once signed (when a
    // key is given), zipped under the name, served by the stand-in.
    void serve(const QString& name, const QString& version, const std::optional<Minisign::SecretKey>& key,
               const std::function<void(const QString&)>& after = {}, const QString& id = QStringLiteral("app.quorvix.desktop"),
               const QByteArray& appName = "Quorvix.app") {
        const QString dir = makeTempDir(QStringLiteral("build"));
        const QString app = dir + QStringLiteral("/Quorvix.app");
        makeBundle(app, version, id);
        if (key) {
            QString error;
            ASSERT_TRUE(BundleSignature::sign(app, *key, &error)) << error.toStdString();
        }
        if (after)
            after(app);
        zipFolder(served + QLatin1Char('/') + name, app, appName);
    }

    // Runs one installation to its end; none when `done` was not called in time.
    std::optional<bool> install(const QString& url, const QString& version = QStringLiteral("1.1")) {
        std::optional<bool> result;
        Updater::install(QUrl(url), version, [&result](bool ok) {
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
            result = ok;
        });
        waitUntil([&] { return result.has_value(); }, 30s);
        return result;
    }
    std::optional<bool> installServed(const QString& name) { return install(standin->base() + QStringLiteral("/downloads/") + name); }

    // Everything below the test's folder but the downloads, their builds and the work folders.
    QMap<QString, QString> outside() const {
        QStringList skip{QStringLiteral("served")};
        for (const QString& w : QDir(tmp).entryList({QStringLiteral("qvx-update-*")}, QDir::Dirs))
            skip << QStringLiteral("tmp/") + w;
        return snapshot(root, skip);
    }

    QString root, bundle, served, tmp, opened;
    QProcess app;
    std::unique_ptr<StandinService> standin;
};

QString helperLog() { return QString::fromUtf8(readFile(Paths::logFile())); }

} // namespace

TEST_F(UpdaterTest, EveryReasonInOrderLeavesTheRunningCopyAlone) {
    // Set up as a helper, so the reasons also go to the helper log.
    writeFile(Paths::startScript(), "exit 0\n");
    writeFile(Paths::envFile(), "ROLE=foh\n");
    writeFile(Paths::logFile(), "");

    const Minisign::KeyPair other = Minisign::generate();
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString refusedUrl = QStringLiteral("http://127.0.0.1:%1/Quorvix.zip").arg(closed.serverPort());
    closed.close();

    struct Case {
        const char* name;
        std::function<void()> prepare; // serves "<name>.zip" (or not) and adjusts the environment
        QString url;                   // instead of the served file
        QString reason;
    };
    const std::optional<Minisign::SecretKey> key = testKey();
    auto add = [](const QString& file) { return [file](const QString& app) { writeFile(app + file, "added"); }; };
    const QList<Case> cases = {
        {"missing", [] {}, {}, QStringLiteral("download failed (HTTP 404)")},
        {"refused", [] {}, refusedUrl, QStringLiteral("download failed (Connection refused)")},
        {"junk", [&] { writeFile(served + QStringLiteral("/junk.zip"), "not an archive"); }, {}, QStringLiteral("couldn't unzip")},
        {"noapp", [&] { serve(QStringLiteral("noapp.zip"), QStringLiteral("1.1"), key, {}, QStringLiteral("app.quorvix.desktop"), "Other.app"); }, {},
         QStringLiteral("no app in the download")},
        {"otherid", [&] { serve(QStringLiteral("otherid.zip"), QStringLiteral("1.1"), key, {}, QStringLiteral("org.example.other")); }, {},
         QStringLiteral("wrong app in the download")},
        {"same", [&] { serve(QStringLiteral("same.zip"), QStringLiteral("1.0"), key); }, {}, QStringLiteral("download isn't newer (1.0)")},
        {"noversion", [&] { serve(QStringLiteral("noversion.zip"), QString(), key); }, {}, QStringLiteral("download isn't newer ()")},
        {"unsigned", [&] { serve(QStringLiteral("unsigned.zip"), QStringLiteral("1.1"), std::nullopt); }, {}, QStringLiteral("signature check failed")},
        {"changed", [&] {
             serve(QStringLiteral("changed.zip"), QStringLiteral("1.1"), key,
                   [](const QString& app) { writeFile(app + QStringLiteral("/Contents/MacOS/quorvix"), "#!/bin/sh\necho evil\n"); });
         }, {}, QStringLiteral("signature check failed")},
        {"added", [&] { serve(QStringLiteral("added.zip"), QStringLiteral("1.1"), key, add(QStringLiteral("/Contents/MacOS/plugin.so"))); }, {},
         QStringLiteral("signature check failed")},
        {"othersigner", [&] {
             // Even a key the build approves is not the running copy's signer.
             serve(QStringLiteral("othersigner.zip"), QStringLiteral("1.1"), other.secretKey);
             setEnvironment({testPublicKeyLine(), QString::fromLatin1(Minisign::publicKeyLine(other.publicKey))});
         }, {}, QStringLiteral("signed by someone else")},
        {"unapproved", [&] {
             // The running copy's own signer, but a build that approves no key (the default).
             serve(QStringLiteral("unapproved.zip"), QStringLiteral("1.1"), key);
             setEnvironment({});
         }, {}, QStringLiteral("not approved by this build's release keys")},
        {"zipslip", [&] {
             writeZip(served + QStringLiteral("/zipslip.zip"), {{"Quorvix.app/", Type::Dir, 0755, {}}, {"../escaped.txt", Type::File, 0644, "x"},
                                                                 {"Quorvix.app/../../escaped.txt", Type::File, 0644, "x"}});
         }, {}, QStringLiteral("couldn't unzip")},
        {"absolute", [&] {
             writeZip(served + QStringLiteral("/absolute.zip"), {{QFile::encodeName(root + QStringLiteral("/Applications/Quorvix.app/Contents/evil")), Type::File, 0644, "x"}});
         }, {}, QStringLiteral("couldn't unzip")},
        {"linkout", [&] {
             writeZip(served + QStringLiteral("/linkout.zip"), {{"Quorvix.app/", Type::Dir, 0755, {}},
                                                                 {"Quorvix.app/Contents", Type::Symlink, 0777, "../../../Applications/Quorvix.app/Contents"},
                                                                 {"Quorvix.app/Contents/MacOS/quorvix", Type::File, 0755, "evil"}});
         }, {}, QStringLiteral("couldn't unzip")},
    };

    QStringList expectedLog;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setEnvironment({testPublicKeyLine()});
        c.prepare();
        const QMap<QString, QString> before = outside();
        const std::optional<bool> ok = c.url.isEmpty() ? installServed(QString::fromUtf8(c.name) + QStringLiteral(".zip")) : install(c.url);
        ASSERT_EQ(ok, false);
        EXPECT_EQ(Updater::lastError(), c.reason);
        EXPECT_EQ(outside(), before) << "something outside the work folder changed";
        EXPECT_EQ(QDir(tmp).entryList({QStringLiteral("qvx-*")}, QDir::AllEntries | QDir::Hidden | QDir::System), QStringList())
            << "a refused download leaves nothing behind";
        expectedLog << QStringLiteral("Update to 1.1 skipped: ") + c.reason;
    }
    EXPECT_EQ(app.state(), QProcess::Running); // never asked to quit

    const QStringList lines = helperLog().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), expectedLog.size()) << helperLog().toStdString();
    const QRegularExpression format(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\\] \\[app\\] (.*)$"));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch m = format.match(lines[i]);
        ASSERT_TRUE(m.hasMatch()) << lines[i].toStdString();
        EXPECT_EQ(m.captured(1), expectedLog[i]);
    }
}

TEST_F(UpdaterTest, ADownloadThatStallsFailsAndTheNextOneMayStart) {
    // A server that takes the request and never answers, as a captive portal or a dropped
    // connection can: the attempt must end, or every later installation is refused as "busy".
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> held;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] { held << silent.nextPendingConnection(); });
    Updater::Environment env;
    env.runningBundle = [b = bundle] { return std::optional<QString>(b); };
    env.processId = [pid = app.processId()] { return pid; };
    env.approvedKeys = QStringList{testPublicKeyLine()};
    env.temporaryFolder = tmp;
    env.downloadIdleTimeoutMs = 300;
    Updater::setEnvironment(env);

    const std::optional<bool> stalled = install(QStringLiteral("http://127.0.0.1:%1/Quorvix.zip").arg(silent.serverPort()));
    ASSERT_EQ(stalled, false);
    EXPECT_EQ(held.size(), 1);
    EXPECT_EQ(Updater::lastError(), QStringLiteral("download failed (timed out)"));

    // No longer busy: the next attempt runs (and reaches the server's answer).
    EXPECT_EQ(installServed(QStringLiteral("missing.zip")), false);
    EXPECT_EQ(Updater::lastError(), QStringLiteral("download failed (HTTP 404)"));
}

TEST_F(UpdaterTest, ACopyThatCannotWriteItsFolderDoesNotTry) {
    setEnvironment({testPublicKeyLine()}, QStringLiteral("/proc/Quorvix.app"));
    EXPECT_FALSE(Updater::canSelfUpdate());
    EXPECT_EQ(install(standin->base() + QStringLiteral("/downloads/any.zip")), false);
    EXPECT_EQ(Updater::lastError(), QStringLiteral("Quorvix can't write to /proc"));

    struct Case {
        bool bundle, parent, contents, packaged, can;
    } cases[] = {{true, true, true, false, true},   {true, true, false, false, true},  {true, false, true, false, true},
                 {true, false, false, false, false}, {false, true, true, false, false},
                 // installed by the package manager: never replaced by the application, writable or not
                 {true, true, true, true, false}};
    for (const Case& c : cases)
        EXPECT_EQ(Updater::canSelfUpdate(c.bundle, c.parent, c.contents, c.packaged), c.can)
            << c.bundle << c.parent << c.contents << c.packaged;
}

TEST_F(UpdaterTest, InstallsAndSwapsOnceTheApplicationHasQuit) {
    Updater::setLastError(QStringLiteral("an earlier failure"));
    serve(QStringLiteral("good.zip"), QStringLiteral("1.1"), testKey());
    const QMap<QString, QString> oldTree = snapshot(bundle);

    int secondCalls = 0;
    std::optional<bool> result;
    Updater::install(QUrl(standin->base() + QStringLiteral("/downloads/good.zip")), QStringLiteral("1.1"), [&](bool ok) { result = ok; });
    // A second installation while the first runs is refused: its completion never comes.
    Updater::install(QUrl(standin->base() + QStringLiteral("/downloads/good.zip")), QStringLiteral("1.1"), [&](bool) { ++secondCalls; });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 30s));
    ASSERT_EQ(result, true);
    EXPECT_EQ(Updater::lastError(), std::nullopt);

    // The swap waits for the application, which the caller now quits.
    spin(1s);
    EXPECT_EQ(snapshot(bundle), oldTree);
    app.kill();
    app.waitForFinished();
    ASSERT_TRUE(waitUntil([&] { return QString::fromUtf8(readFile(opened)).contains(QStringLiteral("started")); }, 15s));
    EXPECT_EQ(readFile(bundle + QStringLiteral("/Contents/Info.plist")).contains("<string>1.1</string>"), true);
    EXPECT_TRUE(BundleSignature::verify(bundle).ok) << BundleSignature::verify(bundle).error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(bundle + QStringLiteral(".old")));
    EXPECT_TRUE(waitUntil([&] { return QDir(tmp).entryList({QStringLiteral("qvx-*")}, QDir::AllEntries).isEmpty(); }, 5s))
        << QDir(tmp).entryList().join(QLatin1Char(' ')).toStdString();

    // Still busy: the application is meant to have quit; nothing more is started.
    std::optional<bool> third;
    Updater::install(QUrl(standin->base() + QStringLiteral("/downloads/good.zip")), QStringLiteral("1.1"), [&](bool ok) { third = ok; });
    spin(500ms);
    EXPECT_EQ(secondCalls, 0);
    EXPECT_FALSE(third.has_value());
}

TEST_F(UpdaterTest, ACopyWithoutATeamAcceptsASignedApprovedDownload) {
    // The running copy reads "TeamIdentifier=not set".
    QDir(bundle + QStringLiteral("/Contents/_CodeSignature")).removeRecursively();
    ASSERT_EQ(Updater::team(bundle), std::nullopt);
    // No longer busy: the next attempt runs (and reaches the server's answer).
    EXPECT_EQ(installServed(QStringLiteral("missing.zip")), false);
    EXPECT_EQ(Updater::lastError(), QStringLiteral("download failed (HTTP 404)"));
}

namespace {

// The paths this process has open, as the kernel lists them.
QStringList openPaths() {
    const std::optional<QMap<int, QString>> fds = platform::openDescriptorsOf(platform::currentPid());
    return fds ? fds->values() : QStringList();
}

bool anyOpen(const QString& part) {
    const QStringList paths = openPaths();
    return std::any_of(paths.begin(), paths.end(), [&part](const QString& p) { return p.contains(part); });
}

} // namespace

TEST_F(UpdaterTest, QuittingStopsAnInstallationAtEachStepWithoutWaitingForIt) {
    // A signed 1.1 with 2 GiB of zeros in one file: unpacking and hashing it take seconds, so a
    // quit can land in the middle of each. Deflated, the download is a few MB.
    const QString next = makeTempDir(QStringLiteral("large")) + QStringLiteral("/Quorvix.app");
    makeBundle(next, QStringLiteral("1.1"));
    zipSignedWithZeros(served + QStringLiteral("/large.zip"), next, qint64(2) << 30, testKey());
    // The download step: an answer that begins and then stops coming.
    QTcpServer slow;
    ASSERT_TRUE(slow.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> held;
    QObject::connect(&slow, &QTcpServer::newConnection, [&] {
        QTcpSocket* s = slow.nextPendingConnection();
        held << s;
        s->write("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n" + QByteArray(64 * 1024, 'z'));
    });
    const QString large = standin->base() + QStringLiteral("/downloads/large.zip");
    struct Step {
        const char* name;
        QString url;
        std::function<bool()> reached; // read from the descriptors the update thread holds
    } steps[] = {
        {"download", QStringLiteral("http://127.0.0.1:%1/Quorvix.zip").arg(slow.serverPort()),
         [&held] { return !held.isEmpty() && held.last()->bytesToWrite() == 0; }},
        {"unzip", large, [] { return anyOpen(QStringLiteral("/Quorvix.zip")) && anyOpen(QStringLiteral("/big.bin")); }},
        {"verify", large, [] { return anyOpen(QStringLiteral("/big.bin")) && !anyOpen(QStringLiteral("/Quorvix.zip")); }},
    };
    const QMap<QString, QString> before = snapshot(bundle);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        Updater::setLastError(std::nullopt);
        bool called = false;
        Updater::install(QUrl(step.url), QStringLiteral("1.1"), [&called](bool) { called = true; });
        ASSERT_TRUE(waitUntil(step.reached, 60s));

        // What the application does as it starts quitting; its teardown then waits for the update
        // thread's current work, which must end at once rather than when the step is done.
        QElapsedTimer quitting;
        quitting.start();
        Updater::cancel();
        std::atomic<bool> free{false};
        UpdateSession::post([&free] { free = true; });
        ASSERT_TRUE(waitUntil([&] { return free.load(); }, 30s));
        EXPECT_LT(quitting.elapsed(), 1000) << "the update thread held the quit";

        // The application is gone: no swap starts, no new version opens, nothing is reported.
        app.kill();
        app.waitForFinished();
        spin(1500ms);
        EXPECT_EQ(snapshot(bundle), before);
        EXPECT_FALSE(QFileInfo::exists(opened));
        EXPECT_FALSE(called);
        EXPECT_EQ(Updater::lastError(), std::nullopt);
        // The attempt is over, not merely paused: the next one is not refused as busy.
        EXPECT_EQ(installServed(QStringLiteral("missing.zip")), false);
        Updater::setLastError(std::nullopt);
        for (const QString& w : QDir(tmp).entryList({QStringLiteral("qvx-update-*")}, QDir::Dirs))
            QDir(tmp + QLatin1Char('/') + w).removeRecursively();
        app.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        ASSERT_TRUE(app.waitForStarted());
        setEnvironment({testPublicKeyLine()}); // the new application's pid
    }
    // The stopped attempts left nothing busy: an installation runs to its end again.
    serve(QStringLiteral("good.zip"), QStringLiteral("1.1"), testKey());
    EXPECT_EQ(installServed(QStringLiteral("good.zip")), true);
}

TEST_F(UpdaterTest, TheSignatureFolderIsInstalledWithFixedModes) {
    // A genuine release repacked with its signature folder open to everyone: the folder is outside
    // what the manifest seals, so it verifies, but it must not arrive writable by others.
    serve(QStringLiteral("open.zip"), QStringLiteral("1.1"), testKey(), [](const QString& next) {
        const QString sig = next + QStringLiteral("/Contents/_CodeSignature");
        for (const QString& name : QDir(sig).entryList(QDir::Files))
            ASSERT_EQ(::chmod(QFile::encodeName(sig + QLatin1Char('/') + name).constData(), 0666), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(sig).constData(), 0777), 0);
    });
    ASSERT_EQ(installServed(QStringLiteral("open.zip")), true);
    app.kill();
    app.waitForFinished();
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(opened); }, 15s));
    EXPECT_EQ(readFile(bundle + QStringLiteral("/Contents/Info.plist")).contains("<string>1.1</string>"), true);
    QStringList worldWritable;
    const QMap<QString, QString> tree = snapshot(bundle);
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        const int mode = it.value().section(QLatin1Char(' '), 0, 0).toInt(nullptr, 8);
        if ((mode & 0002) && !it.value().contains(QStringLiteral(" link ")))
            worldWritable << it.key();
    }
    EXPECT_EQ(worldWritable, QStringList());
    EXPECT_EQ(tree.value(QStringLiteral("Contents/_CodeSignature")), QStringLiteral("755 dir"));
    EXPECT_TRUE(tree.value(QStringLiteral("Contents/_CodeSignature/Manifest")).startsWith(QStringLiteral("644 file ")));
}

TEST_F(UpdaterTest, ARunningCopyWhoseSignatureSomeoneRewroteStillTakesGenuineUpdates) {
    // Someone re-signed the running copy with a key of their own (possible where its signature
    // folder was left writable): its team must not shut out every genuine update.
    const Minisign::KeyPair stranger = Minisign::generate();
    QString error;
    ASSERT_TRUE(BundleSignature::sign(bundle, stranger.secretKey, &error)) << error.toStdString();
    ASSERT_NE(Updater::team(bundle), std::nullopt);
    serve(QStringLiteral("genuine.zip"), QStringLiteral("1.1"), testKey());
    EXPECT_EQ(installServed(QStringLiteral("genuine.zip")), true) << Updater::lastError().value_or(QString()).toStdString();
}
