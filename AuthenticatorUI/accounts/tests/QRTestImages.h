#pragma once

// QR codes for the tests, drawn with the reader library's own writer.

#include <QImage>
#include <QPainter>
#include <QString>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

namespace kestrow::accounts::qrfixtures {

// A QR code of `text` drawn black on white with a quiet zone, `scale` pixels per module.
inline QImage qrImage(const QString& text, int scale = 4, ZXing::BarcodeFormat format = ZXing::BarcodeFormat::QRCode)
{
    ZXing::MultiFormatWriter writer(format);
    writer.setMargin(0);
    if (format == ZXing::BarcodeFormat::QRCode)
        writer.setEccLevel(0);
    const ZXing::BitMatrix matrix = writer.encode(text.toStdWString(), 0, 0);
    const int quiet = 4;
    QImage image((matrix.width() + 2 * quiet) * scale, (matrix.height() + 2 * quiet) * scale, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < matrix.height(); ++y)
        for (int x = 0; x < matrix.width(); ++x)
            if (matrix.get(x, y))
                painter.fillRect((x + quiet) * scale, (y + quiet) * scale, scale, scale, Qt::black);
    return image;
}

// The code placed on a full-HD "screenshot" among other shapes.
inline QImage onScreen(const QImage& code)
{
    QImage screen(1920, 1080, QImage::Format_ARGB32);
    screen.fill(QColor(0x2b, 0x30, 0x3b));
    QPainter painter(&screen);
    painter.fillRect(100, 80, 600, 400, QColor(0xee, 0xee, 0xee));
    painter.drawImage(1240, 520, code);
    return screen;
}

} // namespace kestrow::accounts::qrfixtures
