#pragma once

#include <QString>

namespace qx::platform {

// The system's log, where an administrator looks for what the application did while nobody
// watched its output (a copy started by the updater has its output on /dev/null). On Linux:
// syslog(3) with the identifier "Quorvix", which journald (or any syslog daemon on /dev/log)
// records; on the Mac: the unified log.
void writeSystemLog(const QString& text);

} // namespace qx::platform
