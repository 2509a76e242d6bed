#pragma once

#include "app/shell/DashboardHost.h"

#include <QString>

#include <functional>
#include <memory>

namespace qx {

// Stands in for the dashboard until it is first shown: then loads the dashboard module (the web
// engine with it) from beside the executable and hands every call to the host it makes.
class LazyDashboardHost : public DashboardHost {
public:
    explicit LazyDashboardHost(std::function<void()> quit);
    ~LazyDashboardHost() override;

    void showDashboard() override;
    bool hasVisibleWindows() const override;
    bool dashboardVisible() const override;
    void dashboardCookies(std::function<void(const QList<QNetworkCookie>&)> done) override;

    // The module's path: beside the executable (in a bundle, Contents/MacOS).
    static QString modulePath();

private:
    bool load();

    std::function<void()> quit_;
    std::unique_ptr<DashboardHost> host_;
    bool failed_ = false;
};

} // namespace qx
