#pragma once

#include <QString>

namespace qx::platform {

// The current user's home folder: $HOME when it is set and not empty, otherwise the home folder
// of the account this process runs as (so a process started without HOME still finds the
// user's files rather than the file system's root). Empty only when neither can be read.
QString userHomeFolder();

} // namespace qx::platform
