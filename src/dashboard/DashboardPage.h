#pragma once

#include <QUrl>
#include <QWebEnginePage>

namespace qx {

class Alerts;

// The dashboard's page: the rules for where it may go and how it asks the user.
//  - A link the user activates that leads outside the dashboard's hosts opens in the default
//    browser and the page stays; every other navigation is followed (script redirects, and
//    navigations a click handler starts, too). The engine reports a script's navigation as a link
//    click as well, so a link click counts as the user's only when the page's document noted the
//    user activating a link to that very address (noteActivatedLink): by mouse, touch or keyboard.
//  - Alerts, confirms ("OK", "Cancel") and file choices are asked through `alerts`, over the
//    page's window.
class DashboardPage : public QWebEnginePage {
    Q_OBJECT
public:
    DashboardPage(QWebEngineProfile* profile, Alerts& alerts, QObject* parent = nullptr);

    // The user activated a link to `url` in the page's document, which is about to be followed;
    // an empty `url`: the page kept that link from being followed after all.
    void noteActivatedLink(const QUrl& url);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    void javaScriptAlert(const QUrl& securityOrigin, const QString& message) override;
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& message) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                            const QStringList& acceptedMimeTypes) override;

private:
    QWidget* window() const;

    Alerts& alerts_;
    QUrl activatedLink_;
};

} // namespace qx
