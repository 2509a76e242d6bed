#pragma once

#include "app/shell/StatusMenuModel.h"

#include <functional>

class QMenu;

namespace qx {

// Draws the status menu's items into a menu widget, replacing what it held. Command items call
// `perform` with their action name when chosen.
void fillMenu(QMenu* menu, const QList<MenuItem>& items, const std::function<void(const QString&)>& perform);

} // namespace qx
