/*
 * Turns a text into a square grid of QR modules and draws it as an image that scales with the
 * item. The static modules function does the encoding for both setText and render. A size of 0 is
 * the shared sign for "no code", read by valid, render and paint alike.
 */
#include "app/remote/RemoteApprovalQRCode.h"

#include <QImage>
#include <QPainter>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

namespace kestrow {

namespace {
// The writer's 0 to 8 scale: 4 is level M.
constexpr int kEccLevelM = 4;
} // namespace

RemoteApprovalQRCode::RemoteApprovalQRCode(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(false);
}

void RemoteApprovalQRCode::setText(const QString& text)
{
    if (text == m_text)
        return;
    // Read before modules overwrites m_size, or the change of validity could not be seen. Both
    // signals go out after the new size is in place, so a handler of textChanged already reads the
    // matching valid.
    const bool wasValid = valid();
    m_text = text;
    m_modules = modules(text, m_size);
    emit textChanged();
    if (valid() != wasValid)
        emit validChanged();
    update();
}

std::vector<bool> RemoteApprovalQRCode::modules(const QString& text, int& size)
{
    // Set to 0 first and to the real width only at the end, so empty text, an odd matrix or an
    // exception from the writer all leave 0.
    size = 0;
    if (text.isEmpty())
        return {};
    try {
        ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
        writer.setEncoding(ZXing::CharacterSet::UTF8).setEccLevel(kEccLevelM).setMargin(0);
        // Width and height 0: one pixel per module, the matrix the code itself needs.
        const ZXing::BitMatrix matrix = writer.encode(text.toStdString(), 0, 0);
        if (matrix.width() <= 0 || matrix.width() != matrix.height())
            return {};
        std::vector<bool> result(std::size_t(matrix.width()) * std::size_t(matrix.height()));
        for (int y = 0; y < matrix.height(); ++y)
            for (int x = 0; x < matrix.width(); ++x)
                result[std::size_t(y) * matrix.width() + x] = matrix.get(x, y);
        size = matrix.width();
        return result;
    } catch (...) {
        return {};
    }
}

QImage RemoteApprovalQRCode::render(const QString& text)
{
    int size = 0;
    const std::vector<bool> dark = modules(text, size);
    if (size == 0)
        return {};
    // A code of 21 modules a side gives an image of 168 by 168 pixels, and the module at x 5, y 2
    // is entry 2 * 21 + 5 = 47 of the list.
    QImage image(size * kModuleScale, size * kModuleScale, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            if (dark[std::size_t(y) * size + x])
                painter.fillRect(x * kModuleScale, y * kModuleScale, kModuleScale, kModuleScale, Qt::black);
    return image;
}

void RemoteApprovalQRCode::paint(QPainter* painter)
{
    if (m_size == 0)
        return;
    const QImage image = render(m_text);
    const qreal side = std::min(width(), height());
    // The largest centred square: an item of 300 by 200 gets side 200 at x 50, y 0.
    const QRectF target((width() - side) / 2, (height() - side) / 2, side, side);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter->drawImage(target, image);
}

} // namespace kestrow
