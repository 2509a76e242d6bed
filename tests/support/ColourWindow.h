#pragma once

// A plain window of one colour, for copying: what an output window's page would be, without the
// web engine.

#include "TestEnv.h"

#include <QColor>
#include <QPainter>
#include <QRasterWindow>
#include <QTimer>

#include <chrono>
#include <cstdlib>

namespace qx::test {

class ColourWindow : public QRasterWindow {
public:
    explicit ColourWindow(QColor colour, QSize size = {640, 360}) : colour_(colour) {
        setFlag(Qt::FramelessWindowHint);
        setGeometry(QRect(QPoint(0, 0), size));
        ticker_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker_, &QTimer::timeout, this, [this] {
            ++tick_;
            update(QRect(0, 0, 16, 16));
        });
    }

    // Keeps drawing at about 60 a second (a small square in the top-left corner changes shade), as
    // an animated page does; the rest of the window keeps its colour.
    void animate(bool on = true) {
        if (!on) {
            ticker_.stop();
            return;
        }
        ticker_.start(16);
    }

    void setColour(QColor c) {
        colour_ = c;
        update();
    }
    QColor colour() const { return colour_; }

    // Shown and drawn at least once.
    bool showAndWait() {
        show();
        return waitUntil([this] { return isExposed() && painted_ > 0; }, std::chrono::seconds(10));
    }
    int painted() const { return painted_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(QPoint(0, 0), size()), colour_);
        if (ticker_.isActive())
            p.fillRect(QRect(0, 0, 16, 16), QColor::fromHsv(tick_ % 360, 255, 255));
        ++painted_;
    }

private:
    QColor colour_;
    int painted_ = 0;
    int tick_ = 0;
    QTimer ticker_;
};

// The colour of a BGRA pixel.
inline QColor bgraAt(const std::uint8_t* pixels, std::size_t bytesPerRow, int x, int y) {
    const std::uint8_t* p = pixels + std::size_t(y) * bytesPerRow + std::size_t(x) * 4;
    return QColor(p[2], p[1], p[0]);
}

// Equal within what scaling and JPEG rounding change.
inline bool closeTo(QColor a, QColor b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace qx::test
