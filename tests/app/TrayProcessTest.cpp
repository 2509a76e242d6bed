// The built `quorvix` at login on a desktop with a D-Bus tray: started before the panel (as
// autostart entries are), it shows its stand-in window until the panel comes up, then moves
// into the panel's tray; a panel that restarts gets the item back.
#include "platform/UserDefaults.h"

#include "TestEnv.h"
#include "TrayDesktop.h"

#include "QtPrinters.h"

#include <gmock/gmock.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

QString quorvix() { return qx::test::binaryDir() + QStringLiteral("/src/app/quorvix"); }

class LateTray : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFileInfo(quorvix()).isExecutable()) << quorvix().toStdString();
        desktop = std::make_unique<qx::test::TrayDesktop>();
        ASSERT_TRUE(desktop->error().isEmpty()) << desktop->error().toStdString();
    }

    void TearDown() override {
        if (app.state() != QProcess::NotRunning) {
            ::kill(pid_t(app.processId()), SIGTERM);
            if (!app.waitForFinished(5000))
                app.kill();
            app.waitForFinished(2000);
        }
        desktop.reset();
    }

    // The application's item among the tray's items, if the tray holds it.
    bool trayHoldsTheApp() {
        for (const QString& item : desktop->registeredItems()) {
            if (desktop->ownerPid(item.section(QLatin1Char('/'), 0, 0)) == app.processId())
                return true;
        }
        return false;
    }

    bool standInShown() { return !desktop->visibleWindowsOf(app.processId()).isEmpty(); }

    void saveShot(const QString& name) {
        const QString dir = qEnvironmentVariable("QX_TEST_SHOTS");
        if (!dir.isEmpty())
            qx::test::TrayDesktop::screenshot().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    std::unique_ptr<qx::test::TrayDesktop> desktop;
    QProcess app;
};

TEST_F(LateTray, AnAppStartedBeforeThePanelMovesIntoItsTray) {
    qx::UserDefaults::setValue(QStringLiteral("afterUpdate"), true); // no dashboard at this start
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment(); // this display and bus
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    if (::geteuid() == 0) {
        env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu --no-sandbox"));
    }
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(quorvix(), {});
    ASSERT_TRUE(app.waitForStarted(5000));

    // No tray for 5 s: the item is the stand-in window. It is looked for until seen: on a
    // heavily loaded machine a single look at 5 s missed a stand-in that had been up since the
    // first 0.3 s (twice in thirteen runs; the xdotool search is the suspect).
    qx::test::spin(5s);
    EXPECT_TRUE(qx::test::waitUntil([&] { return standInShown(); }, 10s)) << "no stand-in window without a tray";
    EXPECT_FALSE(trayHoldsTheApp());

    QElapsedTimer sincePanel;
    ASSERT_TRUE(desktop->startPanel()) << desktop->error().toStdString();
    sincePanel.start();
    std::optional<QPoint> item;
    const bool moved = qx::test::waitUntil(
        [&] {
            item = desktop->itemCentre();
            return trayHoldsTheApp() && !standInShown() && item.has_value();
        },
        10s);
    saveShot(QStringLiteral("late-panel"));
    ASSERT_TRUE(moved) << "held by the tray: " << trayHoldsTheApp() << ", stand-in shown: " << standInShown()
                       << ", drawn on the panel: " << item.has_value();
    EXPECT_LT(sincePanel.elapsed(), 10000);

    // The panel restarts: the item goes back into it, and the stand-in window stays away.
    desktop->stopPanel();
    ASSERT_TRUE(desktop->startPanel()) << desktop->error().toStdString();
    EXPECT_TRUE(qx::test::waitUntil([&] { return trayHoldsTheApp() && desktop->itemCentre().has_value(); }, 10s));
    EXPECT_FALSE(standInShown());
    EXPECT_EQ(app.state(), QProcess::Running);
}

} // namespace
