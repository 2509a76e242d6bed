#pragma once

namespace qx {

// The dashboard half of the application delegate: the one dashboard window, created on first use
// and kept, and the activation policy that follows it. Kept behind this interface so the delegate
// (and its tests) do not load the web engine; the entry point gives the real one.
class DashboardHost {
public:
    virtual ~DashboardHost() = default;
    // Shows the dashboard at the current dashboard address and brings the application forward.
    virtual void showDashboard() = 0;
    // Whether any window of the application is visible.
    virtual bool hasVisibleWindows() const = 0;
};

} // namespace qx
