#include "platform/gui/StatusIcon.h"

#include <QPainter>

#include <algorithm>

namespace qx::platform::StatusIcon {

namespace {

constexpr qreal kDimmedOpacity = 0.35;

// The shape at `size`, in one colour.
QImage shapeIn(const QIcon& templateImage, int size, const QColor& ink) {
    QImage shape = templateImage.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (shape.isNull())
        return {};
    QPainter p(&shape);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(shape.rect(), ink);
    return shape;
}

} // namespace

QList<int> pictureSizes() { return {16, 22, 24, 32, 48}; }

QImage picture(const QIcon& templateImage, int size, bool dimmed) {
    const QImage fill = shapeIn(templateImage, size, QColor(0xf2, 0xf2, 0xf2));
    if (fill.isNull())
        return {};
    const QImage rim = shapeIn(templateImage, size, QColor(0x1e, 0x1e, 0x1e));
    QImage out(fill.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    // The rim: the shape grown by about a sixteenth of the size in every direction.
    const int r = std::max(1, size / 16);
    for (int dy = -r; dy <= r; ++dy) {
        for (int dx = -r; dx <= r; ++dx) {
            if (dx * dx + dy * dy <= r * r + r)
                p.drawImage(dx, dy, rim);
        }
    }
    p.drawImage(0, 0, fill);
    p.end();
    if (dimmed) {
        // Faded as a whole, once it is complete: faded while drawn, the overlapping copies of
        // the rim would add up to an almost solid dark shape, bolder than the normal picture on
        // a light panel.
        QImage faint(out.size(), QImage::Format_ARGB32_Premultiplied);
        faint.fill(Qt::transparent);
        QPainter f(&faint);
        f.setOpacity(kDimmedOpacity);
        f.drawImage(0, 0, out);
        f.end();
        out = faint;
    }
    return out.convertToFormat(QImage::Format_ARGB32);
}

QList<QImage> pictures(const QIcon& templateImage, bool dimmed) {
    QList<QImage> out;
    for (int size : pictureSizes()) {
        QImage image = picture(templateImage, size, dimmed);
        if (!image.isNull())
            out << image;
    }
    return out;
}

QIcon tinted(const QIcon& templateImage, const QColor& ink, bool dimmed) {
    QColor c = ink;
    if (dimmed)
        c.setAlphaF(float(kDimmedOpacity));
    QIcon out;
    for (int size : pictureSizes()) {
        const QImage image = shapeIn(templateImage, size, c);
        if (!image.isNull())
            out.addPixmap(QPixmap::fromImage(image));
    }
    return out;
}

} // namespace qx::platform::StatusIcon
