#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace qx::platform::LauncherEntry {

// A scalable icon for the user's icon theme: its name, its theme context ("apps", "status") and
// its SVG text.
struct Icon {
    QString name;
    QString context;
    QByteArray svg;
};

// The application's entry in the desktop's application launcher, for a copy the user installed
// (on Linux a desktop entry in ~/.local/share/applications, named after the bundle identifier, so
// it stands in for the package's entry of the same name, with its icons in
// ~/.local/share/icons/hicolor). Makes the entry start `program` and puts the icons in place,
// keeping whatever else the user or the desktop changed in an existing entry. Files that are
// already right are left alone, so this runs at every launch and puts right only what a move or
// an update changed. On failure *error gets a short description.
bool install(const QString& program, const QList<Icon>& icons, QString* error = nullptr);

// Where an entry exists, makes it start `program` (a copy that now runs elsewhere); does nothing
// without one. False only when rewriting failed.
bool followProgram(const QString& program, QString* error = nullptr);

QString entryPath();
QString iconFolder();

} // namespace qx::platform::LauncherEntry
