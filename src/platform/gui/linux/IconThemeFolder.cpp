/*
 * Writes the given SVG icons into a small icon theme under the user's cache folder and returns the
 * folder that holds the theme.
 */
#include "platform/gui/linux/IconThemeFolder.h"

#include "platform/linux/DesktopEntryFile.h"

#include <QDir>
#include <QStandardPaths>

namespace qx::platform::IconThemeFolder {

namespace {

using DesktopEntryFile::writeIfChanged;

// Enough of an index for the folder to be read as a theme.
constexpr char kIndex[] = "[Icon Theme]\n"
                          "Name=Hicolor\n"
                          "Comment=Quorvix status icons\n"
                          "Directories=scalable/status\n"
                          "\n"
                          "[scalable/status]\n"
                          "Size=22\n"
                          "MinSize=8\n"
                          "MaxSize=512\n"
                          "Type=Scalable\n"
                          "Context=Status\n";

} // namespace

// Returns an empty string at the first folder or file that fails; what was written before that
// stays on disk.
QString install(const QList<QPair<QString, QByteArray>>& icons) {
    const QString root = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                         QStringLiteral("/Quorvix/icons");
    const QString status = root + QStringLiteral("/hicolor/scalable/status");
    if (!QDir().mkpath(status) || !writeIfChanged(root + QStringLiteral("/hicolor/index.theme"), kIndex))
        return {};
    for (const auto& [name, svg] : icons) {
        // Each icon is written twice: an icon "a" goes to hicolor/scalable/status/a.svg for
        // lookups through the theme index, and to a.svg directly in the returned folder for
        // lookups that ignore themes.
        if (!writeIfChanged(status + QLatin1Char('/') + name + QStringLiteral(".svg"), svg) ||
            !writeIfChanged(root + QLatin1Char('/') + name + QStringLiteral(".svg"), svg))
            return {};
    }
    return root;
}

} // namespace qx::platform::IconThemeFolder
