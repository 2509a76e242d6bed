#pragma once

#include <QElapsedTimer>
#include <QWebEnginePage>

namespace qx {

class Alerts;

// The dashboard's page: the rules for where it may go and how it asks the user.
//  - A link the user activates that leads outside the dashboard's hosts opens in the default
//    browser and the page stays; every other navigation is followed (script redirects too). The
//    engine reports a script's navigation as a link click as well, so a link click counts as the
//    user's only when it follows a click or key press the user made in the page (noteUserInput).
//  - Alerts, confirms ("OK", "Cancel") and file choices are asked through `alerts`, over the
//    page's window.
class DashboardPage : public QWebEnginePage {
    Q_OBJECT
public:
    DashboardPage(QWebEngineProfile* profile, Alerts& alerts, QObject* parent = nullptr);

    // The user clicked or pressed a key in the page's view.
    void noteUserInput();

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    void javaScriptAlert(const QUrl& securityOrigin, const QString& message) override;
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& message) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                            const QStringList& acceptedMimeTypes) override;

private:
    QWidget* window() const;

    Alerts& alerts_;
    QElapsedTimer sinceInput_;
    bool inputPending_ = false;
};

} // namespace qx
