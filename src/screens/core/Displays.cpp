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

} // namespace

QString id(const QScreen* screen) {
    if (!screen)
        return {};
    // Numbered among all connected displays, so twins that report one identity stay apart.
    const auto screens = QGuiApplication::screens();
    QList<platform::DisplayIdentity> identities;
    for (const QScreen* s : screens)
        identities << platform::displayIdentity(s);
    const qsizetype at = screens.indexOf(screen);
    const quint32 n = at >= 0 ? DisplayNumber::numbers(identities)[at] : DisplayNumber::of(platform::displayIdentity(screen));
    return n == 0 ? QString() : QString::number(n);
}

QScreen* screenFor(const QString& wanted) {
    const auto screens = QGuiApplication::screens();
    for (QScreen* s : screens) {
        if (id(s) == wanted)
            return s;
    }
    return nullptr;
}

QScreen* screenOf(const QWidget* window) { return window ? window->screen() : nullptr; }

QList<QVariantMap> entries(const QWidget* dashboard) {
    QList<QVariantMap> list;
    const auto screens = QGuiApplication::screens();
    const QScreen* dashboardScreen = screenOf(dashboard);
    for (qsizetype i = 0; i < screens.size(); ++i) {
        const QScreen* s = screens[i];
        const QRect g = s->geometry();
        const qreal ratio = s->devicePixelRatio();
        list << QVariantMap{{QStringLiteral("id"), id(s)},
                            {QStringLiteral("name"), nameOf(s)},
                            {QStringLiteral("w"), int(g.width() * ratio)},
                            {QStringLiteral("h"), int(g.height() * ratio)},
                            {QStringLiteral("main"), i == 0},
                            {QStringLiteral("dashboard"), dashboardScreen == s}};
    }
    return list;
}

} // namespace qx::Displays
