#include "platform/gui/MenuPlacement.h"

#include <algorithm>

namespace qx::platform {

namespace {

// The nearest value to `v` that keeps [v, v + length) inside [low, high].
int clampSpan(int v, int length, int low, int high) { return std::max(low, std::min(v, high - length + 1)); }

} // namespace

QPoint menuPosition(const QRect& anchor, const QSize& menu, const QRect& available) {
    const int w = menu.width();
    const int h = menu.height();
    // A panel along the left or right edge: the menu stands beside it, level with the item.
    if (anchor.right() < available.left())
        return {available.left(), clampSpan(anchor.top(), h, available.top(), available.bottom())};
    if (anchor.left() > available.right())
        return {available.right() - w + 1, clampSpan(anchor.top(), h, available.top(), available.bottom())};

    const int x = clampSpan(anchor.left(), w, available.left(), available.right());
    // A panel along the top or bottom edge, or an item whose panel is unknown: above the item
    // when it sits in the lower half, below it otherwise, and never past the available area.
    const bool below = anchor.bottom() < available.top() ||
                       (anchor.top() <= available.bottom() && anchor.center().y() < available.center().y());
    if (below)
        return {x, clampSpan(std::max(anchor.bottom() + 1, available.top()), h, available.top(), available.bottom())};
    return {x, clampSpan(std::min(anchor.top(), available.bottom() + 1) - h, h, available.top(), available.bottom())};
}

} // namespace qx::platform
