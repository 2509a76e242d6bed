#pragma once

// A real headless Wayland compositor for one test: GNOME's (mutter), KDE's (kwin_wayland) or
// Weston, with a runtime folder and a socket of its own, in a process group of its own so that
// everything it started (its session bus, XWayland, Weston's shell) goes with it. Clients run as
// child processes with `clientEnvironment()`: a Qt application picks its window system once, when
// it starts, so a compositor cannot be swapped under a running test process.

#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <csignal>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

namespace qx::test {

struct CompositorKind {
    const char* name;
    // Outputs it is started with (Weston's headless backend makes one).
    int outputs;
    // The outputs' scale, as a HiDPI display has it (Weston only).
    int scale = 1;
};

// Its name in a parameterised test's listing.
inline void PrintTo(const CompositorKind& kind, std::ostream* out) { *out << kind.name; }

class Compositor {
public:
    static constexpr const char* socketName = "wayland-qx";

    explicit Compositor(const CompositorKind& kind) : kind_(kind) {}
    ~Compositor() { stop(); }
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    // Starts it and waits until its socket takes connections; `xwayland` (mutter, kwin) starts
    // XWayland with it. On failure `error()` says why.
    bool start(bool xwayland = false) {
        using namespace std::chrono_literals;
        stop();
        runtime_ = makeTempDir(QStringLiteral("wayland-"));
        ::chmod(QFile::encodeName(runtime_).constData(), 0700); // a runtime folder must be private
        log_ = runtime_ + QStringLiteral("/compositor.log");
        QStringList command;
        const QString socket = QString::fromLatin1(socketName);
        const QString size = QStringLiteral("1920x1080");
        if (qstrcmp(kind_.name, "mutter") == 0) {
            command = {QStringLiteral("dbus-run-session"), QStringLiteral("--"), QStringLiteral("mutter"),
                       QStringLiteral("--headless"), QStringLiteral("--wayland"),
                       QStringLiteral("--wayland-display=") + socket};
            if (!xwayland)
                command << QStringLiteral("--no-x11");
            for (int i = 0; i < kind_.outputs; ++i)
                command << QStringLiteral("--virtual-monitor") << size;
        } else if (qstrcmp(kind_.name, "weston") == 0) {
            // --debug lets weston-screenshooter take the picture of the output.
            command = {QStringLiteral("weston"), QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--use-pixman"),
                       QStringLiteral("--socket=") + socket, QStringLiteral("--width=1920"), QStringLiteral("--height=1080"),
                       QStringLiteral("--idle-time=0"), QStringLiteral("--debug"),
                       QStringLiteral("--scale=") + QString::number(kind_.scale)};
        } else if (qstrcmp(kind_.name, "kwin") == 0) {
            // The installed binary carries a file capability that this machine's containers cannot
            // exec; a copy has none. It keeps its name: KWin's own Qt platform plugin checks it.
            const QString installed = QStandardPaths::findExecutable(QStringLiteral("kwin_wayland"));
            if (installed.isEmpty())
                return fail(QStringLiteral("kwin_wayland is not installed (scripts/deps.sh installs it)"));
            QDir().mkpath(runtime_ + QStringLiteral("/bin"));
            const QString copy = runtime_ + QStringLiteral("/bin/kwin_wayland");
            if (!QFile::copy(installed, copy))
                return fail(QStringLiteral("cannot copy ") + installed);
            command = {QStringLiteral("dbus-run-session"), QStringLiteral("--"), copy, QStringLiteral("--virtual"),
                       QStringLiteral("--output-count"), QString::number(kind_.outputs), QStringLiteral("--width"),
                       QStringLiteral("1920"), QStringLiteral("--height"), QStringLiteral("1080"), QStringLiteral("--socket"),
                       socket, QStringLiteral("--no-lockscreen")};
            if (xwayland)
                command << QStringLiteral("--xwayland");
        }
        process_.setStandardOutputFile(log_);
        process_.setStandardErrorFile(log_, QIODevice::Append);
        process_.setChildProcessModifier([] { ::setsid(); });
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_);
        env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("DISPLAY")); // no compositor of these may take to an X server as its host
        env.remove(QStringLiteral("QT_QPA_PLATFORM")); // KWin is a Qt application too
        process_.setProcessEnvironment(env);
        process_.start(command.first(), command.mid(1));
        if (!process_.waitForStarted(5000))
            return fail(QString::fromLatin1(kind_.name) + QStringLiteral(" is not installed (scripts/deps.sh installs it)"));
        const QString path = runtime_ + QLatin1Char('/') + socket;
        if (!waitUntil([&] { return QFileInfo(path).exists() || process_.state() != QProcess::Running; }, 30s) ||
            process_.state() != QProcess::Running)
            return fail(QString::fromLatin1(kind_.name) + QStringLiteral(" did not start: ") + log());
        if (xwayland && !waitUntil([&] { return !xDisplay().isEmpty(); }, 30s))
            return fail(QStringLiteral("no XWayland display: ") + log());
        return true;
    }

    void stop() {
        if (process_.state() != QProcess::NotRunning && process_.processId() > 0) {
            ::kill(-pid_t(process_.processId()), SIGTERM);
            if (!process_.waitForFinished(5000))
                ::kill(-pid_t(process_.processId()), SIGKILL);
        }
        process_.waitForFinished(5000);
    }

    // The environment of a client: the compositor's socket and runtime folder, no X server, and
    // `platform` as Qt's window system.
    QProcessEnvironment clientEnvironment(const QString& platform = QStringLiteral("wayland")) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_);
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromLatin1(socketName));
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("XAUTHORITY"));
        if (const QString x = xDisplay(); !x.isEmpty()) {
            env.insert(QStringLiteral("DISPLAY"), x);
            const QStringList auth = QDir(runtime_).entryList({QStringLiteral(".mutter-Xwaylandauth.*")}, QDir::Files | QDir::Hidden);
            if (!auth.isEmpty())
                env.insert(QStringLiteral("XAUTHORITY"), runtime_ + QLatin1Char('/') + auth.first());
        }
        return env;
    }

    // The X display the compositor's XWayland took (":N"), once it takes connections; empty
    // without one. mutter says it in its log; kwin says nothing, and its Xwayland, in the
    // compositor's session, has it on its command line.
    QString xDisplay() const {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("Using public X11 display (:\\d+)")).match(log());
        if (m.hasMatch())
            return m.captured(1);
        for (const QString& proc : sessionProcesses()) {
            if (readFile(proc + QStringLiteral("/comm")).trimmed() != "Xwayland")
                continue;
            for (const QByteArray& argument : readFile(proc + QStringLiteral("/cmdline")).split('\0')) {
                if (QRegularExpression(QStringLiteral("^:\\d+$")).match(QString::fromLatin1(argument)).hasMatch() &&
                    QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X") + QString::fromLatin1(argument.mid(1))))
                    return QString::fromLatin1(argument);
            }
        }
        return {};
    }

    // The session bus the compositor runs on (mutter and kwin have one of their own), as the
    // environment of a process in the compositor's session has it; empty without one.
    QString sessionBus() const {
        for (const QString& proc : sessionProcesses()) {
            for (const QByteArray& entry : readFile(proc + QStringLiteral("/environ")).split('\0')) {
                if (entry.startsWith("DBUS_SESSION_BUS_ADDRESS="))
                    return QString::fromUtf8(entry.mid(int(qstrlen("DBUS_SESSION_BUS_ADDRESS="))));
            }
        }
        return {};
    }

    QString log() const { return QString::fromUtf8(readFile(log_)); }
    QString error() const { return error_; }
    QString runtimeDir() const { return runtime_; }

private:
    // The /proc folders of the processes in the compositor's session (it leads one of its own).
    QStringList sessionProcesses() const {
        QStringList out;
        const qint64 session = process_.processId();
        if (session <= 0)
            return out;
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (::getsid(pid_t(pid.toLongLong())) == pid_t(session))
                out << QStringLiteral("/proc/") + pid;
        }
        return out;
    }

    bool fail(const QString& why) {
        error_ = why;
        stop();
        return false;
    }

    CompositorKind kind_;
    QProcess process_;
    QString runtime_;
    QString log_;
    QString error_;
};

} // namespace qx::test
