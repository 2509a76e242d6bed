/*
 * Keeps the user's launcher entry pointing at the program and installs its icons under the same
 * data folder. install writes the icons first, then either hands an existing entry to
 * followProgram or creates a new one. followProgram changes only Exec, so other edits to the entry
 * survive.
 */
#include "platform/LauncherEntry.h"

#include "platform/linux/DesktopEntryFile.h"

#include <QStandardPaths>

#include <optional>

#include "qx/BuildConfig.h"

namespace qx::platform::LauncherEntry {

QString entryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/applications/") +
           QString::fromUtf8(qx::build::bundleId) + QStringLiteral(".desktop");
}

QString iconFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/icons/hicolor");
}

bool followProgram(const QString& program, QString* error) {
    std::optional<DesktopEntryFile::Entry> e = DesktopEntryFile::read(entryPath());
    // No entry, or one whose Exec already matches, counts as success: nothing is written, and a
    // missing entry is not created here.
    if (!e || !DesktopEntryFile::setKey(*e, QLatin1String("Exec"), DesktopEntryFile::execValue(program)))
        return true;
    return DesktopEntryFile::write(entryPath(), e->text().toUtf8(), error);
}

bool install(const QString& program, const QList<Icon>& icons, QString* error) {
    for (const Icon& icon : icons) {
        const QString path = iconFolder() + QStringLiteral("/scalable/") + icon.context + QLatin1Char('/') + icon.name +
                             QStringLiteral(".svg");
        // The first failure stops before the entry is touched; icons already written stay, and a
        // later call skips those whose bytes match.
        if (!DesktopEntryFile::writeIfChanged(path, icon.svg, error))
            return false;
    }
    if (DesktopEntryFile::read(entryPath()))
        return followProgram(program, error);
    // The icon is named after the bundle identifier, as the package's is.
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Quorvix\n"
                                        "Comment=Runs the Quorvix helper from the menu bar\n"
                                        "Exec=%1\n"
                                        "Icon=%2\n"
                                        "Terminal=false\n"
                                        "Categories=AudioVideo;Network;\n")
                             .arg(DesktopEntryFile::execValue(program), QString::fromUtf8(qx::build::bundleId));
    // The text was filled by one arg call with both values, so a %2 inside the program's path is
    // not taken for the icon's placeholder.
    return DesktopEntryFile::write(entryPath(), text.toUtf8(), error);
}

} // namespace qx::platform::LauncherEntry
