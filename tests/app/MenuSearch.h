#pragma once

// Finds status-menu items by title in the model that the tests read.
#include "app/shell/StatusMenuModel.h"

#include <QList>
#include <QString>

namespace qx::test {

// The first item with this title, submenus included (depth first), or null.
inline const MenuItem* find(const QList<MenuItem>& items, const QString& title) {
    for (const MenuItem& i : items) {
        if (i.title == title)
            return &i;
        if (const MenuItem* sub = find(i.items, title))
            return sub;
    }
    return nullptr;
}

} // namespace qx::test
