#pragma once

#include <cstdint>

namespace qx::platform {

// Every viewer of the multiview holds a descriptor, and desktop sessions start applications with
// a small soft limit (256 on macOS, 1024 on most Linux desktops) under a far larger hard one.
// Past this cap a higher limit buys nothing for this application, and macOS refuses more than
// its per-process maximum (10240) anyway.
constexpr std::uint64_t kOpenFileLimitCap = 10240;

// Raises this process's soft limit on open descriptors to its hard limit, but not above `cap`;
// a soft limit that is already higher stays as it is. Returns the soft limit in force afterwards
// (0 when it cannot be read). Children started later inherit the raised limit.
std::uint64_t raiseOpenFileLimit(std::uint64_t cap = kOpenFileLimitCap);

} // namespace qx::platform
