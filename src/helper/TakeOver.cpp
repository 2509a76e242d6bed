#include "helper/TakeOver.h"

#include "helper/HelperConfig.h"
#include "helper/Paths.h"
#include "helper/Shell.h"
#include "helper/TextLines.h"
#include "platform/LaunchAgents.h"
#include "platform/Process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <limits>
#include <set>
#include <thread>

namespace qx::TakeOver {

QStringList oldAgents() {
    return {QString::fromUtf8(build::oldAgent1), QString::fromUtf8(build::oldAgent2)};
}

QStringList agentPlists() {
    QStringList found;
    for (const QString& label : oldAgents()) {
        const QString file = platform::LaunchAgents::agentFile(Paths::home(), label);
        if (QFileInfo::exists(file)) found << file;
    }
    return found;
}

QList<qint32> parsePidLines(const QString& output) {
    QList<qint32> pids;
    for (const QString& line : TextLines::split(output)) {
        qint64 value = 0;
        if (parseDecimalInt64(line, &value) && value >= std::numeric_limits<qint32>::min() &&
            value <= std::numeric_limits<qint32>::max())
            pids << qint32(value);
    }
    return pids;
}

std::optional<QString> cwd(qint32 pid) {
    const std::optional<QString> dir = platform::workingDirectoryOf(pid);
    if (!dir) return std::nullopt;
    return QDir::cleanPath(*dir);
}

QList<qint32> strayPids(qint32 ownGroup) {
    std::set<qint32> found;
    const QString pgrep = QStringLiteral("/usr/bin/pgrep");
    // The tool reads the path as an extended regular expression, so its dots match any
    // character: the match is a little wider than the literal path, as it always was.
    for (qint32 pid : parsePidLines(Shell::run(pgrep, {QStringLiteral("-f"), Paths::startScript()}).out))
        found.insert(pid);

    const QString helperDir = QDir::cleanPath(Paths::helperDir());
    // A process's working folder comes back with its links resolved, and the helper folder may be
    // reached through one (a home folder that is a link, say): either form is a match.
    const QString resolvedDir = QFileInfo(helperDir).canonicalFilePath();
    for (qint32 pid : parsePidLines(Shell::run(pgrep, {QStringLiteral("-x"), QStringLiteral("node")}).out)) {
        const std::optional<QString> dir = cwd(pid);
        if (dir && (*dir == helperDir || (!resolvedDir.isEmpty() && *dir == resolvedDir))) found.insert(pid);
    }

    found.erase(platform::currentPid());
    QList<qint32> result;
    for (qint32 pid : found) {
        if (ownGroup != 0 && platform::processGroupOf(pid) == ownGroup)
            continue; // a process whose group cannot be read (-1) stays
        result << pid;
    }
    return result; // std::set keeps them ascending
}

bool oldSetupPresent(qint32 ownGroup) {
    return !agentPlists().isEmpty() || !strayPids(ownGroup).isEmpty();
}

namespace {

void disableAgent(const QString& label, const QString& file) {
    const auto command = platform::LaunchAgents::unloadCommand(label, file);
    Shell::run(command.executable, command.arguments);

    const QString disabled = Paths::helperDir() + QStringLiteral("/disabled-launchagent");
    if (!QDir().mkpath(disabled)) return;
    const QString target = disabled + u'/' + QFileInfo(file).fileName();
    if (QFileInfo(target).isDir() && !QFileInfo(target).isSymLink())
        QDir(target).removeRecursively();
    else
        QFile::remove(target);
    QFile::rename(file, target);
}

} // namespace

void run(qint32 ownGroup) {
    for (const QString& label : oldAgents()) {
        const QString file = platform::LaunchAgents::agentFile(Paths::home(), label);
        if (QFileInfo::exists(file)) disableAgent(label, file);
    }

    const QList<qint32> strays = strayPids(ownGroup);
    if (!strays.isEmpty()) {
        const qint32 appGroup = platform::currentGroup();
        for (qint32 pid : strays) {
            const qint32 group = platform::processGroupOf(pid);
            // Signal the whole group (a terminal's shell and its children) only when it cannot
            // be ours: never our own group, never the supervised helper's.
            if (group >= 2 && group != appGroup && group != ownGroup)
                platform::signalGroup(group, SIGTERM);
            else
                platform::signalProcess(pid, SIGTERM);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(graceMs));
    }

    for (qint32 pid : strayPids(ownGroup))
        platform::signalProcess(pid, SIGKILL);
}

} // namespace qx::TakeOver
