#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QScreen;
class QWidget;

// Which display a screen belongs on, from its saved display: none for "window" and SDI devices
// (an ordinary window, or the SDI surface), the display with the saved number when it is
// connected, otherwise a fallback: the first display other than the reference display (the
// dashboard's, else the main one), so an unassigned screen avoids the dashboard; none when no
// other display exists.
namespace qx::Placement {

// Over a list of display ids in order; `reference` is the index of the reference display, or -1.
// Returns the index of the target display, or -1 for none.
int targetIndex(const std::optional<QString>& saved, const QStringList& ids, int reference);

// Over Qt's screens, with the display of `near` (else the primary screen) as the reference.
QScreen* target(const std::optional<QString>& saved, const QWidget* near);

} // namespace qx::Placement
