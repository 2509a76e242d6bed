#pragma once

// Monitors cut from a test's own wide X screen with xrandr: Qt sees one screen per monitor.
// Plugging is --setmonitor, unplugging --delmonitor (a monitor cannot be redefined in place).

#include "TestEnv.h"

#include <QGuiApplication>
#include <QProcess>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <QWindow>

namespace qx::test {

inline int xrandr(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xrandr"), args);
    p.waitForFinished(10000);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// A 1920x1080 monitor at x; `output` is "screen" (the X screen's own output) or "none".
inline bool plug(const QString& name, int x, const QString& output = QStringLiteral("none")) {
    return xrandr({QStringLiteral("--setmonitor"), name, QStringLiteral("1920/527x1080/296+%1+0").arg(x), output}) == 0;
}

inline bool unplug(const QString& name) { return xrandr({QStringLiteral("--delmonitor"), name}) == 0; }

inline QScreen* screenNamed(const QString& name) {
    for (QScreen* s : QGuiApplication::screens()) {
        if (s->name() == name)
            return s;
    }
    return nullptr;
}

// Waits until Qt's screens are exactly these monitors, by name, in any order.
inline bool screensAre(QStringList names) {
    using namespace std::chrono_literals;
    names.sort();
    return waitUntil(
        [&] {
            QStringList now;
            for (QScreen* s : QGuiApplication::screens())
                now << s->name();
            now.sort();
            return now == names;
        },
        5s);
}

// The left monitor takes the screen's own output (so the whole-screen monitor goes away); the
// others are virtual.
inline bool cutMonitors(int count) {
    const QStringList names = {QStringLiteral("L"), QStringLiteral("M"), QStringLiteral("R")};
    for (const QString& name : names) {
        if (screenNamed(name))
            unplug(name);
    }
    if (!plug(names[0], 0, QStringLiteral("screen")))
        return false;
    for (int i = 1; i < count; ++i) {
        if (!plug(names[i], 1920 * i))
            return false;
    }
    return screensAre(names.mid(0, count));
}

// What the X server says of a top-level window: "x y w h map-state", as xwininfo reports them.
inline QString xwininfo(const QWidget& w) {
    if (!w.windowHandle())
        return QStringLiteral("no window");
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The QWindow's id: QWidget::winId() keeps an old id when a change of flags re-creates the window.
    p.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(w.windowHandle()->winId())});
    p.waitForFinished(5000);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    auto field = [&](const QString& name) {
        const qsizetype at = out.indexOf(name);
        return at < 0 ? QString() : out.mid(at + name.size()).section(QLatin1Char('\n'), 0, 0).trimmed();
    };
    return field(QStringLiteral("Absolute upper-left X:")) + QLatin1Char(' ') + field(QStringLiteral("Absolute upper-left Y:")) +
           QLatin1Char(' ') + field(QStringLiteral("Width:")) + QLatin1Char(' ') + field(QStringLiteral("Height:")) +
           QLatin1Char(' ') + field(QStringLiteral("Map State:"));
}

} // namespace qx::test
