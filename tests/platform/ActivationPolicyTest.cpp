#include "platform/gui/ActivationPolicy.h"
#include "platform/gui/StatusItem.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QMainWindow>
#include <QWidget>

#include <memory>

using namespace qx::platform;
using namespace std::chrono_literals;

namespace {

TEST(ActivationPolicy, TitledWindowKinds) {
    const struct {
        const char* name;
        Qt::WindowFlags flags;
        bool titled;
    } cases[] = {
        {"window", Qt::Window, true},
        {"dialog", Qt::Dialog, true},
        {"tool window", Qt::Tool, true},
        {"sheet", Qt::Sheet, true},
        {"frameless window", Qt::Window | Qt::FramelessWindowHint, false},
        {"frameless tool", Qt::Tool | Qt::FramelessWindowHint, false},
        {"popup", Qt::Popup, false},
        {"tool tip", Qt::ToolTip, false},
        {"splash screen", Qt::SplashScreen, false},
        {"desktop", Qt::Desktop, false},
        {"child widget", Qt::Widget, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isTitled(c.flags), c.titled) << c.name;
}

// The close handling: the dashboard has just closed; what stays visible decides the policy.
TEST(ActivationPolicy, AnotherVisibleTitledWindowKeepsTheApplicationRegular) {
    EXPECT_EQ(policyAfterDashboardClosed(), ActivationPolicy::Accessory) << "nothing shown";

    QMainWindow dashboard;
    dashboard.show();
    ASSERT_TRUE(qx::test::waitUntil([&] { return dashboard.isVisible(); }, 2s));
    EXPECT_EQ(policyAfterDashboardClosed(), ActivationPolicy::Regular);
    dashboard.close();
    EXPECT_EQ(policyAfterDashboardClosed(), ActivationPolicy::Accessory) << "a closed window does not count";

    // A borderless output window on a display does not hold the taskbar entry.
    QWidget output(nullptr, Qt::Window | Qt::FramelessWindowHint);
    output.show();
    EXPECT_EQ(policyAfterDashboardClosed(), ActivationPolicy::Accessory);

    // The setup window (any titled kind) does.
    QDialog setup;
    setup.show();
    EXPECT_EQ(policyAfterDashboardClosed(), ActivationPolicy::Regular);
    setup.hide();
    EXPECT_EQ(policyAfterDashboardClosed(), ActivationPolicy::Accessory);
}

// Without a tray the status item is a small titled window; it stands for the menu-bar item, so it
// does not keep the application Regular once the dashboard has closed.
TEST(ActivationPolicy, TheStatusItemsStandInWindowDoesNotCount) {
    StatusItem item;
    item.show();
    if (item.presentation() != StatusItem::Presentation::Window)
        GTEST_SKIP() << "this display has a tray";
    ASSERT_TRUE(qx::test::waitUntil([&] { return item.window()->isVisible(); }, 2s));
    ASSERT_TRUE(isTitled(item.window()->windowFlags()));
    EXPECT_EQ(policyAfterDashboardClosed(), ActivationPolicy::Accessory);

    QMainWindow dashboard;
    dashboard.show();
    EXPECT_EQ(policyAfterDashboardClosed(), ActivationPolicy::Regular);
}

TEST(ActivationPolicy, FollowingWindowsLoseTheirTaskbarEntryWhileAccessory) {
    EXPECT_EQ(activationPolicy(), ActivationPolicy::Accessory) << "the application starts as an accessory";
    auto dashboard = std::make_unique<QMainWindow>();
    followActivationPolicy(dashboard.get());
    EXPECT_EQ(dashboard->windowType(), Qt::Tool);

    setActivationPolicy(ActivationPolicy::Regular);
    EXPECT_EQ(activationPolicy(), ActivationPolicy::Regular);
    EXPECT_EQ(dashboard->windowType(), Qt::Window);
    dashboard->setGeometry(40, 50, 800, 500);
    dashboard->show();
    ASSERT_TRUE(qx::test::waitUntil([&] { return dashboard->isVisible(); }, 2s));

    // Switching while shown keeps the window shown in its place.
    setActivationPolicy(ActivationPolicy::Accessory);
    EXPECT_EQ(dashboard->windowType(), Qt::Tool);
    EXPECT_TRUE(dashboard->isVisible());
    EXPECT_EQ(dashboard->geometry(), QRect(40, 50, 800, 500));

    // A destroyed follower is dropped without harm.
    dashboard.reset();
    setActivationPolicy(ActivationPolicy::Regular);
    EXPECT_EQ(activationPolicy(), ActivationPolicy::Regular);
}

TEST(ActivationPolicy, HideMinimisesTheApplicationsWindowsAndShowAllBringsThemBack) {
    QMainWindow dashboard;
    QWidget output(nullptr, Qt::Window | Qt::FramelessWindowHint);
    dashboard.show();
    output.show();
    ASSERT_TRUE(qx::test::waitUntil([&] { return dashboard.isVisible() && output.isVisible(); }, 2s));

    hideApplication();
    EXPECT_TRUE(dashboard.isMinimized());
    EXPECT_FALSE(output.isMinimized()) << "output windows on displays stay up";
    unhideAllApplications();
    EXPECT_FALSE(dashboard.isMinimized());
    EXPECT_TRUE(dashboard.isVisible());
    EXPECT_FALSE(canHideOtherApplications());
}

// "Hide Quorvix" hides the application's windows; the status item stays in the menu bar, so its
// stand-in window stays up too.
TEST(ActivationPolicy, HideLeavesTheStatusItemInReach) {
    StatusItem item;
    item.show();
    if (item.presentation() != StatusItem::Presentation::Window)
        GTEST_SKIP() << "this display has a tray";
    QMainWindow dashboard;
    dashboard.show();
    ASSERT_TRUE(qx::test::waitUntil([&] { return item.window()->isVisible() && dashboard.isVisible(); }, 2s));

    hideApplication();
    EXPECT_TRUE(dashboard.isMinimized());
    EXPECT_FALSE(item.window()->isMinimized());
    unhideAllApplications();
    EXPECT_FALSE(dashboard.isMinimized());
    EXPECT_FALSE(item.window()->isMinimized());
}

} // namespace
