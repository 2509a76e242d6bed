#include "app/shell/StatusMenuView.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QStyle>
#include <QWidgetAction>

namespace qx {

namespace {

// Header and info lines are labels, so they keep their own font and colour instead of the
// greyed look of a disabled item.
QWidgetAction* labelAction(QMenu* menu, const QString& text, bool header) {
    auto* action = new QWidgetAction(menu);
    auto* label = new QLabel(text);
    // The header is set like a menu item in bold, an info line at 11/13 of that: 13 points is the
    // Mac's menu font, and taken literally here it would stand far larger than the items below it.
    QFont font = menu->font();
    font.setPointSizeF(font.pointSizeF() * (header ? 13.0 : 11.0) / 13.0);
    font.setBold(header);
    label->setFont(font);
    // The item is disabled, but its text is not greyed out: the header in the ordinary label
    // colour, an info line in the secondary one (the label colour at half strength).
    QPalette p = label->palette();
    QColor ink = p.color(QPalette::Active, QPalette::WindowText);
    if (!header)
        ink.setAlphaF(0.55f);
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        p.setColor(group, QPalette::WindowText, ink);
    label->setPalette(p);
    label->setTextFormat(Qt::PlainText);
    // In line with the titles of ordinary items, which leave room for a check mark.
    const int indent = menu->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, menu) + 12;
    label->setContentsMargins(indent, 3, indent, 3);
    action->setDefaultWidget(label);
    action->setText(text);
    action->setEnabled(false);
    return action;
}

void fill(QMenu* menu, const QList<MenuItem>& items, const std::function<void(const QString&)>& perform) {
    for (const MenuItem& item : items) {
        switch (item.kind) {
        case MenuItem::Kind::Separator:
            menu->addSeparator();
            break;
        case MenuItem::Kind::Header:
        case MenuItem::Kind::Info:
            menu->addAction(labelAction(menu, item.title, item.kind == MenuItem::Kind::Header));
            break;
        case MenuItem::Kind::Status: {
            QAction* a = menu->addAction(item.title);
            a->setEnabled(false);
            break;
        }
        case MenuItem::Kind::Submenu: {
            QMenu* sub = menu->addMenu(item.title);
            fill(sub, item.items, perform);
            break;
        }
        case MenuItem::Kind::Command: {
            QAction* a = menu->addAction(item.title);
            a->setEnabled(item.enabled);
            if (item.checked) {
                a->setCheckable(true);
                a->setChecked(true);
            }
            const QString action = item.action;
            QObject::connect(a, &QAction::triggered, menu, [perform, action] {
                if (perform)
                    perform(action);
            });
            break;
        }
        }
    }
}

} // namespace

void fillMenu(QMenu* menu, const QList<MenuItem>& items, const std::function<void(const QString&)>& perform) {
    // Submenus are children of the menu, so clearing the menu's own children drops them too.
    menu->clear();
    for (QMenu* sub : menu->findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
        sub->deleteLater();
    fill(menu, items, perform);
}

} // namespace qx
