#pragma once

#include <QByteArray>

#include <cstdint>

namespace qx::mv {

// The moving test picture of "Pretend Multiview": a dark gray field, ten coloured tiles (two
// large ones over the top half, eight small ones below) and a white bar that crosses the
// picture once every 100 ticks. Drawn into 32-bit pixels whose bytes are blue, green, red and an
// ignored byte.
void drawTestPicture(std::uint8_t* bgrx, int w, int h, int stride, std::int64_t tick);

// Left edge of the bar, in pixels, for a tick.
int testPictureBarLeft(int w, std::int64_t tick);

// JPEG of 32-bit blue-green-red-x pixels; quality 0..1. Empty when the encoder fails.
QByteArray encodeJpegBgrx(const std::uint8_t* bgrx, int w, int h, int stride, double quality);

// Draws and encodes one test picture at the fixed test quality of 0.6.
QByteArray makeTestPictureJpeg(int w, int h, std::int64_t tick);

} // namespace qx::mv
