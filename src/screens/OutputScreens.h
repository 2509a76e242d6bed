#pragma once

#include "screens/core/ScreensBridge.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

class QScreen;

namespace qx {

// The screens as the bridge drives them: the open output windows, the displays, the SDI outputs
// and the DeckLink driver. It also keeps every open window where its assignment says whenever a
// display is plugged in, unplugged, resized or made the primary one (X11 tells Qt about plugging
// only through screens added and removed, not as a geometry change). `near` is the dashboard's
// window: placements avoid its display, and "list" marks it.
class OutputScreens : public QObject, public ScreensBridge::Host {
    Q_OBJECT
public:
    explicit OutputScreens(QWidget* near, QObject* parent = nullptr);

    QStringList openKeys() const override;
    QList<QVariantMap> displays() const override;
    void assign(const QString& key, const QString& display, const std::optional<QString>& mode) override;
    void close(const QString& key) override;
    bool reveal(const std::optional<QString>& lib, const std::optional<QString>& name,
                const std::optional<QString>& path) override;
    QList<QVariantMap> sdiDevices() const override;
    QStringList sdiModes() const override;
    QString savedMode(const QString& key) const override;
    QList<std::pair<QString, QVariantMap>> sdiStatus() override;
    std::optional<QString> driverVersion() const override;

    // Places every open window again for its assignment.
    void applyAll();

    // How reveals are carried out; by default the file manager (ScreensBridge::reveal). Tests
    // look at the search's outcome instead.
    std::function<bool(const std::optional<QString>&, const std::optional<QString>&, const std::optional<QString>&)>
        revealer;

private:
    void watch(QScreen* screen);
    void displaysChanged();

    QPointer<QWidget> near_;
};

} // namespace qx
