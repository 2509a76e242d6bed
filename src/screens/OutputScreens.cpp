#include "screens/OutputScreens.h"

#include "decklink/QXDeckLinkOutput.h"
#include "screens/OutputWindow.h"
#include "sdi/SDIOutput.h"

#include <QGuiApplication>
#include <QScreen>

namespace qx {

OutputScreens::OutputScreens(QWidget* near, QObject* parent) : QObject(parent), near_(near) {
    revealer = &ScreensBridge::reveal;
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* s) {
        watch(s);
        displaysChanged();
    });
    // Handled once the screen is gone from the list (the signal comes while it is on its way out).
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &OutputScreens::displaysChanged, Qt::QueuedConnection);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, &OutputScreens::displaysChanged);
    const auto screens = QGuiApplication::screens();
    for (QScreen* s : screens)
        watch(s);
}

void OutputScreens::watch(QScreen* screen) {
    connect(screen, &QScreen::geometryChanged, this, &OutputScreens::displaysChanged);
}

void OutputScreens::displaysChanged() { applyAll(); }

void OutputScreens::applyAll() {
    // A copy: placing a window can make the window system re-create it, never close it, but the
    // registry is not ours to iterate while windows change.
    const auto windows = OutputWindow::open().values();
    for (OutputWindow* w : windows)
        w->apply(near_);
}

QStringList OutputScreens::openKeys() const { return OutputWindow::open().keys(); }

QList<QVariantMap> OutputScreens::displays() const { return OutputWindow::displays(near_); }

void OutputScreens::assign(const QString& key, const QString& display, const std::optional<QString>& mode) {
    OutputWindow::assign(key, display, mode, near_);
}

void OutputScreens::close(const QString& key) {
    if (OutputWindow* w = OutputWindow::find(key))
        w->close();
}

bool OutputScreens::reveal(const std::optional<QString>& lib, const std::optional<QString>& name,
                           const std::optional<QString>& path) {
    return revealer ? revealer(lib, name, path) : false;
}

QList<QVariantMap> OutputScreens::sdiDevices() const { return SDIOutput::devices(); }

QStringList OutputScreens::sdiModes() const { return SDIOutput::modes(); }

QString OutputScreens::savedMode(const QString& key) const { return SDIOutput::savedMode(key); }

QList<std::pair<QString, QVariantMap>> OutputScreens::sdiStatus() {
    QList<std::pair<QString, QVariantMap>> list;
    for (const auto& [key, output] : SDIOutput::running().entries())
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
