// The screen-recording permission is granted whether or not the display lets windows be copied
// (SDI copies draw their pages offscreen). Built twice: on the shared test display (Composite,
// MIT-SHM and Damage: windows can be copied) and on a private display started without Composite
// (they cannot). The status menu's line follows the answer.
#include "app/shell/AppDelegate.h"
#include "helper/Paths.h"
#include "platform/ScreenCapture.h"
#include "platform/UserDefaults.h"

#include "MenuSearch.h"
#include "OwnDisplay.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

using namespace qx;
using Access = platform::ScreenCapture::Access;

namespace {

class NoAlerts : public Alerts {
public:
    int ask(const Alert&) override { return -1; }
};

class NoDashboard : public DashboardHost {
public:
    void showDashboard() override {}
    bool hasVisibleWindows() const override { return false; }
};

void expectPermission(bool windowsCanBeCopied, Access expected) {
    EXPECT_EQ(platform::ScreenCapture::windowCaptureAvailable(), windowsCanBeCopied);
    EXPECT_EQ(platform::ScreenCapture::preflight(), expected);
    EXPECT_EQ(platform::ScreenCapture::request(), expected);

    // A media computer's status menu shows the permission.
    qx::test::writeFile(Paths::startScript(), "exec sleep 300\n");
    qx::test::writeFile(Paths::envFile(), "ROLE=media\nCAMPUS=hlw\n");
    UserDefaults::setValue(QStringLiteral("tookOver"), true);
    NoAlerts alerts;
    NoDashboard dashboard;
    AppDelegate::Environment env;
    env.alerts = &alerts;
    env.dashboard = &dashboard;
    env.openUrl = [](const QString&) { return true; };
    env.openFile = [](const QString&) { return true; };
    env.terminate = [] {};
    env.startMultiview = [] {};
    AppDelegate d(env);
    d.applicationDidFinishLaunching();
    const QList<MenuItem> menu = d.statusMenuModel();
    const MenuItem* allowed = qx::test::find(menu, QStringLiteral("Screen Recording: Allowed"));
    const MenuItem* allow = qx::test::find(menu, QStringLiteral("Screen Recording: Allow…"));
    if (expected == Access::Granted) {
        ASSERT_NE(allowed, nullptr);
        EXPECT_TRUE(allowed->checked);
        EXPECT_EQ(allow, nullptr);
    } else {
        ASSERT_NE(allow, nullptr);
        EXPECT_FALSE(allow->checked);
        EXPECT_EQ(allowed, nullptr);
    }
    d.applicationWillTerminate();
}

} // namespace

#ifdef QX_DISPLAY_WITHOUT_COMPOSITE
TEST(ScreenRecordingPermission, GrantedOnADisplayWithoutComposite) {
    ASSERT_TRUE(qx::test::ownDisplayArguments().contains("-extension Composite"));
    expectPermission(false, Access::Granted);
}
#else
TEST(ScreenRecordingPermission, GrantedOnTheTestDisplay) {
    expectPermission(true, Access::Granted);
}
#endif
