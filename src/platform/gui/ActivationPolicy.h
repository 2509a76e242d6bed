#pragma once

#include <Qt>

class QWidget;

// How present the application is on the desktop. On macOS this is the application's activation
// policy (Dock icon and menu bar, or neither). On Linux there is no per-application icon: the
// policy decides whether the windows that follow it (the dashboard) get a taskbar entry.
namespace qx::platform {

enum class ActivationPolicy { Regular, Accessory };

// The application starts as Accessory.
void setActivationPolicy(ActivationPolicy policy);
ActivationPolicy activationPolicy();

// Makes a top-level window's taskbar presence follow the policy, now and on every later change.
// The window may be destroyed at any time.
void followActivationPolicy(QWidget* window);

// Whether a window of these flags has a title bar (a titled window, in the close handling's
// sense): an ordinary window, dialog or tool window with its decorations; popups, tool tips,
// splash screens, the desktop and frameless windows have none.
bool isTitled(Qt::WindowFlags flags);

// Whether any window of the application is visible and titled (the status item's stand-in window
// on a desktop without a tray is not one of them). When one is, closing the dashboard leaves the
// policy Regular.
bool anyTitledWindowVisible();

// The policy after the dashboard has closed: Regular while another titled window is visible,
// otherwise Accessory.
ActivationPolicy policyAfterDashboardClosed();

// The application-wide window commands of the main menu. Hiding the application minimises its
// visible titled windows (Linux has no hidden application state); "Show All" brings back the ones
// it minimised. Other applications cannot be hidden on Linux.
void hideApplication();
void unhideAllApplications();
bool canHideOtherApplications();
void hideOtherApplications();

} // namespace qx::platform
