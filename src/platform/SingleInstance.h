#pragma once

#include <QString>

#include <memory>

class QLockFile;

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

    // Where the lock lives for a bundle identifier.
    static QString lockPath(const QString& bundleId);

private:
    std::unique_ptr<QLockFile> lock_;
    bool held_ = false;
};

} // namespace qx::platform
