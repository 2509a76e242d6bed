#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

class QScreen;
class QWidget;

// The displays as the screens see them: Qt's screens in Qt's order (the first is the main one),
// each named by its display number in decimal.
namespace qx::Displays {

// The display number of a screen in decimal; empty when it has none.
QString id(const QScreen* screen);

// The first screen whose id is `id`, or null.
QScreen* screenFor(const QString& id);

// The screen a window stands on (null without a window).
QScreen* screenOf(const QWidget* window);

// One entry per screen, in order: "id", "name", "w" and "h" (the size in device pixels, the
// geometry times the pixel ratio, truncated), "main" (the first), "dashboard" (`dashboard`
// stands on it; false without one).
QList<QVariantMap> entries(const QWidget* dashboard);

} // namespace qx::Displays
