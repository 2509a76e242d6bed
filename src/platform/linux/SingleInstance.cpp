#include "platform/SingleInstance.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

namespace qx::platform {

QString SingleInstance::lockPath(const QString& bundleId) {
    // The session's runtime folder is per user and cleared at logout; without one (a bare
    // container, a cron job) the user's cache folder is per user too.
    QString dir;
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    QDir().mkpath(dir);
    const QString name = bundleId.isEmpty() ? QStringLiteral("quorvix") : bundleId;
    return dir + QLatin1Char('/') + name + QStringLiteral(".lock");
}

SingleInstance::SingleInstance(const QString& bundleId)
    : lock_(std::make_unique<QLockFile>(lockPath(bundleId))) {
    // Stale only when its owner is gone: a copy that runs for weeks keeps its lock.
    lock_->setStaleLockTime(0);
    held_ = lock_->tryLock(0);
}

SingleInstance::~SingleInstance() = default;

} // namespace qx::platform
