#include "screens/OutputWindow.h"

#include "screens/PageFrameSource.h"
#include "screens/ScreensTexts.h"

#include "platform/gui/WindowPlacement.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <algorithm>

namespace qx {

namespace {

// A screen page answers its own dialogs: nobody stands at a projector to dismiss an alert, so
// alerts return at once, confirms and prompts answer no, and file inputs choose nothing.
// Addresses the engine cannot load (mailto:) lead nowhere, as in a web view that is not a browser:
// the engine's own launcher would otherwise start a desktop program and hand it the engine's
// sockets and the profile's open files.
class ScreenPage : public QWebEnginePage {
public:
    explicit ScreenPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
        settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    }

protected:
    void javaScriptAlert(const QUrl&, const QString&) override {}
    bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }
    QStringList chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) override { return {}; }
};

} // namespace

QString OutputWindow::titleFor(const QString& key) {
    return key == QLatin1String("stage") ? QString(screensTexts().stageTitle)
                                         : QString(screensTexts().outputTitle).arg(key);
}

OutputWindow::OutputWindow(QWebEngineProfile* profile, const QString& key)
    : QWidget(nullptr), key_(key) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    resize(windowWidth, windowHeight);

    view_ = new QWebEngineView(this);
    auto* page = new ScreenPage(profile, view_);
    page->setBackgroundColor(Qt::black);
    view_->setPage(page);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    source_ = new PageFrameSource(view_, this);

    // Escape is taken before the page sees it: the web engine keeps it for itself and never passes
    // it on as a key the page left alone.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
}

OutputWindow::~OutputWindow() {
    // The page goes before the view and this window, while its profile still exists.
    delete view_;
}

QWebEnginePage* OutputWindow::page() const { return view_->page(); }

void OutputWindow::place(QScreen* on) {
    surface_ = false;
    if (testAttribute(Qt::WA_DontShowOnScreen)) {
        // Back from offscreen: shown anew, this time on a display.
        hide();
        setAttribute(Qt::WA_DontShowOnScreen, false);
    }
    if (on)
        platform::WindowPlacement::fullScreen(this, on);
    else
        platform::WindowPlacement::ordinary(this, titleFor(key_), QSize(windowWidth, windowHeight), QWidget::screen());
}

void OutputWindow::placeForSDI() {
    surface_ = true;
    if (!testAttribute(Qt::WA_DontShowOnScreen)) {
        // Off whatever display it stood on, then shown to Qt and the engine only: the page stays
        // visible and keeps its animation frames, and no display server has a window to show,
        // unmap or capture.
        hide();
        setAttribute(Qt::WA_DontShowOnScreen, true);
    }
    // Its pixels are the engine's, at the scale of the display Qt gives the window (1 without one).
    const QScreen* display = QWidget::screen();
    const qreal scale = std::max<qreal>(1.0, display ? display->devicePixelRatio() : 1.0);
    resize(qRound(surfaceWidth / scale), qRound(surfaceHeight / scale));
    show();
}

void OutputWindow::bringForward() {
    if (surface_)
        return;
    // A minimised screen is not in front of anything: it is restored first.
    if (windowState() & Qt::WindowMinimized)
        setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

void OutputWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    if (closed_)
        return;
    closed_ = true;
    emit closed();
    // Not at once: the close may come from this window's own page, through the bridge.
    deleteLater();
}

void OutputWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Minimising stops a page's animation frames; the screen may still be copied or watched.
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized))
        page()->setVisible(true);
}

} // namespace qx
