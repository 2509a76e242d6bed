/*
 * Keeps one open window per screen key and, where the key is assigned to an SDI device, one
 * running copy of that window's page. Opening a screen, a new assignment and a display change all
 * lead to apply(), which picks between ordinary placement and an SDI copy. A window that closes or
 * is deleted comes back through gone(), which frees its key and ends its copy.
 */
#include "screens/OutputScreens.h"

#include "decklink/QXDeckLinkOutput.h"
#include "screens/OutputWindow.h"
#include "screens/core/Displays.h"
#include "screens/core/Placement.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace qx {

OutputScreens::OutputScreens(QWidget* near, QWebEngineProfile* profile, QObject* parent)
    : QObject(parent), near_(near), profile_(profile) {
    revealer = &ScreensBridge::reveal;
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* s) {
        watch(s);
        applyAll();
    });
    // Handled once the screen is gone from the list (the signal comes while it is on its way out).
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &OutputScreens::applyAll, Qt::QueuedConnection);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, &OutputScreens::applyAll);
    const auto screens = QGuiApplication::screens();
    // Screens already there; later ones get their watch from screenAdded.
    for (QScreen* s : screens)
        watch(s);
}

OutputScreens::~OutputScreens() {
    // The copies first (they read the windows), then the windows, whose pages must go before the
    // profile does.
    for (const QString& key : running_.keys())
        running_.remove(key);
    // Emptied before the deletes: destroyed still reaches gone() from inside this destructor, and
    // with no entry for the key gone() returns at once.
    open_.clear();
    const auto made = std::exchange(made_, {});
    for (const QPointer<OutputWindow>& w : made)
        delete w.data();
}

void OutputScreens::watch(QScreen* screen) {
    connect(screen, &QScreen::geometryChanged, this, &OutputScreens::applyAll);
}

QWebEnginePage* OutputScreens::openScreen(const QString& key) {
    if (OutputWindow* open = open_.value(key)) {
        open->bringForward();
        return nullptr;
    }
    // Windows deleted since the last opening leave null pointers here; without this the list would
    // grow with every reopening.
    std::erase_if(made_, [](const QPointer<OutputWindow>& w) { return w.isNull(); });
    auto* window = new OutputWindow(profile_, key);
    made_.emplace_back(window);
    open_.insert(key, window);
    connect(window, &OutputWindow::closed, this, [this, key, window] { gone(key, window); });
    connect(window, &QObject::destroyed, this, [this, key](QObject* w) { gone(key, w); });
    if (preparePage)
        preparePage(window->page());
    apply(*window, ScreenSettings::assignment(key));
    return window->page();
}

void OutputScreens::gone(const QString& key, const QObject* window) {
    // A closed window reports twice, by closed and later by destroyed. If "stage" is reopened in
    // between, the key holds the new window, and the old one's destroyed must not stop the new
    // copy.
    if (open_.value(key) != window)
        return;
    running_.remove(key);
    open_.remove(key);
}

void OutputScreens::apply(OutputWindow& window, const ScreenSettings::Assignment& assignment) {
    const QString key = window.key();
    // Empty both when no display is assigned and when the id names no SDI device; past the check
    // below, assignment.display therefore has a value.
    const std::optional<SDIDevice> device = assignment.display ? SDIDevices::fromId(*assignment.display) : std::nullopt;
    if (!device) {
        running_.remove(key);
        window.place(Placement::target(assignment.display, near_));
        return;
    }
    // Repeated even for a running copy, since the display's scale may have changed: at scale 2 the
    // window becomes 960x540, still 1920x1080 pixels.
    window.placeForSDI();
    // Without this check each display change would restart the SDI output; another device or mode
    // does need a new copy.
    if (const SDIOutput* current = running_.get(key);
        current && current->device().id() == *assignment.display && current->mode() == assignment.mode)
        return; // the running copy goes on
    // The earlier copy, if any, is stopped as the new one takes its place.
    auto copy = std::make_unique<SDIOutput>(key, *device, assignment.mode, sinks_);
    // Taken before the move empties copy; start() waits until put() has stopped the earlier copy.
    SDIOutput* started = copy.get();
    running_.put(key, std::move(copy));
    started->start(window.frameSource());
}

void OutputScreens::applyAll() {
    // A copy: placing a window can make the window system re-create it, never close it.
    const auto windows = open_;
    for (auto it = windows.begin(); it != windows.end(); ++it)
        apply(**it, ScreenSettings::assignment(it.key()));
}

QStringList OutputScreens::openKeys() const { return open_.keys(); }

QList<QVariantMap> OutputScreens::displays() const { return Displays::entries(near_); }

void OutputScreens::assign(const QString& key, const QString& display, const std::optional<QString>& mode) {
    const std::optional<ScreenSettings::Assignment> assignment = ScreenSettings::store(key, display, mode, sdiModes());
    OutputWindow* window = open_.value(key);
    if (!window)
        return; // the assignment waits for the screen to be opened
    if (assignment)
        apply(*window, *assignment);
    else
        window->close();
}

void OutputScreens::close(const QString& key) {
    // The closed signal runs gone() directly, so the entry has left open_ when close() returns,
    // while the window itself is deleted later.
    if (OutputWindow* w = open_.value(key))
        w->close();
}

bool OutputScreens::reveal(const std::optional<QString>& lib, const std::optional<QString>& name,
                           const std::optional<QString>& path) {
    // Calling an empty std::function would throw, so a cleared revealer answers false.
    return revealer ? revealer(lib, name, path) : false;
}

QList<SDIDevice> OutputScreens::sdiDevices() const { return SDIDevices::list(); }

QStringList OutputScreens::sdiModes() const { return SDIModes::offered(); }

QString OutputScreens::savedMode(const QString& key) const { return ScreenSettings::savedMode(key); }

QList<std::pair<QString, SDIStatus>> OutputScreens::sdiStatus() {
    QList<std::pair<QString, SDIStatus>> list;
    for (const auto& [key, output] : running_.entries())
        list.append({key, output->status()});
    return list;
}

std::optional<QString> OutputScreens::driverVersion() const {
    const std::optional<std::string> version = QXDeckLinkOutput::driverVersion();
    if (!version)
        return std::nullopt;
    return QString::fromStdString(*version);
}

} // namespace qx
