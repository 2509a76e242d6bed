#include "app/shell/StatusMenuView.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QStyle>
#include <QWidgetAction>

namespace qx {

namespace {

// What each action stands for, so a later filling can tell whether the menu keeps its shape.
constexpr char kKind[] = "qxMenuItemKind";

// A title as a menu item's text: "&" would otherwise mark the next letter as a shortcut.
QString itemText(const QString& title) {
    QString text = title;
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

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
    action->setText(itemText(text));
    action->setEnabled(false);
    return action;
}

void connectCommand(QMenu* menu, QAction* a, const QString& action, const std::function<void(const QString&)>& perform) {
    QObject::disconnect(a, &QAction::triggered, menu, nullptr);
    QObject::connect(a, &QAction::triggered, menu, [perform, action] {
        if (perform)
            perform(action);
    });
}

void setCommand(QMenu* menu, QAction* a, const MenuItem& item, const std::function<void(const QString&)>& perform) {
    a->setText(itemText(item.title));
    a->setEnabled(item.enabled);
    a->setCheckable(item.checked);
    a->setChecked(item.checked);
    connectCommand(menu, a, item.action, perform);
}

void fill(QMenu* menu, const QList<MenuItem>& items, const std::function<void(const QString&)>& perform) {
    for (const MenuItem& item : items) {
        QAction* added = nullptr;
        switch (item.kind) {
        case MenuItem::Kind::Separator:
            added = menu->addSeparator();
            break;
        case MenuItem::Kind::Header:
        case MenuItem::Kind::Info:
            added = labelAction(menu, item.title, item.kind == MenuItem::Kind::Header);
            menu->addAction(added);
            break;
        case MenuItem::Kind::Status:
            added = menu->addAction(itemText(item.title));
            added->setEnabled(false);
            break;
        case MenuItem::Kind::Submenu: {
            QMenu* sub = menu->addMenu(itemText(item.title));
            fill(sub, item.items, perform);
            added = sub->menuAction();
            break;
        }
        case MenuItem::Kind::Command:
            added = menu->addAction(QString());
            setCommand(menu, added, item, perform);
            break;
        }
        added->setProperty(kKind, int(item.kind));
    }
}

bool sameShape(const QMenu* menu, const QList<MenuItem>& items) {
    const QList<QAction*> actions = menu->actions();
    if (actions.size() != items.size())
        return false;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QVariant kind = actions[i]->property(kKind);
        if (!kind.isValid() || kind.toInt() != int(items[i].kind))
            return false;
        if (items[i].kind == MenuItem::Kind::Submenu &&
            (!actions[i]->menu() || !sameShape(actions[i]->menu(), items[i].items)))
            return false;
    }
    return true;
}

// Brings a menu of the same shape up to date, keeping every action (and so its identity, which
// a D-Bus tray knows it by).
void update(QMenu* menu, const QList<MenuItem>& items, const std::function<void(const QString&)>& perform) {
    const QList<QAction*> actions = menu->actions();
    for (qsizetype i = 0; i < items.size(); ++i) {
        QAction* a = actions[i];
        const MenuItem& item = items[i];
        switch (item.kind) {
        case MenuItem::Kind::Separator:
            break;
        case MenuItem::Kind::Header:
        case MenuItem::Kind::Info:
            if (auto* wa = qobject_cast<QWidgetAction*>(a)) {
                if (auto* label = qobject_cast<QLabel*>(wa->defaultWidget()))
                    label->setText(item.title);
            }
            a->setText(itemText(item.title));
            break;
        case MenuItem::Kind::Status:
            a->setText(itemText(item.title));
            break;
        case MenuItem::Kind::Submenu:
            a->setText(itemText(item.title));
            update(a->menu(), item.items, perform);
            break;
        case MenuItem::Kind::Command:
            setCommand(menu, a, item, perform);
            break;
        }
    }
}

} // namespace

void fillMenu(QMenu* menu, const QList<MenuItem>& items, const std::function<void(const QString&)>& perform) {
    if (sameShape(menu, items)) {
        update(menu, items, perform);
        return;
    }
    // Submenus are children of the menu, so clearing the menu's own children drops them too.
    menu->clear();
    for (QMenu* sub : menu->findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
        sub->deleteLater();
    fill(menu, items, perform);
}

} // namespace qx
