#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The saved assignment of each screen key in the user defaults: "qxOut." + key holds the display
// ("window", an SDI device id "dl:...", or a display number), "qxOutMode." + key the SDI mode.
// Keys are any text: the settings keys are escaped so every screen key keeps entries of its own.
// Nothing else builds these settings keys.
namespace qx::ScreenSettings {

inline constexpr const char* displayPrefix = "qxOut.";
inline constexpr const char* modePrefix = "qxOutMode.";
inline constexpr const char* none = "none";
inline constexpr const char* window = "window";

// What a key is assigned: its display (none when unassigned) and its SDI mode.
struct Assignment {
    std::optional<QString> display;
    QString mode;
    friend bool operator==(const Assignment&, const Assignment&) = default;
};

// The settings keys of a screen key.
QString displaySetting(const QString& key);
QString modeSetting(const QString& key);

// The saved display of a key, if any.
std::optional<QString> saved(const QString& key);

// The saved SDI mode of a key, or the default mode when none is saved.
QString savedMode(const QString& key);

// Both, as the key's screen is placed by them.
Assignment assignment(const QString& key);

// Whether a saved display names an SDI device.
bool isSDI(const std::optional<QString>& display);

// Stores an assignment. "none" removes the saved display, keeps the mode and gives none; any other
// display is stored, and the mode with it when it is one of `modes` (another mode is left unsaved
// without complaint). Gives the key's assignment as it now stands.
std::optional<Assignment> store(const QString& key, const QString& display, const std::optional<QString>& mode,
                                const QStringList& modes);

} // namespace qx::ScreenSettings
