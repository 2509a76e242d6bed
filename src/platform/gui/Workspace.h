#pragma once

#include <QString>

namespace qx::platform::Workspace {

// Opens a URL given as text with the default application for it (a web browser for web
// addresses, the system settings for their deep links). Does nothing and answers false when the
// text is not a valid absolute URL or nothing handles it.
bool openUrl(const QString& text);

// Opens a file with the default application for its type.
bool openFile(const QString& path);

// Opens the system's privacy settings at one pane, named by its anchor ("Privacy_ScreenCapture",
// "Privacy_LocalNetwork", "Privacy_FilesAndFolders"). False when the system has no such pane;
// then nothing at all is opened.
bool openPrivacySettings(const QString& anchor);

} // namespace qx::platform::Workspace
