#pragma once
// A JPEG written by Qt with detail in every block, so that a cut of it ends inside its pixels,
// not its tables.

#include <QBuffer>
#include <QByteArray>
#include <QImage>

namespace jpeg_bytes {

inline QByteArray textured(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x & 0xFF, (y * 2) & 0xFF, (x * y) & 0xFF));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

} // namespace jpeg_bytes
