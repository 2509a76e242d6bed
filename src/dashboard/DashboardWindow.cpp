#include "dashboard/DashboardWindow.h"

#include "dashboard/DashboardPage.h"
#include "dashboard/DashboardProfile.h"
#include "dashboard/DashboardRules.h"
#include "dashboard/DashboardTexts.h"
#include "dashboard/FrameAutosave.h"
#include "platform/gui/ActivationPolicy.h"
#include "platform/gui/Alerts.h"
#include "platform/gui/Workspace.h"
#include "screens/OutputScreens.h"
#include "screens/ScreensChannel.h"
#include "screens/core/BridgeTrust.h"
#include "screens/core/ScreenKeys.h"
#include "screens/core/ScreensBridge.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QScreen>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHttpRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <algorithm>

namespace qx {

namespace {

QPalette darkPalette() {
    QPalette p;
    const QColor text(0xe6, 0xe6, 0xe6);
    const QColor base(0x1e, 0x1e, 0x1e);
    p.setColor(QPalette::Window, Qt::black);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0x2a, 0x2a, 0x2a));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x24, 0x24, 0x24));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Highlight, QColor(0x2f, 0x6f, 0xd6));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x70, 0x70, 0x70));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x70, 0x70, 0x70));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x70, 0x70, 0x70));
    return p;
}

} // namespace

DashboardWindow::DashboardWindow(const QUrl& base, Alerts* alerts, QWidget* parent)
    : QMainWindow(parent), base_(base), alerts_(alerts) {
    if (!alerts_) {
        ownAlerts_ = std::make_unique<MessageBoxAlerts>();
        alerts_ = ownAlerts_.get();
    }
    setObjectName(QString::fromLatin1(frameName));
    setWindowTitle(QString(dashboardTexts().windowTitle));
    setAttribute(Qt::WA_DeleteOnClose, false);
    setPalette(darkPalette());
    setAutoFillBackground(true);
    setMinimumSize(minimumWidth, minimumHeight);

    // Its taskbar entry comes and goes with the application's activation policy.
    platform::followActivationPolicy(this);

    frame_ = new FrameAutosave(this, QString::fromLatin1(frameName));
    if (!frame_->restore())
        placeInitially();

    // The profile outlives the pages: it has no parent and is deleted after the view and the
    // screens.
    profile_ = DashboardProfile::create();
    screens_ = new OutputScreens(this, profile_, this);
    bridge_ = std::make_unique<ScreensBridge>(*screens_);
    // Screen pages get the bridge too, under the same rule as the dashboard's page.
    screens_->preparePage = [this](QWebEnginePage* page) {
        ScreensChannel::attach(page, *bridge_, trust());
    };
    connect(profile_, &QWebEngineProfile::downloadRequested, this, &DashboardWindow::download);
    view_ = new QWebEngineView(this);
    page_ = new DashboardPage(profile_, *alerts_, view_);
    // PDFs and the like that the engine can show stay in the window rather than downloading.
    page_->settings()->setAttribute(QWebEngineSettings::PluginsEnabled, true);
    page_->settings()->setAttribute(QWebEngineSettings::PdfViewerEnabled, true);
    connect(page_, &QWebEnginePage::newWindowRequested, this, &DashboardWindow::openRequested);
    channel_ = ScreensChannel::attach(page_, *bridge_, trust());
    connect(channel_, &ScreensChannel::linkActivated, page_, &DashboardPage::noteActivatedLink);
    view_->setPage(page_);
    setCentralWidget(view_);

    loadTimer_.setSingleShot(true);
    connect(&loadTimer_, &QTimer::timeout, page_, [this] { page_->triggerAction(QWebEnginePage::Stop); });
    // The time-out counts idle time: every sign of progress gives the load its full time again.
    connect(page_, &QWebEnginePage::loadProgress, this, [this](int) {
        if (loadTimer_.isActive())
            loadTimer_.start(loadTimeout_);
    });
    connect(page_, &QWebEnginePage::loadFinished, this, [this](bool) { loadTimer_.stop(); });

    loadDashboard();
}

DashboardWindow::~DashboardWindow() {
    frame_->save();
    loadTimer_.stop();
    // Output windows' pages live on this window's profile and reach its bridge.
    delete screens_;
    screens_ = nullptr;
    // Pages must go before their profile.
    page_ = nullptr;
    delete view_;
    view_ = nullptr;
    delete profile_;
}

void DashboardWindow::placeInitially() {
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, defaultWidth, defaultHeight);
    // A screen smaller than the default frame gets a window that fits it.
    const QSize size(std::max(minimumWidth, std::min(defaultWidth, area.width())),
                     std::max(minimumHeight, std::min(defaultHeight, area.height())));
    resize(size);
    move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
}

ScreensChannel::Accepts DashboardWindow::trust() {
    // The base of the current load, read at each message.
    return [window = QPointer<DashboardWindow>(this)](const QUrl& page) {
        return window && BridgeTrust::mayUse(page, window->base_);
    };
}

void DashboardWindow::loadDashboard() {
    // The document shown until the new one arrives is not the one this load is for.
    channel_->renew();
    QWebEngineHttpRequest request(DashboardRules::dashboardAddress(base_));
    page_->load(request);
    loadTimer_.start(loadTimeout_);
}

void DashboardWindow::openRequested(QWebEngineNewWindowRequest& request) {
    const QUrl url = request.requestedUrl();
    if (!DashboardRules::isBrowserAddress(url))
        return; // no address (the engine calls that "about:blank")
    if (!ScreenKeys::isScreenPage(url)) {
        platform::Workspace::openUrl(url.toString(QUrl::FullyEncoded));
        return;
    }
    // A screen that is open already keeps its page (it is brought forward): nothing to load.
    if (QWebEnginePage* page = screens_->openScreen(ScreenKeys::keyOf(url)))
        request.openIn(page);
}

void DashboardWindow::download(QWebEngineDownloadRequest* download) {
    // The engine downloads what it cannot show or what is sent as an attachment: the browser
    // does that instead, and the page stays where it was.
    const QUrl url = download->url();
    download->cancel();
    // The profile is the screens' too: what a screen page downloads goes nowhere, since nobody
    // stands at a projector to see a browser open.
    if (download->page() != page_)
        return;
    if (DashboardRules::isBrowserAddress(url))
        platform::Workspace::openUrl(url.toString(QUrl::FullyEncoded));
}

void DashboardWindow::show(const QUrl& base) {
    if (DashboardRules::hostChanged(base_, base)) {
        base_ = base;
        loadDashboard();
    }
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    QMainWindow::show();
    raise();
    activateWindow();
}

void DashboardWindow::reloadDashboard() { page_->triggerAction(QWebEnginePage::Reload); }

void DashboardWindow::goHome() { loadDashboard(); }

void DashboardWindow::actualSize() { view_->setZoomFactor(1.0); }

void DashboardWindow::zoomIn() { view_->setZoomFactor(DashboardRules::zoomedIn(view_->zoomFactor())); }

void DashboardWindow::zoomOut() { view_->setZoomFactor(DashboardRules::zoomedOut(view_->zoomFactor())); }

void DashboardWindow::openInBrowser() {
    // A page the engine made itself (about:, data:, blob:) is nothing a browser could show.
    const QUrl url = view_->url();
    if (DashboardRules::isBrowserAddress(url))
        platform::Workspace::openUrl(url.toString(QUrl::FullyEncoded));
}

void DashboardWindow::undo() { page_->triggerAction(QWebEnginePage::Undo); }
void DashboardWindow::redo() { page_->triggerAction(QWebEnginePage::Redo); }
void DashboardWindow::cut() { page_->triggerAction(QWebEnginePage::Cut); }
void DashboardWindow::copy() { page_->triggerAction(QWebEnginePage::Copy); }
void DashboardWindow::paste() { page_->triggerAction(QWebEnginePage::Paste); }
void DashboardWindow::selectAll() { page_->triggerAction(QWebEnginePage::SelectAll); }

void DashboardWindow::closeEvent(QCloseEvent* event) {
    if (onClose)
        onClose();
    // Accepting hides the window; it is never deleted on close.
    event->accept();
}

} // namespace qx
