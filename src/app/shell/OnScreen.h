#pragma once

class QWidget;

namespace qx {

// Whether a window is on screen for the user: shown and not minimised. A minimised window is
// "visible" to Qt (isVisible), and hiding the dashboard minimises it.
bool isOnScreen(const QWidget& window);

} // namespace qx
