#include "platform/gui/Workspace.h"

#include <QDesktopServices>
#include <QUrl>

namespace qx::platform::Workspace {

bool openUrl(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    return QDesktopServices::openUrl(url);
}

bool openFile(const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

bool openPrivacySettings(const QString&) {
    // Linux desktops keep no per-application list of screen-recording, local-network or file
    // permissions, so there is no pane to show. Handing the Mac's deep link to the desktop's
    // opener would be worse than nothing: xdg-open gives schemes it does not know to a web browser.
    return false;
}

} // namespace qx::platform::Workspace
