#pragma once

#include "sdi/SDIDevice.h"
#include "sdi/SDIStatus.h"

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <utility>

namespace qx {

// The screens bridge: the messages through which the dashboard page (and a screen page) drives
// this computer's screens. Each message body is a JSON value; every message gets exactly one
// reply, a value or an error text ("bad message", "missing key", "unknown action"), and a
// message that fails changes nothing.
//
//   {"action": "list", "keys": [...]}                 the displays, open screens, saved
//                                                     assignments and modes, SDI devices, modes
//                                                     and status, the DeckLink driver version
//   {"action": "assign", "key", "display", "mode"}    {"ok": true}
//   {"action": "close", "key"}                        {"ok": true}
//   {"action": "reveal", "lib", "name", "path"}       {"found": bool}
//
// The screens themselves are behind Host, so the message table is driven in tests without web
// views or windows. Main thread only.
class ScreensBridge {
public:
    // What the bridge drives: the open output windows, the displays, the SDI outputs.
    class Host {
    public:
        virtual ~Host() = default;
        virtual QStringList openKeys() const = 0;
        // The display entries (Displays::entries with the dashboard window).
        virtual QList<QVariantMap> displays() const = 0;
        // Stores the assignment and applies it to the key's open window.
        virtual void assign(const QString& key, const QString& display, const std::optional<QString>& mode) = 0;
        // Closes the key's open window, if any.
        virtual void close(const QString& key) = 0;
        // Shows the file the page means; true when a file was selected, false when a folder was
        // opened instead.
        virtual bool reveal(const std::optional<QString>& lib, const std::optional<QString>& name,
                            const std::optional<QString>& path) = 0;
        virtual QList<SDIDevice> sdiDevices() const = 0;
        virtual QStringList sdiModes() const = 0;
        virtual QString savedMode(const QString& key) const = 0;
        // The status of every running SDI output by key.
        virtual QList<std::pair<QString, SDIStatus>> sdiStatus() = 0;
        virtual std::optional<QString> driverVersion() const = 0;
    };

    struct Reply {
        QJsonValue value; // when error is empty
        QString error;
    };

    // At most this many keys of a "list" are looked up.
    static constexpr int listedKeys = 20;

    explicit ScreensBridge(Host& host) : host_(host) {}

    Reply handle(const QJsonValue& body);

    // The reply for a message that may not be handled (from a page outside the dashboard's hosts,
    // or from a frame other than the page's main frame).
    static Reply refused();

    // What a "reveal" does on this computer: selects the file the search finds in the file
    // manager, or opens the folder it settles on. Returns whether a file was selected.
    static bool reveal(const std::optional<QString>& lib, const std::optional<QString>& name,
                       const std::optional<QString>& path);

    // A copy's status as the page reads it: "device", "mode", "frames", "fps", "on", and "error"
    // only when there is one.
    static QJsonObject statusObject(const SDIStatus& status);

private:
    Reply list(const QJsonObject& body);

    Host& host_;
};

} // namespace qx
