#include "screens/core/RevealSearch.h"

#include <QDir>
#include <QFileInfo>

namespace qx::RevealSearch {

namespace {

bool exists(const QString& path) { return QFileInfo::exists(path); }

// A folder's entries as the file system lists them (hidden ones included); none when it cannot be
// read or is no folder.
QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Unsorted);
}

bool present(const std::optional<QString>& s) { return s && !s->isEmpty(); }

} // namespace

QString librariesFolder(const QString& home) { return home + QStringLiteral("/Documents/ProPresenter/Libraries"); }

Target find(const std::optional<QString>& lib, const std::optional<QString>& name, const std::optional<QString>& path,
            const QString& home) {
    const QString libraries = librariesFolder(home);
    if (present(path)) {
        const QString full = path->startsWith(QLatin1Char('~')) ? home + path->mid(1) : *path;
        if (exists(full))
            return {full, true};
    }
    if (present(name)) {
        if (present(lib)) {
            const QString file = libraries + QLatin1Char('/') + *lib + QLatin1Char('/') + *name + QStringLiteral(".pro");
            if (exists(file))
                return {file, true};
        }
        const QString wanted = (*name + QStringLiteral(".pro")).toLower();
        for (const QString& library : entriesOf(libraries)) {
            const QString folder = libraries + QLatin1Char('/') + library;
            for (const QString& entry : entriesOf(folder)) {
                if (entry.toLower() == wanted)
                    return {folder + QLatin1Char('/') + entry, true};
            }
        }
    }
    if (lib) {
        // Only a folder: what is opened here goes to the desktop's opener, which starts the program
        // of a file's type, and the page chooses the name.
        const QString folder = libraries + QLatin1Char('/') + *lib;
        if (QFileInfo(folder).isDir())
            return {folder, false};
    }
    if (exists(libraries))
        return {libraries, false};
    return {home + QStringLiteral("/Documents"), false};
}

} // namespace qx::RevealSearch
