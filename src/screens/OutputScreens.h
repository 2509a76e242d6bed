#pragma once

#include "screens/core/ScreenSettings.h"
#include "screens/core/ScreensBridge.h"
#include "sdi/SDIOutput.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QScreen;
class QWebEnginePage;
class QWebEngineProfile;

namespace qx {

class OutputWindow;

// The owner of the screens: the open output windows by key (`open`) and the running SDI copies
// by key (`running`, which keeps the display awake while it holds any). It opens screen windows
// for the pages the dashboard's page opens, applies the page's assignments (a display, a window,
// or an SDI device whose copy it starts, keeps or stops), places every open window again whenever
// a display is plugged in, unplugged, resized or made the primary one (X11 tells Qt about plugging
// only through screens added and removed, not as a geometry change), and closes everything when
// it goes. It is the bridge's Host.
//
// `near` is the dashboard's window: placements avoid its display, and "list" marks it. Screen
// pages live on `profile`, which must outlive this owner. Main thread only.
class OutputScreens : public QObject, public ScreensBridge::Host {
    Q_OBJECT
public:
    OutputScreens(QWidget* near, QWebEngineProfile* profile, QObject* parent = nullptr);
    ~OutputScreens() override; // stops every copy and deletes every window it made

    // The open output windows by key.
    const QMap<QString, OutputWindow*>& open() const { return open_; }
    // The running SDI copies by key.
    const SDICopies& running() const { return running_; }

    // Opens the screen `key` for a page that is about to be loaded: a new window, placed for the
    // key's assignment, whose page is returned for the load. A key that has an open window keeps
    // it and its page: that window is brought forward and the result is null.
    QWebEnginePage* openScreen(const QString& key);

    // Run on the page of every new screen window before anything is loaded into it (the
    // dashboard gives it the bridge there).
    std::function<void(QWebEnginePage*)> preparePage;

    // How SDI copies open their sinks (SDISinks::open unless a measurement looks at the frames);
    // for copies started from now on.
    void setSinkFactory(SinkFactory sinks) { sinks_ = std::move(sinks); }

    // How reveals are carried out; by default the file manager (ScreensBridge::reveal). Tests
    // look at the search's outcome instead.
    std::function<bool(const std::optional<QString>&, const std::optional<QString>&, const std::optional<QString>&)>
        revealer;

    // Places every open window again for its assignment.
    void applyAll();

    // ScreensBridge::Host
    QStringList openKeys() const override;
    QList<QVariantMap> displays() const override;
    void assign(const QString& key, const QString& display, const std::optional<QString>& mode) override;
    void close(const QString& key) override;
    bool reveal(const std::optional<QString>& lib, const std::optional<QString>& name,
                const std::optional<QString>& path) override;
    QList<SDIDevice> sdiDevices() const override;
    QStringList sdiModes() const override;
    QString savedMode(const QString& key) const override;
    QList<std::pair<QString, SDIStatus>> sdiStatus() override;
    std::optional<QString> driverVersion() const override;

private:
    // Places the window for the assignment and starts, keeps or stops its SDI copy.
    void apply(OutputWindow& window, const ScreenSettings::Assignment& assignment);
    // The window left (closed, or deleted without closing): its copy stops and its key is free,
    // unless a newer window holds the key by now.
    void gone(const QString& key, const QObject* window);
    void watch(QScreen* screen);

    QPointer<QWidget> near_;
    QWebEngineProfile* profile_ = nullptr;
    SinkFactory sinks_ = &SDISinks::open;
    QMap<QString, OutputWindow*> open_;
    SDICopies running_;
    // Every window made here that still exists, open or closed and waiting to be deleted.
    std::vector<QPointer<OutputWindow>> made_;
};

} // namespace qx
