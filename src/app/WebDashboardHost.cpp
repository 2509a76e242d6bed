#include "app/WebDashboardHost.h"

#include "app/MainMenu.h"
#include "app/shell/OnScreen.h"
#include "helper/DashboardBase.h"
#include "dashboard/DashboardCookies.h"
#include "dashboard/DashboardWindow.h"
#include "platform/gui/ActivationPolicy.h"

#include "platform/gui/StatusItem.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace qx {

WebDashboardHost::WebDashboardHost(std::function<void()> quit, QObject* parent)
    : QObject(parent), quit_(std::move(quit)) {}

WebDashboardHost::~WebDashboardHost() { delete dashboard_.data(); }

DashboardWindow* WebDashboardHost::dashboard() const { return dashboard_; }

void WebDashboardHost::showDashboard() {
    platform::setActivationPolicy(platform::ActivationPolicy::Regular);
    const QUrl base = dashboardBase();
    if (!dashboard_) {
        dashboard_ = new DashboardWindow(base);
        cookies_ = new DashboardCookies(dashboard_->profile(), dashboard_);
        // Linux has no global menu bar: the main menu sits on the dashboard, the one window
        // that has the application's menus.
        if (!dashboard_->menuWidget())
            dashboard_->setMenuBar(buildMainMenu(dashboard_, quit_));
        QPointer<WebDashboardHost> self(this);
        dashboard_->onClose = [self] {
            // After the window has finished closing, so it no longer counts as visible.
            QTimer::singleShot(0, self, [self] {
                if (self)
                    self->dashboardClosed();
            });
        };
    }
    dashboard_->show(base);
    dashboard_->raise();
    dashboard_->activateWindow();
}

bool WebDashboardHost::hasVisibleWindows() const {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (isOnScreen(*w) && !platform::StatusItem::isStatusWindow(w))
            return true;
    }
    return false;
}

bool WebDashboardHost::dashboardVisible() const { return dashboard_ && isOnScreen(*dashboard_); }

void WebDashboardHost::dashboardCookies(std::function<void(const QList<QNetworkCookie>&)> done) {
    if (cookies_)
        cookies_->all(std::move(done));
    else
        done({});
}

void WebDashboardHost::dashboardClosed() {
    // Any other visible window with a title bar keeps the application regular.
    platform::setActivationPolicy(platform::policyAfterDashboardClosed());
}

} // namespace qx
