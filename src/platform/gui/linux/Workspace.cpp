#include "platform/gui/Workspace.h"

#include <QDesktopServices>
#include <QUrl>

namespace qx::platform::Workspace {

bool openUrl(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    // Deep links of other systems' settings (x-apple.systempreferences:...) have no handler here;
    // the desktop's opener then reports that and nothing happens.
    return QDesktopServices::openUrl(url);
}

bool openFile(const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

} // namespace qx::platform::Workspace
