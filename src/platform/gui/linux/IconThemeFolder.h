#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace qx::platform::IconThemeFolder {

// Writes scalable icons (name and SVG text) into a folder of this application's own that trays
// can search like an icon-theme folder (a status item's IconThemePath): each icon lies in
// hicolor/scalable/status/ and, for trays that look only at the top, at the top as well. Files
// already holding the same text are left alone. Returns the folder, or empty when it cannot be
// written.
QString install(const QList<QPair<QString, QByteArray>>& icons);

} // namespace qx::platform::IconThemeFolder
