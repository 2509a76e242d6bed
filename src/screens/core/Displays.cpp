#include "screens/core/Displays.h"

#include "platform/gui/DisplayIdentity.h"
#include "screens/core/DisplayNumber.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace qx::Displays {

namespace {

// What the display calls itself (maker and model from its EDID) when it says, else the name the
// window system gives it ("HDMI-1", or a monitor's name).
QString nameOf(const QScreen* screen) {
    const QString model = screen->model().trimmed();
    if (model.isEmpty())
        return screen->name();
    const QString maker = screen->manufacturer().trimmed();
    return maker.isEmpty() ? model : maker + QLatin1Char(' ') + model;
}

// The ids of the connected displays, in Qt's order: numbered together, so twins that report one
// identity stay apart.
QStringList ids(const QList<QScreen*>& screens) {
    QList<platform::DisplayIdentity> identities;
    for (const QScreen* s : screens)
        identities << platform::displayIdentity(s);
    QStringList out;
    for (const quint32 n : DisplayNumber::numbers(identities))
        out << (n == 0 ? QString() : QString::number(n));
    return out;
}

} // namespace

QString id(const QScreen* screen) {
    if (!screen)
        return {};
    const auto screens = QGuiApplication::screens();
    const qsizetype at = screens.indexOf(screen);
    if (at >= 0)
        return ids(screens)[at];
    const quint32 n = DisplayNumber::of(platform::displayIdentity(screen));
    return n == 0 ? QString() : QString::number(n);
}

QScreen* screenFor(const QString& wanted) {
    const auto screens = QGuiApplication::screens();
    const qsizetype at = ids(screens).indexOf(wanted);
    return at >= 0 ? screens[at] : nullptr;
}

QScreen* screenOf(const QWidget* window) { return window ? window->screen() : nullptr; }

QList<QVariantMap> entries(const QWidget* dashboard) {
    QList<QVariantMap> list;
    const auto screens = QGuiApplication::screens();
    const QScreen* dashboardScreen = screenOf(dashboard);
    const QStringList numbers = ids(screens);
    for (qsizetype i = 0; i < screens.size(); ++i) {
        const QScreen* s = screens[i];
        const QRect g = s->geometry();
        const qreal ratio = s->devicePixelRatio();
        list << QVariantMap{{QStringLiteral("id"), numbers[i]},
                            {QStringLiteral("name"), nameOf(s)},
                            {QStringLiteral("w"), int(g.width() * ratio)},
                            {QStringLiteral("h"), int(g.height() * ratio)},
                            {QStringLiteral("main"), i == 0},
                            {QStringLiteral("dashboard"), dashboardScreen == s}};
    }
    return list;
}

} // namespace qx::Displays
