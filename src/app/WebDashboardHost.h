#pragma once

#include "app/shell/DashboardHost.h"

#include <QObject>
#include <QPointer>

#include <functional>

namespace qx {

class DashboardCookies;
class DashboardWindow;

// The real dashboard half of the delegate: creates the dashboard window on first use (which is
// when the web engine loads), keeps it, gives it the main menu, and switches the activation
// policy to regular while it is open and back to accessory once no titled window is visible.
class WebDashboardHost : public QObject, public DashboardHost {
    Q_OBJECT
public:
    // `quit` is the delegate's quit command, for the main menu's "Quit Quorvix".
    explicit WebDashboardHost(std::function<void()> quit, QObject* parent = nullptr);
    ~WebDashboardHost() override;

    void showDashboard() override;
    bool hasVisibleWindows() const override;
    bool dashboardVisible() const override;
    void dashboardCookies(std::function<void(const QList<QNetworkCookie>&)> done) override;

    DashboardWindow* dashboard() const;

private:
    void dashboardClosed();

    std::function<void()> quit_;
    QPointer<DashboardWindow> dashboard_;
    QPointer<DashboardCookies> cookies_;
};

} // namespace qx
