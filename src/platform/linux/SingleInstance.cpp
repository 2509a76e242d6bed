#include "platform/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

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

namespace {

bool socketAddress(const QString& path, sockaddr_un* addr) {
    const QByteArray bytes = QFile::encodeName(path);
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    if (bytes.size() >= qsizetype(sizeof addr->sun_path))
        return false;
    std::memcpy(addr->sun_path, bytes.constData(), size_t(bytes.size()));
    return true;
}

} // namespace

SingleInstance::SingleInstance(const QString& bundleId)
    : lock_(std::make_unique<QLockFile>(lockPath(bundleId))) {
    // Stale only when its owner is gone: a copy that runs for weeks keeps its lock.
    lock_->setStaleLockTime(0);
    held_ = lock_->tryLock(0);
    QString path = lockPath(bundleId);
    path.chop(5); // ".lock"
    socketPath_ = path + QStringLiteral(".sock");
}

bool SingleInstance::waitForLock(int timeoutMs) {
    if (!held_)
        held_ = lock_->tryLock(timeoutMs);
    return held_;
}

SingleInstance::~SingleInstance() {
    notifier_.reset();
    if (listener_ >= 0) {
        ::close(listener_);
        QFile::remove(socketPath_);
    }
}

void SingleInstance::onReopen(std::function<void()> handler) {
    onReopen_ = std::move(handler);
    if (!held_ || listener_ >= 0)
        return;
    sockaddr_un addr;
    if (!socketAddress(socketPath_, &addr))
        return;
    // Holding the lock, any socket left at the path is a dead copy's.
    QFile::remove(socketPath_);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return;
    const mode_t old = ::umask(0077); // only this user may knock
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::umask(old);
    if (!bound || ::listen(fd, 4) != 0) {
        ::close(fd);
        return;
    }
    listener_ = fd;
    notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { accept(); });
}

void SingleInstance::accept() {
    int peer;
    while ((peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) {
        // The knock itself is the message; nothing is read from the peer.
        ::close(peer);
        if (onReopen_)
            onReopen_();
    }
}

void SingleInstance::askRunningToReopen() const {
    sockaddr_un addr;
    if (!socketAddress(socketPath_, &addr))
        return;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr); // no answer is awaited
    ::close(fd);
}

} // namespace qx::platform
