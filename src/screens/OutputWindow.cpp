#include "screens/OutputWindow.h"

#include "screens/ScreensTexts.h"

#include "platform/gui/WindowPlacement.h"
#include "screens/core/Displays.h"
#include "screens/core/Placement.h"
#include "screens/core/ScreenSettings.h"
#include "sdi/SDIOutput.h"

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
#include <memory>

namespace qx {

namespace {

QMap<QString, OutputWindow*>& registry() {
    static QMap<QString, OutputWindow*> windows;
    return windows;
}

// Every output window that exists, open or closed and waiting to be deleted.
QList<OutputWindow*>& instances() {
    static QList<OutputWindow*> windows;
    return windows;
}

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

const QMap<QString, OutputWindow*>& OutputWindow::open() { return registry(); }

OutputWindow* OutputWindow::find(const QString& key) { return registry().value(key, nullptr); }

QString OutputWindow::displayID(const QScreen* screen) { return Displays::id(screen); }

QScreen* OutputWindow::screen(const QString& id) { return Displays::screenFor(id); }

std::optional<QString> OutputWindow::saved(const QString& key) { return ScreenSettings::saved(key); }

bool OutputWindow::isSDI(const QString& key) { return ScreenSettings::isSDI(saved(key)); }

QList<QVariantMap> OutputWindow::displays(const QWidget* dashboard) { return Displays::entries(dashboard); }

QScreen* OutputWindow::target(const QString& key, const QWidget* near) { return Placement::target(saved(key), near); }

void OutputWindow::assign(const QString& key, const QString& display, const std::optional<QString>& mode,
                          QWidget* near) {
    const bool kept = ScreenSettings::store(key, display, mode, SDIOutput::modes());
    OutputWindow* window = find(key);
    if (!window)
        return; // the assignment waits for the screen to be opened
    if (kept)
        window->apply(near);
    else
        window->close();
}

QString OutputWindow::titleFor(const QString& key) {
    return key == QLatin1String("stage") ? QString(screensTexts().stageTitle)
                                         : QString(screensTexts().outputTitle).arg(key);
}

OutputWindow::OutputWindow(QWebEngineProfile* profile, const QString& key, QWidget* near)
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

    // Escape is taken before the page sees it: the web engine keeps it for itself and never passes
    // it on as a key the page left alone.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    instances().append(this);
    if (!registry().contains(key_))
        registry().insert(key_, this);
    apply(near);
}

void OutputWindow::deleteAllOn(const QWebEngineProfile* profile) {
    const auto windows = instances();
    for (OutputWindow* w : windows) {
        if (w->page()->profile() == profile)
            delete w;
    }
}

OutputWindow::~OutputWindow() {
    instances().removeAll(this);
    // A window closed earlier has let go of its key, which a new window may hold by now.
    if (registry().value(key_) == this) {
        stopSDI();
        registry().remove(key_);
    }
    // The page goes before the view and this window, while its profile still exists.
    delete view_;
}

QWebEnginePage* OutputWindow::page() const { return view_->page(); }

void OutputWindow::stopSDI() {
    SDIRegistry& running = SDIOutput::running();
    if (SDIOutput* output = running.get(key_))
        output->stop();
    running.remove(key_);
}

void OutputWindow::apply(QWidget* near) {
    const std::optional<QString> assigned = saved(key_);
    if (!ScreenSettings::isSDI(assigned)) {
        stopSDI();
        place(Placement::target(assigned, near));
        return;
    }
    placeForSDI();
    const QString mode = SDIOutput::savedMode(key_);
    SDIRegistry& running = SDIOutput::running();
    if (SDIOutput* current = running.get(key_); current && current->device() == *assigned && current->mode() == mode)
        return;
    if (SDIOutput* current = running.get(key_))
        current->stop();
    auto output = std::make_unique<SDIOutput>(key_, *assigned, mode);
    SDIOutput* started = output.get();
    running.put(key_, std::move(output));
    if (QWindow* w = windowHandle())
        started->start(w);
}

void OutputWindow::place(QScreen* on) {
    if (on)
        platform::WindowPlacement::fullScreen(this, on->geometry());
    else
        platform::WindowPlacement::ordinary(this, titleFor(key_), QSize(windowWidth, windowHeight), QWidget::screen());
}

void OutputWindow::placeForSDI() {
    QScreen* display = QGuiApplication::primaryScreen();
    if (!display && !QGuiApplication::screens().isEmpty())
        display = QGuiApplication::screens().first();
    if (!display)
        return;
    const qreal scale = std::max<qreal>(1.0, display->devicePixelRatio());
    const QRect area(display->geometry().topLeft(), QSize(qRound(surfaceWidth / scale), qRound(surfaceHeight / scale)));
    platform::WindowPlacement::surface(this, area);
}

void OutputWindow::bringForward() {
    if (isSDI(key_))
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
    stopSDI();
    if (registry().value(key_) == this)
        registry().remove(key_);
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
