#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The saved assignment of each screen key in the user defaults: "qxOut." + key holds the display
// ("window", an SDI device "dl:...", or a display number), "qxOutMode." + key the SDI mode. Keys
// are any text: the settings keys are escaped so every screen key keeps entries of its own.
namespace qx::ScreenSettings {

inline constexpr const char* displayPrefix = "qxOut.";
inline constexpr const char* modePrefix = "qxOutMode.";
inline constexpr const char* none = "none";
inline constexpr const char* window = "window";
inline constexpr const char* sdiPrefix = "dl:";

// The settings keys of a screen key.
QString displaySetting(const QString& key);
QString modeSetting(const QString& key);

// The saved display of a key, if any.
std::optional<QString> saved(const QString& key);

// Whether a saved display names an SDI device.
bool isSDI(const std::optional<QString>& display);

// Stores an assignment. "none" removes the saved display and keeps the mode; any other display
// is stored, and the mode with it when it is one of `modes` (another mode is left unsaved
// without complaint). Returns false for "none".
bool store(const QString& key, const QString& display, const std::optional<QString>& mode, const QStringList& modes);

} // namespace qx::ScreenSettings
