// The demo as a newcomer meets it: scripts/run.sh without a display prints how to look at it,
// and every command it prints works as printed, pasted into another terminal of the same user
// (no DISPLAY, no XAUTHORITY). The demo's settings copy turns the pretend devices on.
#include "platform/Process.h"
#include "platform/UserDefaults.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QHostAddress>
#include <QTcpSocket>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QSettings>

#include <csignal>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

QProcessEnvironment withoutDisplay() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    return env;
}

struct Ran {
    int exitCode = -1;
    QByteArray out;
};

// A printed command, run by a shell as a user would paste it.
Ran runAsPrinted(const QString& command, const QString& folder) {
    QProcess sh;
    sh.setProcessEnvironment(withoutDisplay());
    sh.setWorkingDirectory(folder);
    sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    Ran r;
    if (sh.waitForFinished(30000)) {
        r.exitCode = sh.exitStatus() == QProcess::NormalExit ? sh.exitCode() : -1;
        r.out = sh.readAllStandardOutput();
    } else {
        sh.kill();
        sh.waitForFinished();
    }
    return r;
}

class RunScript : public ::testing::Test {
protected:
    void TearDown() override {
        if (m_run.state() == QProcess::NotRunning)
            return;
        // As Ctrl-C would, so that the script still removes its folder; then by force.
        ::kill(-pid_t(m_run.processId()), SIGINT);
        if (!m_run.waitForFinished(15000)) {
            ::kill(-pid_t(m_run.processId()), SIGKILL);
            m_run.waitForFinished(5000);
        }
    }

    // Starts the run script in a session of its own, as from a terminal without a display.
    void start() {
        QProcessEnvironment env = withoutDisplay();
        env.insert(QStringLiteral("QX_APP"), qx::test::binaryDir() + QStringLiteral("/src/app/quorvix"));
        env.remove(QStringLiteral("QX_DECKLINK_SIM"));
        env.remove(QStringLiteral("QX_DEMO_SERVICE"));
        m_run.setProcessEnvironment(env);
        m_run.setStandardErrorFile(QProcess::nullDevice());
        qx::platform::startInNewSession(m_run);
        m_run.start(QStringLiteral("bash"), {qx::test::sourceDir() + QStringLiteral("/scripts/run.sh")});
        ASSERT_TRUE(m_run.waitForStarted(5000));
    }

    // The script's "run: <what>: <command>" lines until the one for `what`, or an empty map.
    QMap<QString, QString> printedUntil(const QString& what, std::chrono::milliseconds timeout) {
        QMap<QString, QString> printed;
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!printed.contains(what) && std::chrono::steady_clock::now() < end &&
               m_run.state() != QProcess::NotRunning) {
            if (!m_run.canReadLine()) {
                m_run.waitForReadyRead(100);
                continue;
            }
            const QString line = QString::fromUtf8(m_run.readLine()).trimmed();
            if (!line.startsWith(QStringLiteral("run: ")))
                continue;
            const qsizetype colon = line.indexOf(QStringLiteral(": "), 5);
            if (colon > 0)
                printed.insert(line.mid(5, colon - 5), line.mid(colon + 2));
        }
        return printed.contains(what) ? printed : QMap<QString, QString>();
    }

    QProcess m_run;
};

// Whether something listens on the multiview's fixed port already (another demo on this machine).
bool multiviewPortTaken() {
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, 7712);
    return probe.waitForConnected(1000);
}

TEST_F(RunScript, EveryPrintedCommandWorksAsPrintedAndThePretendDevicesAreOn) {
    // Other copies started by tests hold it for seconds; a demo of someone else's for longer.
    if (!qx::test::waitUntil([] { return !multiviewPortTaken(); }, 60s))
        GTEST_SKIP() << "another program holds 7712";
    // The user's own settings, which the demo copies: no dashboard at this start (the web engine
    // is not what this test is about), and a value of the user's that must reach the copy.
    qx::UserDefaults::setValue(QStringLiteral("afterUpdate"), true);
    qx::UserDefaults::setValue(QStringLiteral("stayPut"), true);
    const QString userSettings = QSettings(QStringLiteral("Quorvix"), QStringLiteral("Quorvix")).fileName();

    start();
    // The screenshot command comes first, then the displays' plug commands.
    const QMap<QString, QString> printed = printedUntil(QStringLiteral("plug display 2 back"), 120s);
    ASSERT_FALSE(printed.isEmpty()) << "no screenshot or display commands printed";
    const QString folder = qx::test::makeTempDir(QStringLiteral("user"));

    // The multiview answers once the application is up (another copy may hold the port for a
    // moment while other tests run: the listener is tried again every 10 seconds).
    const QString devicesCommand = printed.value(QStringLiteral("multiview devices"));
    ASSERT_FALSE(devicesCommand.isEmpty());
    Ran devices;
    ASSERT_TRUE(qx::test::waitUntil(
        [&] {
            devices = runAsPrinted(devicesCommand, folder);
            return devices.out.contains("\"Pretend Multiview\"");
        },
        60s))
        << devices.out.constData();
    EXPECT_TRUE(devices.out.contains("\"DeckLink Mini Recorder 4K\"")) << devices.out.constData();

    struct Look {
        const char* what;
        const char* file;
        QSize size;
    };
    // Two displays side by side, by default.
    const Look looks[] = {{"screenshot", "quorvix-shot.png", {3840, 1080}},
                          {"one multiview frame", "multiview.jpg", {1280, 720}},
                          {"one frame of the virtual card", "card.jpg", {1280, 720}}};
    for (const Look& look : looks) {
        SCOPED_TRACE(look.what);
        const QString command = printed.value(QString::fromLatin1(look.what));
        ASSERT_FALSE(command.isEmpty());
        EXPECT_EQ(runAsPrinted(command, folder).exitCode, 0) << command.toStdString();
        EXPECT_EQ(QImage(folder + u'/' + QString::fromLatin1(look.file)).size(), look.size) << command.toStdString();
    }
    EXPECT_TRUE(runAsPrinted(printed.value(QStringLiteral("multiview status")), folder).out.startsWith("{\"device\""));
    for (const char* what : {"unplug display 2", "plug display 2 back"}) {
        const QString command = printed.value(QString::fromLatin1(what));
        ASSERT_FALSE(command.isEmpty()) << what;
        EXPECT_EQ(runAsPrinted(command, folder).exitCode, 0) << command.toStdString();
    }

    // The settings copy sits in the demo folder, beside the display's authority file.
    const QString authority = printed.value(QStringLiteral("screenshot")).section(QStringLiteral("XAUTHORITY="), 1).section(u' ', 0, 0);
    const QString demo = QFileInfo(authority).absolutePath();
    ASSERT_TRUE(demo.startsWith(QStringLiteral("/tmp/quorvix-run-"))) << authority.toStdString();
    QSettings copy(demo + QStringLiteral("/config/Quorvix/Quorvix.conf"), QSettings::IniFormat);
    EXPECT_EQ(copy.value(QStringLiteral("qxMVPretend")).toString(), QStringLiteral("true"));
    EXPECT_EQ(copy.value(QStringLiteral("qxSDIPretend")).toString(), QStringLiteral("true"));
    EXPECT_EQ(copy.value(QStringLiteral("stayPut")).toString(), QStringLiteral("true"));
    QSettings user(userSettings, QSettings::IniFormat);
    EXPECT_FALSE(user.contains(QStringLiteral("qxMVPretend"))) << "the user's own settings are left alone";

    // Ctrl-C in the script's terminal ends the demo and removes what it made.
    ASSERT_EQ(::kill(-pid_t(m_run.processId()), SIGINT), 0);
    EXPECT_TRUE(m_run.waitForFinished(15000));
    EXPECT_FALSE(QFileInfo::exists(demo));
}

} // namespace
