#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QList>

namespace qx::platform::StatusIcon {

// The sizes in which the status item's pictures are offered to trays.
QList<int> pictureSizes();

// The template image's shape (only its alpha counts) as a picture that reads on any panel, light
// or dark, since a tray that takes pictures does not recolour them: filled in a light grey inside
// a dark rim. Dimmed, the whole picture is faint, as a menu bar draws a disabled item.
QImage picture(const QIcon& templateImage, int size, bool dimmed);
QList<QImage> pictures(const QIcon& templateImage, bool dimmed);

// The shape in one colour (faint when dimmed), for a surface whose colour we know.
QIcon tinted(const QIcon& templateImage, const QColor& ink, bool dimmed);

} // namespace qx::platform::StatusIcon
