#pragma once

#include <QString>
#include <QStringList>

// The script that swaps a verified new version in after the application has quit. It runs as
// `sh -c <text> sh PID TARGET OLD SRC BUNDLE WORK`: every path and the pid reach it as positional
// parameters, never as part of its text, so no character of a path can change what it runs.
//   1. wait while PID lives, polling every 0.3 s;
//   2. remove a stale OLD;
//   3. move TARGET to OLD; only if that worked, copy SRC to TARGET (cp -a), and then remove OLD
//      on success, or on failure make the partial copy writable, remove it (or, when it cannot
//      be removed, move it to TARGET.failed.<script pid>) and move OLD back into the empty place;
//   4. touch BUNDLE;
//   5. open BUNDLE (detached, in a session of its own);
//   6. remove WORK.
namespace qx::SwapScript {

enum class Mode {
    WholeBundle,  // the folder holding the bundle is writable: the bundle itself is replaced
    ContentsOnly, // only the bundle is writable: its Contents folder is replaced
};

struct Paths {
    QString target; // replaced
    QString src;    // copied in
    QString old;    // the previous version, kept until the copy succeeded
};

Mode modeFor(bool parentWritable);
Paths pathsFor(Mode mode, const QString& bundle, const QString& newApp);

// The script's text: one command per line, joined by line feeds, none after the last.
QString text();

// The arguments of /bin/sh that run it.
QStringList arguments(qint64 pid, const Paths& paths, const QString& bundle, const QString& work);

// Starts the script in a session of its own with its standard streams on /dev/null and a fixed
// PATH; it is not waited for (a thread of ours reaps it). Returns its pid, or -1 when it could
// not be started.
qint64 start(qint64 pid, const Paths& paths, const QString& bundle, const QString& work);

} // namespace qx::SwapScript
