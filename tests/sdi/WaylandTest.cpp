// An SDI copy on a Wayland session: GNOME's compositor, and Weston with a HiDPI output, headless,
// and the application on Qt's Wayland platform (no X server anywhere). The copy runs there as on
// X11: the page is drawn offscreen and nothing asks the compositor for pixels.
#include "ColourWindow.h"
#include "Compositor.h"
#include "SimFixture.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <ostream>

#include <unistd.h>

namespace {

struct Session {
    qx::test::CompositorKind compositor;
    double pageRatio; // the page's devicePixelRatio
};

void PrintTo(const Session& session, std::ostream* out) {
    *out << session.compositor.name << " at scale " << session.compositor.scale;
}

class SDIOutputOnWayland : public ::testing::TestWithParam<Session> {};

} // namespace

// The card gets the whole page at 1920x1080 pixels whatever the desktop's scale: on a HiDPI output
// (scale 2) the page is laid out at 960x540 and drawn at twice the density, as on the display.
TEST_P(SDIOutputOnWayland, TheCopyRunsUnderAHeadlessCompositor) {
    const Session session = GetParam();
    const QString program = QString::fromLatin1(session.compositor.name);
    if (QStandardPaths::findExecutable(program).isEmpty())
        GTEST_SKIP() << program.toStdString() << " is not installed (scripts/deps.sh installs it)";
    qx::test::useVirtualCards(R"({"cards": [{"name": "Monitor", "output": {}}]})");
    qx::test::Compositor compositor(session.compositor);
    ASSERT_TRUE(compositor.start()) << compositor.error().toStdString();

    QProcess probe;
    QProcessEnvironment env = compositor.clientEnvironment();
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

    EXPECT_EQ(seen.value("pageRatio").toDouble(), session.pageRatio) << what;
    EXPECT_EQ(seen.value("pageWidth").toDouble(), 1920 / session.pageRatio) << what;
    EXPECT_EQ(seen.value("pageHeight").toDouble(), 1080 / session.pageRatio) << what;
    EXPECT_EQ(seen.value("cardWidth").toInt(), 1920) << what;
    EXPECT_EQ(seen.value("cardHeight").toInt(), 1080) << what;
    EXPECT_TRUE(qx::test::closeTo(QColor(seen.value("cardTopLeft").toString()), QColor(0xc8, 0x3c, 0x1e))) << what;
    EXPECT_TRUE(qx::test::closeTo(QColor(seen.value("cardBottomRight").toString()), QColor(0x1e, 0x78, 0xc8))) << what;
}

INSTANTIATE_TEST_SUITE_P(Sessions, SDIOutputOnWayland,
                         ::testing::Values(Session{{"mutter", 1}, 1}, Session{{"weston", 1, 2}, 2}),
                         [](const ::testing::TestParamInfo<Session>& info) {
                             return std::string(info.param.compositor.name) +
                                    (info.param.compositor.scale > 1 ? "AtScale" + std::to_string(info.param.compositor.scale)
                                                                     : std::string());
                         });
