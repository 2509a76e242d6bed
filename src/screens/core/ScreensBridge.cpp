/*
 * Answers the page's JSON messages. handle() checks the shape of a message, picks out its action
 * and turns it into calls on the host, then wraps the outcome as a value or an error text. The
 * list action gathers its answer from both the host and the saved settings, while assign, close
 * and reveal pass their work to the host. reveal() here does the file search and shows the result
 * on the desktop.
 */
#include "screens/core/ScreensBridge.h"

#include "platform/HomeFolder.h"
#include "platform/UserDefaults.h"
#include "platform/gui/Workspace.h"
#include "screens/core/RevealSearch.h"
#include "screens/core/ScreenKeys.h"
#include "screens/core/ScreenSettings.h"

#include <QJsonArray>
#include <QJsonObject>

#include <limits>

namespace qx {

namespace {

const QString badMessage = QStringLiteral("bad message");
const QString missingKey = QStringLiteral("missing key");
const QString unknownAction = QStringLiteral("unknown action");

ScreensBridge::Reply fail(const QString& error) { return {QJsonValue(), error}; }
ScreensBridge::Reply ok(const QJsonObject& value) { return {value, QString()}; }

// A member of the body when it is a string; a member of another type counts as absent.
std::optional<QString> stringMember(const QJsonObject& body, const char* name) {
    const QJsonValue v = body.value(QLatin1String(name));
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

// The "keys" member when it is an array of strings.
std::optional<QStringList> keysMember(const QJsonObject& body) {
    const QJsonValue v = body.value(QLatin1String("keys"));
    if (!v.isArray())
        return std::nullopt;
    QStringList keys;
    for (const QJsonValue& k : v.toArray()) {
        // One element that is not a string discards the whole array, and list() then falls back to
        // the open keys.
        if (!k.isString())
            return std::nullopt;
        keys << k.toString();
    }
    return keys;
}

} // namespace

// Gives the same error as a malformed message, so the sender cannot tell the two apart.
ScreensBridge::Reply ScreensBridge::refused() { return fail(badMessage); }

ScreensBridge::Reply ScreensBridge::handle(const QJsonValue& message) {
    if (!message.isObject())
        return fail(badMessage);
    const QJsonObject body = message.toObject();
    const std::optional<QString> action = stringMember(body, "action");
    if (!action)
        return fail(badMessage);
    // A missing key, or one that is not a string, becomes empty here; assign then reports an
    // error, while close does nothing and still answers ok.
    const QString key = ScreenKeys::clip(stringMember(body, "key").value_or(QString()), ScreenKeys::keyLimit);

    if (*action == QLatin1String("list"))
        return list(body);
    if (*action == QLatin1String("assign")) {
        const std::optional<QString> display = stringMember(body, "display");
        // A missing display is reported with the missing key text too.
        if (key.isEmpty() || !display)
            return fail(missingKey);
        // The mode is passed on unclipped and may be absent; the answer is ok whatever the host
        // does with it.
        host_.assign(key, ScreenKeys::clip(*display, ScreenKeys::displayLimit), stringMember(body, "mode"));
        return ok({{QStringLiteral("ok"), true}});
    }
    if (*action == QLatin1String("close")) {
        if (!key.isEmpty())
            host_.close(key);
        return ok({{QStringLiteral("ok"), true}});
    }
    if (*action == QLatin1String("reveal")) {
        // False means that no item matched and a folder was opened instead.
        const bool found = host_.reveal(stringMember(body, "lib"), stringMember(body, "name"), stringMember(body, "path"));
        return ok({{QStringLiteral("found"), found}});
    }
    return fail(unknownAction);
}

ScreensBridge::Reply ScreensBridge::list(const QJsonObject& body) {
    // Up to 40 settings reads: one opening of the store for all of them.
    const UserDefaults::ReadBatch batch;
    // Read once, so the default key list and the "open" member of the reply agree.
    const QStringList open = host_.openKeys();
    // An empty array from the page stays empty and yields no saved entries; only an absent or
    // unusable one is replaced by the open keys.
    const QStringList keys = keysMember(body).value_or(open);
    QJsonObject saved;
    QJsonObject modes;
    // Keys past the limit are dropped silently, and a repeated key overwrites its own entry with a
    // fresh read.
    for (qsizetype i = 0; i < keys.size() && i < listedKeys; ++i) {
        // Looked up as sent: a key longer than any stored one has nothing saved.
        if (const auto display = ScreenSettings::saved(keys[i]))
            saved.insert(keys[i], *display);
        // Goes in for each key looked at, whereas "saved" has a member only for keys with a stored
        // display.
        modes.insert(keys[i], host_.savedMode(keys[i]));
    }
    QJsonObject status;
    // Not narrowed to the requested keys: every record the host returns is included.
    for (const auto& [key, record] : host_.sdiStatus())
        status.insert(key, statusObject(record));
    QJsonArray displays;
    for (const QVariantMap& d : host_.displays())
        displays.append(QJsonObject::fromVariantMap(d));
    QJsonArray sdi;
    for (const SDIDevice& d : host_.sdiDevices())
        sdi.append(QJsonObject{{QStringLiteral("id"), d.id()}, {QStringLiteral("name"), d.name}, {QStringLiteral("model"), d.model}});
    const std::optional<QString> version = host_.driverVersion();
    // "desktopVideo" is present even without a driver version, as null, so the page can rely on
    // the member existing.
    return ok({{QStringLiteral("displays"), displays},
               {QStringLiteral("open"), QJsonArray::fromStringList(open)},
               {QStringLiteral("saved"), saved},
               {QStringLiteral("sdi"), sdi},
               {QStringLiteral("sdiModes"), QJsonArray::fromStringList(host_.sdiModes())},
               {QStringLiteral("modes"), modes},
               {QStringLiteral("sdiStatus"), status},
               {QStringLiteral("desktopVideo"), version ? QJsonValue(*version) : QJsonValue(QJsonValue::Null)}});
}

// A count above the qint64 maximum would turn negative in that cast, so it goes through double and
// may lose its lowest digits.
QJsonObject ScreensBridge::statusObject(const SDIStatus& status) {
    // A count beyond what a JSON integer holds exactly goes as a number all the same.
    const QJsonValue frames = status.frames <= std::uint64_t(std::numeric_limits<qint64>::max())
                                  ? QJsonValue(qint64(status.frames))
                                  : QJsonValue(double(status.frames));
    QJsonObject o{{QStringLiteral("device"), status.device},
                  {QStringLiteral("mode"), status.mode},
                  {QStringLiteral("frames"), frames},
                  {QStringLiteral("fps"), status.fps},
                  {QStringLiteral("on"), status.on}};
    // The member is left out, not set to null, when the record has no error.
    if (status.error)
        o.insert(QStringLiteral("error"), *status.error);
    return o;
}

bool ScreensBridge::reveal(const std::optional<QString>& lib, const std::optional<QString>& name,
                           const std::optional<QString>& path) {
    // The search yields a path in every case, falling back to a folder, so one of the two calls
    // below is always made.
    const RevealSearch::Target target = RevealSearch::find(lib, name, path, platform::userHomeFolder());
    if (target.select)
        platform::Workspace::revealItem(target.path);
    else
        platform::Workspace::openFolder(target.path);
    return target.select;
}

} // namespace qx
