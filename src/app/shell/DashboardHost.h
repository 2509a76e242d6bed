#pragma once

#include <QList>
#include <QNetworkCookie>

#include <functional>

namespace qx {

// The dashboard half of the application delegate: the one dashboard window, created on first use
// and kept, and the activation policy that follows it. Kept behind this interface so the delegate
// (and its tests) do not load the web engine; the entry point gives the real one.
class DashboardHost {
public:
    virtual ~DashboardHost() = default;
    // Shows the dashboard at the current dashboard address and brings the application forward.
    virtual void showDashboard() = 0;
    // Whether any window of the application is on screen (shown, not minimised).
    virtual bool hasVisibleWindows() const = 0;
    // Whether the dashboard window exists and is on screen (shown, not minimised).
    virtual bool dashboardVisible() const { return false; }
    // All cookies of the dashboard's website data store, handed to `done` on the main thread. The
    // store opens with the web engine: before the dashboard was first shown there are none.
    virtual void dashboardCookies(std::function<void(const QList<QNetworkCookie>&)> done) { done({}); }
};

} // namespace qx
