#include "platform/SystemLog.h"

#include <mutex>
#include <syslog.h>

namespace qx::platform {

void writeSystemLog(const QString& text) {
    // openlog keeps the identifier's pointer: a literal lives long enough. The connection opens
    // lazily on the first line and reopens after the log daemon restarts.
    static std::once_flag opened;
    std::call_once(opened, [] { ::openlog("Quorvix", LOG_PID, LOG_USER); });
    ::syslog(LOG_NOTICE, "%s", text.toUtf8().constData());
}

} // namespace qx::platform
