#pragma once

#include "helper/Helper.h"
#include "update/UpdateCheck.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace qx {

// One entry of the status menu, as plain data: the menu widget is drawn from a list of these, and
// tests read them item by item.
struct MenuItem {
    enum class Kind {
        Header, // bold 13 pt, disabled
        Info, // 11 pt, secondary colour, disabled
        Status, // ordinary look, disabled
        Separator,
        Command, // enabled, runs `action`
        Submenu, // no action, holds `items`
    };
    Kind kind = Kind::Command;
    QString title;
    bool enabled = false;
    bool checked = false;
    QString action; // the delegate's action name, e.g. "showDashboard"; empty for no action
    QList<MenuItem> items;

    static MenuItem header(const QString& t) { return {Kind::Header, t, false, false, {}, {}}; }
    static MenuItem info(const QString& t) { return {Kind::Info, t, false, false, {}, {}}; }
    static MenuItem status(const QString& t) { return {Kind::Status, t, false, false, {}, {}}; }
    static MenuItem separator() { return {Kind::Separator, {}, false, false, {}, {}}; }
    static MenuItem command(const QString& t, const QString& action, bool checked = false) {
        return {Kind::Command, t, true, checked, action, {}};
    }
    static MenuItem submenu(const QString& t, QList<MenuItem> items) {
        return {Kind::Submenu, t, true, false, {}, std::move(items)};
    }
    bool operator==(const MenuItem& o) const;
};

// Everything the status menu shows, gathered once per opening.
struct StatusMenuInput {
    bool installed = false; // Paths::isInstalled()
    QString role; // config.role
    QString roleName;
    QString venueName;
    Helper::State state = Helper::State::NotSetUp;
    std::optional<QDateTime> startedAt;
    QDateTime now;
    QString lastLogLine;
    std::optional<PendingUpdate> update;
    bool canSelfUpdate = false;
    QString version;
    bool tookOver = false;
    // Whether an earlier install's helper is present. Costly (it runs process searches), so it is
    // asked only when the menu needs the answer, and at most once per build.
    std::function<bool()> oldSetupPresent;
    bool loginEnabled = false;
    bool screenCaptureGranted = false;
    bool setupRunning = false; // an installer runs: the helper commands wait for it
};

// The status menu's items, in order.
QList<MenuItem> buildStatusMenu(const StatusMenuInput& in);

// The helper's state as a short phrase ("running · 1 h 15 min").
QString stateText(const StatusMenuInput& in);

// The first `count` user-perceived characters (grapheme clusters) of a text.
QString firstCharacters(const QString& text, int count);

} // namespace qx
