#pragma once

#include <QString>
#include <QStringList>

// Per-user agents of earlier installs that started the helper at login. On macOS they are
// launchd property lists in ~/Library/LaunchAgents, unloaded with launchctl; on Linux they are
// systemd user units in ~/.config/systemd/user, disabled and stopped with systemctl.
namespace qx::platform::LaunchAgents {

// The file that defines the agent with this label, inside the given home folder.
QString agentFile(const QString& home, const QString& label);

// The command that unloads (stops and disables) the agent defined by `file`.
struct Command {
    QString executable;
    QStringList arguments;
};
Command unloadCommand(const QString& label, const QString& file);

} // namespace qx::platform::LaunchAgents
