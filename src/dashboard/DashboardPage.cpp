#include "dashboard/DashboardPage.h"

#include "dashboard/DashboardRules.h"
#include "dashboard/DashboardTexts.h"
#include "platform/gui/Alerts.h"
#include "platform/gui/Workspace.h"

#include <QWebEngineView>
#include <QWidget>

namespace qx {

DashboardPage::DashboardPage(QWebEngineProfile* profile, Alerts& alerts, QObject* parent)
    : QWebEnginePage(profile, parent), alerts_(alerts) {}

QWidget* DashboardPage::window() const {
    QWidget* view = QWebEngineView::forPage(this);
    return view ? view->window() : nullptr;
}

void DashboardPage::noteActivatedLink(const QUrl& url) { activatedLink_ = url; }

bool DashboardPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool) {
    // Each note stands for the one navigation of the link it names.
    bool activated = false;
    if (type == NavigationTypeLinkClicked && !activatedLink_.isEmpty() && url == activatedLink_) {
        activated = true;
        activatedLink_.clear();
    }
    // What the engine cannot load itself (a mail address) it would start a desktop program for, and
    // hand that program the engine's sockets and this profile's open files. So the engine is never
    // let: a link the user activated goes to the desktop from here, anything else opens nothing.
    if (!DashboardRules::engineLoads(url)) {
        if (activated)
            platform::Workspace::openUrl(url.toString(QUrl::FullyEncoded));
        return false;
    }
    if (activated && !DashboardRules::isInside(url)) {
        platform::Workspace::openUrl(url.toString(QUrl::FullyEncoded));
        return false;
    }
    return true;
}

void DashboardPage::javaScriptAlert(const QUrl&, const QString& message) { alerts_.ask({message, QString(), {}}); }

bool DashboardPage::javaScriptConfirm(const QUrl&, const QString& message) {
    const DashboardTexts& t = dashboardTexts();
    const QStringList buttons{QString(t.confirmOk), QString(t.confirmCancel)};
    return alerts_.ask({message, QString(), buttons}) == 0;
}

QStringList DashboardPage::chooseFiles(FileSelectionMode mode, const QStringList&, const QStringList&) {
    FileChoice choice;
    choice.multiple = mode == FileSelectOpenMultiple;
    choice.folders = mode == FileSelectUploadFolder;
    choice.window = window();
    return alerts_.chooseFiles(choice);
}

} // namespace qx
