/*
 * Picks the display for a screen: the saved choice is matched against the ids of the connected
 * displays, and a fallback is used when it is not among them.
 */
#include "screens/core/Placement.h"

#include "screens/core/Displays.h"
#include "screens/core/ScreenSettings.h"

#include <QGuiApplication>
#include <QScreen>

namespace qx::Placement {

int targetIndex(const std::optional<QString>& saved, const QStringList& ids, int reference) {
    // Returns before the fallback, so these choices never end up on a display.
    if (saved && (*saved == QLatin1String(ScreenSettings::window) || ScreenSettings::isSDI(saved)))
        return -1;
    if (saved) {
        if (const qsizetype at = ids.indexOf(*saved); at >= 0)
            return int(at);
    }
    for (qsizetype i = 0; i < ids.size(); ++i) {
        // With two displays, reference 0 and an unconnected saved id, this gives 1; a reference of
        // -1 excludes nothing and gives 0.
        if (i != reference)
            return int(i);
    }
    return -1;
}

QScreen* target(const std::optional<QString>& saved, const QWidget* near) {
    const auto screens = QGuiApplication::screens();
    QStringList ids;
    for (const QScreen* s : screens)
        ids << Displays::id(s);
    const QScreen* reference = Displays::screenOf(near);
    if (!reference)
        reference = QGuiApplication::primaryScreen();
    const int at = targetIndex(saved, ids, int(screens.indexOf(reference)));
    return at < 0 ? nullptr : screens[at];
}

} // namespace qx::Placement
