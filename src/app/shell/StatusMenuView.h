#pragma once

#include "app/shell/StatusMenuModel.h"

#include <functional>

class QMenu;

namespace qx {

// Draws the status menu's items into a menu widget. Command items call `perform` with their
// action name when chosen. A menu that already holds items of the same kinds in the same order
// (submenus alike) is updated in place: titles, states and check marks change, the actions stay,
// so a D-Bus tray that read the menu earlier still reaches the same items. Any other menu is
// emptied and filled anew.
void fillMenu(QMenu* menu, const QList<MenuItem>& items, const std::function<void(const QString&)>& perform);

} // namespace qx
