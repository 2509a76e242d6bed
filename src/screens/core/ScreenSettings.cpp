#include "screens/core/ScreenSettings.h"

#include "platform/UserDefaults.h"

namespace qx::ScreenSettings {

QString displaySetting(const QString& key) {
    return UserDefaults::escapeKey(QString::fromLatin1(displayPrefix) + key);
}

QString modeSetting(const QString& key) { return UserDefaults::escapeKey(QString::fromLatin1(modePrefix) + key); }

std::optional<QString> saved(const QString& key) {
    const QVariant v = UserDefaults::value(displaySetting(key));
    if (!v.isValid() || !v.canConvert<QString>())
        return std::nullopt;
    return v.toString();
}

bool isSDI(const std::optional<QString>& display) {
    return display && display->startsWith(QLatin1String(sdiPrefix));
}

bool store(const QString& key, const QString& display, const std::optional<QString>& mode, const QStringList& modes) {
    if (display == QLatin1String(none)) {
        UserDefaults::remove(displaySetting(key));
        return false;
    }
    UserDefaults::setValue(displaySetting(key), display);
    if (mode && modes.contains(*mode))
        UserDefaults::setValue(modeSetting(key), *mode);
    return true;
}

} // namespace qx::ScreenSettings
