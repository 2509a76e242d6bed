/*
 * Takes the home folder from a non-empty HOME, otherwise from the password database's entry for
 * the real user id.
 */
#include "platform/HomeFolder.h"

#include <QFile>

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace qx::platform {

QString userHomeFolder() {
    const QByteArray env = qgetenv("HOME");
    if (!env.isEmpty()) return QFile::decodeName(env);

    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0) size = 16384;
    std::vector<char> buf(size_t(size), '\0');
    passwd entry{};
    passwd* found = nullptr;
    // Reentrant: Paths may ask from any thread.
    while (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == ERANGE &&
           buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    // Null after a failed lookup or when the user has no entry; callers then get an empty string.
    if (!found || !found->pw_dir) return QString();
    return QFile::decodeName(found->pw_dir);
}

} // namespace qx::platform
