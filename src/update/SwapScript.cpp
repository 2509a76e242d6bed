#include "update/SwapScript.h"

#include "platform/AppBundle.h"
#include "platform/Process.h"

#include <QProcessEnvironment>


namespace qx::SwapScript {

Mode modeFor(bool parentWritable) { return parentWritable ? Mode::WholeBundle : Mode::ContentsOnly; }

Paths pathsFor(Mode mode, const QString& bundle, const QString& newApp) {
    if (mode == Mode::WholeBundle)
        return {bundle, newApp, bundle + QStringLiteral(".old")};
    return {bundle + QStringLiteral("/Contents"), newApp + QStringLiteral("/Contents"),
            bundle + QStringLiteral("/Contents.old")};
}

QString text() {
    // $1 PID, $2 TARGET, $3 OLD, $4 SRC, $5 BUNDLE, $6 WORK.
    const QStringList lines = {
        QStringLiteral("while kill -0 \"$1\" 2>/dev/null; do sleep 0.3; done"),
        // A stale OLD that cannot be removed would take TARGET inside it (mv into a folder), and a
        // failed copy would then put that stale folder in the application's place: another name,
        // unique to this run, is used instead.
        QStringLiteral("rm -rf \"$3\"; if [ -e \"$3\" ] || [ -L \"$3\" ]; then "
                       "set -- \"$1\" \"$2\" \"$3.$$\" \"$4\" \"$5\" \"$6\"; rm -rf \"$3\"; fi"),
        // TARGET is removed only once it has been moved aside: when the move fails, the running
        // version was never touched and stays where it is. A failed copy has its folders' final
        // modes already (cp -a sets them even when it fails), so it is made writable before it is
        // removed; what still stands is moved out of the way under a name of this run, and the
        // old version goes back only to an empty place, never into a copy that survived.
        QStringLiteral("if [ ! -e \"$3\" ] && [ ! -L \"$3\" ] && mv \"$2\" \"$3\"; then "
                       "if cp -a \"$4\" \"$2\"; then rm -rf \"$3\"; else "
                       "chmod -R u+w \"$2\" 2>/dev/null; rm -rf \"$2\"; "
                       "if [ -e \"$2\" ] || [ -L \"$2\" ]; then mv \"$2\" \"$2.failed.$$\"; fi; "
                       "if [ ! -e \"$2\" ] && [ ! -L \"$2\" ]; then mv \"$3\" \"$2\"; fi; fi; fi"),
        QStringLiteral("touch \"$5\""),
        platform::AppBundle::shellCommandToOpen(QStringLiteral("\"$5\"")),
        QStringLiteral("rm -rf \"$6\""),
    };
    return lines.join(QLatin1Char('\n'));
}

QStringList arguments(qint64 pid, const Paths& paths, const QString& bundle, const QString& work) {
    return {QStringLiteral("-c"), text(), QStringLiteral("sh"), QString::number(pid), paths.target, paths.old,
            paths.src, bundle, work};
}

qint64 start(qint64 pid, const Paths& paths, const QString& bundle, const QString& work) {
    // The application's environment (the reopened version needs its display and home), with a
    // PATH that finds the system's tools whatever the application was started with.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin"));
    platform::SpawnOptions options;
    options.in = platform::ChildFd::devNullRead();
    options.out = platform::ChildFd::devNullWrite();
    options.err = platform::ChildFd::devNullWrite();
    options.newSession = true;
    options.environment = env.toStringList();
    const QString sh = QStringLiteral("/bin/sh");
    const qint32 child = platform::spawn(sh, QStringList{QStringLiteral("sh")} + arguments(pid, paths, bundle, work), options);
    if (child < 0)
        return -1;
    platform::reapAside(child);
    return child;
}

} // namespace qx::SwapScript
