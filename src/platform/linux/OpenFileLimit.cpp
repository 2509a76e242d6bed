/*
 * Raises this process's soft limit on open descriptors towards cap, never lowering it, and returns
 * the soft limit then in force, or 0 if it can't be read.
 */
#include "platform/OpenFileLimit.h"

#include <sys/resource.h>

#include <algorithm>

namespace qx::platform {

std::uint64_t raiseOpenFileLimit(std::uint64_t cap) {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return 0;
    const std::uint64_t hard = lim.rlim_max == RLIM_INFINITY ? cap : std::uint64_t(lim.rlim_max);
    // Soft 1024, hard 4096 and cap 10000 give 4096.
    const std::uint64_t want = std::min(hard, cap);
    if (lim.rlim_cur != RLIM_INFINITY && std::uint64_t(lim.rlim_cur) < want) {
        rlimit raised = lim;
        raised.rlim_cur = rlim_t(want);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            lim = raised;
    }
    return lim.rlim_cur == RLIM_INFINITY ? UINT64_MAX : std::uint64_t(lim.rlim_cur);
}

} // namespace qx::platform
