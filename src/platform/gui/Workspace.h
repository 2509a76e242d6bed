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

// Opens a folder in the default file manager.
bool openFolder(const QString& path);

// Shows a file or folder selected in the desktop's file manager. Returns at once; when the file
// manager cannot be asked (none answers on the session bus), the folder that holds the item is
// opened instead.
void revealItem(const QString& path);

} // namespace qx::platform::Workspace
