#pragma once

#include "screens/ScreensChannel.h"

#include <QMainWindow>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QWebEngineDownloadRequest;
class QWebEngineNewWindowRequest;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace qx {

class Alerts;
class DashboardPage;
class FrameAutosave;
class OutputScreens;
class ScreensBridge;

// The window that shows the service's web dashboard: one web view on the dashboard's persistent
// profile, loading base + "/dashboard". Created once, on first demand (its construction is the
// first use of the web engine in the process); closing only hides it, and the same page comes back
// on the next show(base).
//
// The page drives this computer's screens through the screens bridge: the screen pages it opens
// ("/screens-out?o=<key>") become output windows of its screens' owner (`screens()`), on its
// profile and with the same bridge. Only the dashboard's own origin (BridgeTrust) may use the
// bridge. Links the user activates to other sites, other new windows and the dashboard page's
// downloads go to the default browser (a screen page's downloads go nowhere); the page's alerts,
// confirms and file choices are asked through the alerts seam.
//
// Its public slots are the commands of the main menu that it answers while it (or the web view in
// it) has the focus: the View commands, and the Edit commands, which it hands to the page.
class DashboardWindow : public QMainWindow {
    Q_OBJECT
public:
    // The save name of the window's frame in the user defaults.
    static constexpr const char* frameName = "QuorvixDashboard";
    static constexpr int defaultWidth = 1440;
    static constexpr int defaultHeight = 900;
    static constexpr int minimumWidth = 720;
    static constexpr int minimumHeight = 480;
    // A dashboard load that makes no progress for this long is stopped, leaving the engine's
    // error page; Reload or Dashboard Home try again.
    static constexpr std::chrono::milliseconds defaultLoadTimeout{60000};

    // `alerts` answers the page's dialogs (message boxes and the file dialog when none is given)
    // and must outlive the window.
    explicit DashboardWindow(const QUrl& base, Alerts* alerts = nullptr, QWidget* parent = nullptr);
    ~DashboardWindow() override;

    // Shows the window and makes it the active one; loads the new base's dashboard first when its
    // host differs from the current base's host (any other difference keeps the page).
    void show(const QUrl& base);
    using QMainWindow::show;

    // Run when the window is about to close (the close itself only hides it).
    std::function<void()> onClose;

    QUrl base() const { return base_; }
    QWebEngineView* webView() const { return view_; }
    QWebEngineProfile* profile() const { return profile_; }
    OutputScreens* screens() const { return screens_; }
    ScreensBridge& bridge() const { return *bridge_; }

    void setLoadTimeout(std::chrono::milliseconds timeout) { loadTimeout_ = timeout; }

public slots:
    void reloadDashboard();
    void goHome();
    void actualSize();
    void zoomIn();
    void zoomOut();
    void openInBrowser();

    void undo();
    void redo();
    void cut();
    void copy();
    void paste();
    void selectAll();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void placeInitially();
    void loadDashboard();
    // Who may use the bridge: the dashboard's own origin for the base of the current load.
    ScreensChannel::Accepts trust();
    void openRequested(QWebEngineNewWindowRequest& request);
    void download(QWebEngineDownloadRequest* download);

    QUrl base_;
    std::unique_ptr<Alerts> ownAlerts_;
    Alerts* alerts_ = nullptr;
    OutputScreens* screens_ = nullptr;
    std::unique_ptr<ScreensBridge> bridge_;
    QWebEngineProfile* profile_ = nullptr;
    QWebEngineView* view_ = nullptr;
    DashboardPage* page_ = nullptr;
    ScreensChannel* channel_ = nullptr;
    FrameAutosave* frame_ = nullptr;
    QTimer loadTimer_;
    std::chrono::milliseconds loadTimeout_ = defaultLoadTimeout;
};

} // namespace qx
