#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace qx::platform {

// Where a menu that the application draws itself opens for a status item: next to the item
// (`anchor`, the item's rectangle or the point that was clicked), within `available` (the
// screen less its panels), so it never covers the panel that holds the item. An item in a
// panel along an edge, outside `available`, gets the menu flush against that edge; an item whose
// panel is unknown (`available` is the whole screen) gets it above the item in the lower half of
// the screen and below it in the upper half. The result is the menu's top-left corner.
QPoint menuPosition(const QRect& anchor, const QSize& menu, const QRect& available);

} // namespace qx::platform
