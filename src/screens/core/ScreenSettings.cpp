/*
 * Reads and writes the display and SDI mode saved for a screen key in the user defaults. The two
 * live under separately prefixed, escaped names, so either can be present without the other.
 */
#include "screens/core/ScreenSettings.h"

#include "platform/UserDefaults.h"
#include "sdi/SDIDevice.h"

namespace qx::ScreenSettings {

QString displaySetting(const QString& key) {
    return UserDefaults::escapeKey(QString::fromLatin1(displayPrefix) + key);
}

QString modeSetting(const QString& key) { return UserDefaults::escapeKey(QString::fromLatin1(modePrefix) + key); }

std::optional<QString> saved(const QString& key) {
    const QVariant v = UserDefaults::value(displaySetting(key));
    // A stored value that cannot become text counts as unassigned.
    if (!v.isValid() || !v.canConvert<QString>())
        return std::nullopt;
    return v.toString();
}

QString savedMode(const QString& key) {
    const QString name = modeSetting(key);
    // Presence is tested rather than the value, so the default applies only when nothing is
    // stored.
    return UserDefaults::contains(name) ? UserDefaults::stringValue(name) : SDIModes::defaultMode();
}

Assignment assignment(const QString& key) {
    // Two reads: one opening of the store for both.
    const UserDefaults::ReadBatch batch;
    return {saved(key), savedMode(key)};
}

bool isSDI(const std::optional<QString>& display) { return display && SDIDevices::nameOf(*display).has_value(); }

std::optional<Assignment> store(const QString& key, const QString& display, const std::optional<QString>& mode,
                                const QStringList& modes) {
    // The mode entry stays, so assigning a display again later brings the earlier mode back.
    if (display == QLatin1String(none)) {
        UserDefaults::remove(displaySetting(key));
        return std::nullopt;
    }
    UserDefaults::setValue(displaySetting(key), display);
    if (mode && modes.contains(*mode)) {
        UserDefaults::setValue(modeSetting(key), *mode);
        return Assignment{display, *mode};
    }
    // A missing or unlisted mode leaves the stored one in force, so that one is reported instead
    // of the one asked for.
    return Assignment{display, savedMode(key)};
}

} // namespace qx::ScreenSettings
