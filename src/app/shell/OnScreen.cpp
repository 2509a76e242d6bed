/*
 * Reads the widget's state afresh on each call and caches nothing.
 */
#include "app/shell/OnScreen.h"

#include <QWidget>

namespace qx {

bool isOnScreen(const QWidget& window) { return window.isVisible() && !window.isMinimized(); }

} // namespace qx
