#pragma once

// A real X11 window manager (openbox, xfwm4) on the test's display, in a process group of its own
// so that what it starts (a session bus, xfconfd) goes with it, and what a user does with one:
// switching workspaces and showing the desktop (wmctrl), as the manager is asked over EWMH.

#include "TestEnv.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <csignal>
#include <ostream>
#include <unistd.h>

namespace qx::test {

struct WindowManagerKind {
    const char* name;
    QStringList command;
};

inline void PrintTo(const WindowManagerKind& kind, std::ostream* out) { *out << kind.name; }

inline const WindowManagerKind openbox{"openbox", {QStringLiteral("openbox"), QStringLiteral("--sm-disable"), QStringLiteral("--replace")}};
// xfwm4 reads its settings from xfconf, over a session bus of its own here.
inline const WindowManagerKind xfwm4{"xfwm4",
                                     {QStringLiteral("dbus-run-session"), QStringLiteral("--"), QStringLiteral("xfwm4"),
                                      QStringLiteral("--compositor=off"), QStringLiteral("--sm-client-disable"),
                                      QStringLiteral("--replace")}};

// What an X11 tool (xprop, wmctrl) printed, its errors included.
inline QString x11Tool(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Whether an EWMH window manager has the display: the root names its check window, which names
// itself ("window id # 0x..." twice over).
inline bool windowManagerRuns() {
    const QString root = x11Tool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
    const QString id = root.section(QLatin1Char('#'), 1).trimmed();
    if (!id.startsWith(QLatin1String("0x")))
        return false;
    return x11Tool(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_SUPPORTING_WM_CHECK")}).contains(id);
}

inline int currentWorkspace() {
    return x11Tool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CURRENT_DESKTOP")})
        .section(QLatin1Char('='), 1)
        .trimmed()
        .toInt();
}

// Asked again until done: a manager that has just taken the display may not yet act on requests.
inline bool switchWorkspace(int workspace) {
    using namespace std::chrono_literals;
    return waitUntil(
        [&] {
            x11Tool(QStringLiteral("wmctrl"), {QStringLiteral("-s"), QString::number(workspace)});
            return waitUntil([&] { return currentWorkspace() == workspace; }, 300ms);
        },
        10s);
}

// "Show desktop" on or off, until the root says so.
inline bool showDesktop(bool on) {
    using namespace std::chrono_literals;
    const QString wanted = on ? QStringLiteral("= 1") : QStringLiteral("= 0");
    return waitUntil(
        [&] {
            x11Tool(QStringLiteral("wmctrl"), {QStringLiteral("-k"), on ? QStringLiteral("on") : QStringLiteral("off")});
            return waitUntil(
                [&] {
                    return x11Tool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SHOWING_DESKTOP")})
                        .trimmed()
                        .endsWith(wanted);
                },
                300ms);
        },
        10s);
}

class WindowManager {
public:
    explicit WindowManager(WindowManagerKind kind) : kind_(std::move(kind)) {}
    ~WindowManager() { stop(); }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // Starts it on the display and waits until it has taken it, with two workspaces at least
    // (whatever its own default) and the first one current. On failure `error()` says why.
    bool start() {
        using namespace std::chrono_literals;
        // Its output goes nowhere, so nothing left behind holds the test's output open.
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.setStandardErrorFile(QProcess::nullDevice());
        process_.setChildProcessModifier([] { ::setsid(); });
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1")); // no accessibility bus to start
        process_.setProcessEnvironment(env);
        process_.start(kind_.command.first(), kind_.command.mid(1));
        if (!process_.waitForStarted(5000))
            return fail(QStringLiteral(" is not installed (scripts/deps.sh installs it)"));
        if (!waitUntil(windowManagerRuns, 30s))
            return fail(QStringLiteral(" did not take the display"));
        const bool two = waitUntil(
            [&] {
                x11Tool(QStringLiteral("wmctrl"), {QStringLiteral("-n"), QStringLiteral("2")});
                return x11Tool(QStringLiteral("wmctrl"), {QStringLiteral("-d")}).count(QLatin1Char('\n')) >= 2;
            },
            10s);
        if (!two)
            return fail(QStringLiteral(" kept fewer than two workspaces"));
        if (!switchWorkspace(0))
            return fail(QStringLiteral(" did not switch to the first workspace"));
        return true;
    }

    void stop() {
        if (process_.state() != QProcess::NotRunning && process_.processId() > 0)
            ::kill(-pid_t(process_.processId()), SIGKILL);
        process_.waitForFinished(5000);
    }

    QString error() const { return error_; }

private:
    bool fail(const QString& why) {
        error_ = QString::fromLatin1(kind_.name) + why;
        return false;
    }

    WindowManagerKind kind_;
    QProcess process_;
    QString error_;
};

} // namespace qx::test
