#pragma once

#include <QString>

namespace qx::platform::Workspace {

// Opens a URL given as text with the default application for it (a web browser for web
// addresses, the system settings for their deep links). Does nothing and answers false when the
// text is not a valid absolute URL or nothing handles it.
bool openUrl(const QString& text);

// Opens a file with the default application for its type.
bool openFile(const QString& path);

} // namespace qx::platform::Workspace
