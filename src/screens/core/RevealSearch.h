#pragma once

#include <QString>

#include <optional>

// Where a "reveal" from the dashboard leads, worked out on the file system without showing
// anything: a file (or folder) to select, or a folder to open when nothing matched. Libraries are
// the ProPresenter library folders in home + "/Documents/ProPresenter/Libraries".
namespace qx::RevealSearch {

struct Target {
    QString path;
    bool select = false; // true: select `path`; false: open the folder `path`
};

// In order: an existing `path` ("~" at its start stands for home); else `name` + ".pro" in the
// library `lib`, then in any library (compared without letter case, libraries in the order the
// file system lists them); else the library `lib` itself when it is a folder; else the Libraries
// folder, or home + "/Documents" when that is missing. Texts are used as given, neither trimmed
// nor normalised.
Target find(const std::optional<QString>& lib, const std::optional<QString>& name, const std::optional<QString>& path,
            const QString& home);

// home + "/Documents/ProPresenter/Libraries".
QString librariesFolder(const QString& home);

} // namespace qx::RevealSearch
