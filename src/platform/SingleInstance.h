#pragma once

#include <QString>

#include <functional>
#include <memory>

class QLockFile;
class QSocketNotifier;

namespace qx::platform {

// "Is another copy of this application already running for this user?" A copy holds a per-user
// lock named after the bundle identifier for as long as its SingleInstance object lives; a lock
// left behind by a copy that died is taken over.
class SingleInstance {
public:
    explicit SingleInstance(const QString& bundleId);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when this process holds the lock (it is the only running copy).
    bool isOnlyInstance() const { return held_; }

    // Waits up to `timeoutMs` for the copy that holds the lock to let it go (one that is quitting
    // and started this one), then holds it. True when this process holds the lock.
    bool waitForLock(int timeoutMs);

    // The only copy: calls `onReopen` (on this thread) each time another copy is started while
    // this one runs, which is how a user opens a running application again on Linux.
    void onReopen(std::function<void()> handler);

    // A second copy: tells the running one that the user opened the application again.
    void askRunningToReopen() const;

    // Where the lock lives for a bundle identifier.
    static QString lockPath(const QString& bundleId);

private:
    void accept();

    std::unique_ptr<QLockFile> lock_;
    bool held_ = false;
    QString socketPath_;
    int listener_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void()> onReopen_;
};

} // namespace qx::platform
