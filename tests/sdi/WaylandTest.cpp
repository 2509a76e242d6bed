// An SDI copy on a Wayland session: GNOME's compositor, headless, with one virtual monitor, and the
// application on Qt's Wayland platform (no X server anywhere). The copy runs there as on X11: the
// page is drawn offscreen and nothing asks the compositor for pixels.
#include "SimFixture.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <csignal>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// mutter in a session bus of its own, in a process group of its own so that it goes with it.
class Compositor {
public:
    explicit Compositor(const QString& runtimeDir) : socket_(QStringLiteral("qx-sdi-%1").arg(::getpid())) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.setChildProcessModifier([] { ::setpgid(0, 0); });
        process_.start(QStringLiteral("dbus-run-session"),
                       {"--", "mutter", "--headless", "--wayland", "--no-x11", "--wayland-display", socket_,
                        "--virtual-monitor", "1920x1080"});
        socketPath_ = QDir(runtimeDir).filePath(socket_);
    }
    ~Compositor() {
        if (process_.state() == QProcess::NotRunning)
            return;
        ::kill(-pid_t(process_.processId()), SIGTERM);
        if (!process_.waitForFinished(5000)) {
            ::kill(-pid_t(process_.processId()), SIGKILL);
            process_.waitForFinished(5000);
        }
    }
    bool ready() {
        return process_.waitForStarted(5000) &&
               qx::test::waitUntil([&] { return QFile::exists(socketPath_) || process_.state() == QProcess::NotRunning; },
                                   20s) &&
               process_.state() == QProcess::Running;
    }
    QString socket() const { return socket_; }
    QString log() { return QString::fromUtf8(process_.readAll()); }

private:
    QString socket_, socketPath_;
    QProcess process_;
};

} // namespace

TEST(SDIOutputOnWayland, TheCopyRunsUnderAHeadlessCompositor) {
    if (QStandardPaths::findExecutable(QStringLiteral("mutter")).isEmpty())
        GTEST_SKIP() << "mutter is not installed (scripts/deps.sh installs it)";
    qx::test::useVirtualCards(R"({"cards": [{"name": "Monitor", "output": {}}]})");
    const QString runtime = qx::test::makeTempDir(QStringLiteral("runtime"));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Compositor mutter(runtime);
    ASSERT_TRUE(mutter.ready()) << mutter.log().toStdString();

    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), mutter.socket());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    env.remove(QStringLiteral("DISPLAY"));
    if (::geteuid() == 0) {
        env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu --no-sandbox"));
    }
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral(QX_WAYLAND_PROBE), {});
    ASSERT_TRUE(probe.waitForFinished(90000)) << "the probe did not finish";
    const QByteArray output = probe.readAllStandardOutput();
    const QJsonObject seen = QJsonDocument::fromJson(output.trimmed().split('\n').last()).object();
    ASSERT_FALSE(seen.isEmpty()) << output.constData() << probe.readAllStandardError().constData();
    const std::string what = QJsonDocument(seen).toJson(QJsonDocument::Compact).toStdString();
    EXPECT_EQ(seen.value("platform").toString(), "wayland") << what;
    ASSERT_TRUE(seen.value("loaded").toBool()) << what;
    EXPECT_TRUE(seen.value("on").toBool()) << what;
    EXPECT_EQ(seen.value("error").toString(), "") << what;
    EXPECT_GT(seen.value("frames").toDouble(), 0) << what;
    EXPECT_EQ(seen.value("visibility").toString(), "visible") << what;
    EXPECT_GT(seen.value("pageRate").toDouble(), 20) << what;
    // Frames keep going out (the rate beside the X11 run is measured in bench/sdi).
    EXPECT_GT(seen.value("cardRate").toDouble(), 10) << what;
}
