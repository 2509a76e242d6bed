// The private X server of OWN_DISPLAY tests: each test process gets its own, sized as asked, and
// monitors cut from it with xrandr reach Qt as screens added and removed.
#include "OwnDisplay.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>

using namespace std::chrono_literals;

namespace {

int xrandr(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xrandr"), args);
    p.waitForFinished(10000);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

} // namespace

TEST(OwnDisplay, RunsOnAPrivateServerOfTheAskedSize) {
    EXPECT_EQ(qx::test::ownDisplayArguments(), QByteArray("-screen 0 3840x1080x24"));
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    EXPECT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 3840, 1080));
    EXPECT_NE(qgetenv("DISPLAY"), QByteArray(":99"));
}

TEST(OwnDisplay, MonitorsCutWithXrandrArriveAsScreens) {
    // The screen's own output goes to the left monitor, so the whole-screen monitor goes away.
    ASSERT_EQ(xrandr({"--setmonitor", "L", "1920/527x1080/296+0+0", "screen"}), 0);
    ASSERT_EQ(xrandr({"--setmonitor", "R", "1920/527x1080/296+1920+0", "none"}), 0);
    ASSERT_TRUE(qx::test::waitUntil([] { return QGuiApplication::screens().size() == 2; }, 5s));
    QList<QRect> rects;
    for (QScreen* s : QGuiApplication::screens())
        rects << s->geometry();
    EXPECT_TRUE(rects.contains(QRect(0, 0, 1920, 1080)));
    EXPECT_TRUE(rects.contains(QRect(1920, 0, 1920, 1080)));

    int removed = 0;
    QObject::connect(qApp, &QGuiApplication::screenRemoved, qApp, [&] { ++removed; });
    ASSERT_EQ(xrandr({"--delmonitor", "R"}), 0);
    ASSERT_TRUE(qx::test::waitUntil([] { return QGuiApplication::screens().size() == 1; }, 5s));
    EXPECT_EQ(removed, 1);
}
