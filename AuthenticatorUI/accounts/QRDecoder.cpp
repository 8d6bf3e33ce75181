/*
 * Turns a picture into the text, or the account, of the QR code in it. The decoder lays a ZXing
 * view over the image's own pixels where their layout allows, or over a greyscale conversion, and
 * returns the first valid QR result; the account variant passes that text to the otpauth parser.
 * Failures found here leave as a coded error whose message is built from its code, and nothing is
 * kept between calls.
 */
#include "AuthenticatorUI/accounts/QRDecoder.h"

#include "core/OTPAuthParser.h"

// Results give their text as UTF-8 rather than the deprecated wide string.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

namespace kestrow::accounts {
namespace {

QString describe(QRDecodeErrorCode code, const QString& detail)
{
    switch (code) {
    case QRDecodeErrorCode::processingFailed:
        return QStringLiteral("Processing failed: ") + detail;
    case QRDecodeErrorCode::invalidImage:
        return QStringLiteral("The image could not be processed.");
    case QRDecodeErrorCode::noQRCodeFound:
        return QStringLiteral("No QR code found on screen.");
    case QRDecodeErrorCode::textTooLong:
        return QStringLiteral("The QR code holds too much text to be an account.");
    }
    return {};
}

} // namespace

QRDecodeError::QRDecodeError(QRDecodeErrorCode code, const QString& detail) : CodedError(code, describe(code, detail))
{}

QString QRDecoder::decode(const QImage& image)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        throw QRDecodeError(QRDecodeErrorCode::invalidImage);
    // The reader takes the common pixel layouts in place; anything else becomes luminance first.
    QImage converted;
    // Points at the caller's image or at `converted`. The view below owns no pixels, so whichever
    // one is used has to outlive the read.
    const QImage* pixels = &image;
    ZXing::ImageFormat format = ZXing::ImageFormat::None;
    switch (image.format()) {
    case QImage::Format_Grayscale8:
        format = ZXing::ImageFormat::Lum;
        break;
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        // Qt keeps these pixels as 0xAARRGGBB in native byte order, so a little-endian machine has
        // blue first in memory. The X makes ZXing ignore the alpha byte.
        format = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? ZXing::ImageFormat::BGRX : ZXing::ImageFormat::XRGB;
        break;
    case QImage::Format_RGB888:
        format = ZXing::ImageFormat::RGB;
        break;
    default:
        converted = image.convertToFormat(QImage::Format_Grayscale8);
        if (converted.isNull())
            throw QRDecodeError(QRDecodeErrorCode::invalidImage);
        pixels = &converted;
        format = ZXing::ImageFormat::Lum;
        break;
    }
    // The stride is passed because QImage pads its rows: five RGB888 pixels take 15 bytes, but the
    // next row normally starts at byte 16.
    const ZXing::ImageView view(pixels->constBits(), pixels->width(), pixels->height(), format,
                                int(pixels->bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    ZXing::Results results;
    try {
        results = ZXing::ReadBarcodes(view, hints);
    } catch (const std::exception& error) {
        throw QRDecodeError(QRDecodeErrorCode::processingFailed, QString::fromUtf8(error.what()));
    }
    for (const ZXing::Result& result : results) {
        if (!result.isValid() || result.format() != ZXing::BarcodeFormat::QRCode)
            continue;
        const std::string text = result.text();
        if (text.empty())
            break; // a code with no text: nothing to add, whatever follows
        // Counts UTF-8 bytes, not characters: 4096 bytes pass and 4097 throw.
        if (qsizetype(text.size()) > kMaxTextBytes)
            throw QRDecodeError(QRDecodeErrorCode::textTooLong);
        return QString::fromStdString(text);
    }
    throw QRDecodeError(QRDecodeErrorCode::noQRCodeFound);
}

Account QRDecoder::decodeAccount(const QImage& image)
{
    return OTPAuthParser::parse(decode(image));
}

} // namespace kestrow::accounts
