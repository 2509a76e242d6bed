#include "platform/LaunchAgents.h"

namespace qx::platform::LaunchAgents {

QString agentFile(const QString& home, const QString& label) {
    return home + QStringLiteral("/.config/systemd/user/") + label + QStringLiteral(".service");
}

Command unloadCommand(const QString& label, const QString& file) {
    Q_UNUSED(file); // systemd addresses the unit by name; launchctl takes the file
    return {QStringLiteral("/usr/bin/systemctl"),
            {QStringLiteral("--user"), QStringLiteral("disable"), QStringLiteral("--now"),
             label + QStringLiteral(".service")}};
}

} // namespace qx::platform::LaunchAgents
