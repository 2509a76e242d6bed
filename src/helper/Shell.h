#pragma once

#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace qx::Shell {

struct Result {
    int status;  // exit status; the signal number when a signal ended it; -1 when it could not start
    QString out; // standard output as UTF-8; "" when it is not valid UTF-8
};

// Runs a tool to completion: standard output captured (read to its end before waiting, so a
// tool with much output never blocks), standard error discarded, standard input and environment
// ours. Blocks the calling thread; callable from any thread.
Result run(const QString& executable, const QStringList& args);

// The environment the helper and its installer run in: ours, with PATH led by the helper's own
// Node.js, the package-manager folders and the newest version-manager Node.js, QUORVIX_APP=1,
// and finally every `extra` entry (which wins over all of it).
QProcessEnvironment helperEnvironment(const QMap<QString, QString>& extra = {});

// Compares strings the way people read version numbers: runs of ASCII digits compare by their
// value, everything else character by character (case-sensitive). <0, 0 or >0.
int numericCompare(const QString& a, const QString& b);

} // namespace qx::Shell
