#include "LazyDashboardHost.h"

#include "platform/gui/StatusItem.h"

#include <QApplication>
#include <QLibrary>
#include <QWidget>

namespace qx {

namespace {
using CreateHost = DashboardHost* (*)(const std::function<void()>*);
}

LazyDashboardHost::LazyDashboardHost(std::function<void()> quit) : quit_(std::move(quit)) {}

LazyDashboardHost::~LazyDashboardHost() = default;

QString LazyDashboardHost::modulePath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/quorvix-dashboard");
}

bool LazyDashboardHost::load() {
    if (host_)
        return true;
    if (failed_)
        return false;
    // Never unloaded: the web engine cannot be torn down and started again in one process.
    QLibrary module(modulePath());
    auto create = reinterpret_cast<CreateHost>(module.resolve("qx_createDashboardHost"));
    if (!create) {
        qWarning("Quorvix: the dashboard cannot be shown: %s", qPrintable(module.errorString()));
        failed_ = true;
        return false;
    }
    host_.reset(create(&quit_));
    return host_ != nullptr;
}

void LazyDashboardHost::showDashboard() {
    if (load())
        host_->showDashboard();
}

bool LazyDashboardHost::hasVisibleWindows() const {
    if (host_)
        return host_->hasVisibleWindows();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && !w->isMinimized() && !platform::StatusItem::isStatusWindow(w))
            return true;
    }
    return false;
}

bool LazyDashboardHost::dashboardVisible() const { return host_ && host_->dashboardVisible(); }

void LazyDashboardHost::dashboardCookies(std::function<void(const QList<QNetworkCookie>&)> done) {
    // Before the dashboard was first shown the web engine has not started: no cookie store is
    // open, and the update check goes without cookies rather than start the engine for them.
    if (host_)
        host_->dashboardCookies(std::move(done));
    else
        done({});
}

} // namespace qx
