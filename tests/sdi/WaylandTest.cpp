// An SDI copy on a Wayland session: GNOME's compositor, headless, with one virtual monitor, and the
// application on Qt's Wayland platform (no X server anywhere). The copy runs there as on X11: the
// page is drawn offscreen and nothing asks the compositor for pixels.
#include "Compositor.h"
#include "SimFixture.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

TEST(SDIOutputOnWayland, TheCopyRunsUnderAHeadlessCompositor) {
    if (QStandardPaths::findExecutable(QStringLiteral("mutter")).isEmpty())
        GTEST_SKIP() << "mutter is not installed (scripts/deps.sh installs it)";
    qx::test::useVirtualCards(R"({"cards": [{"name": "Monitor", "output": {}}]})");
    qx::test::Compositor mutter({"mutter", 1});
    ASSERT_TRUE(mutter.start()) << mutter.error().toStdString();

    QProcess probe;
    QProcessEnvironment env = mutter.clientEnvironment();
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
