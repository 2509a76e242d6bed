#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Finds and stops a helper that an earlier install runs (from a terminal, or from per-user
// launch agents), so that only the supervised helper runs. `ownGroup` is the process group of
// this application's own helper (0 for none): it is never listed, signalled or killed. All
// functions block the calling thread while the tools run (and run() for its 1.5 s grace).
namespace qx::TakeOver {

inline constexpr int graceMs = 1500;

QStringList oldAgents();   // the two agent labels of earlier installs (build settings)
QStringList agentPlists(); // the agent files of those labels that exist, in label order

// Process ids of earlier helper processes, ascending, without duplicates: command lines that
// name the start script, and "node" processes working in the helper directory.
QList<qint32> strayPids(qint32 ownGroup);

// An agent file exists (then no process search is made), or a stray process runs.
bool oldSetupPresent(qint32 ownGroup);

// Unloads and sets aside the agent files, then stops the stray processes: SIGTERM (to their
// whole group where that is safe), 1.5 s grace, SIGKILL to those still found.
void run(qint32 ownGroup);

// Lines of tool output that are decimal signed 32-bit process ids; other lines are skipped.
QList<qint32> parsePidLines(const QString& output);

// A process's working folder, normalised (no "." or ".." segments, no trailing slash).
std::optional<QString> cwd(qint32 pid);

} // namespace qx::TakeOver
