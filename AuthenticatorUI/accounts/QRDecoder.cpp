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

QRDecodeError::QRDecodeError(QRDecodeErrorCode code, const QString& detail)
    : CodedError(code, describe(code, detail))
{
}

QString QRDecoder::decode(const QImage& image)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        throw QRDecodeError(QRDecodeErrorCode::invalidImage);
    // The reader works on luminance; an image already in it is read in place.
    const QImage gray = image.format() == QImage::Format_Grayscale8 ? image : image.convertToFormat(QImage::Format_Grayscale8);
    if (gray.isNull())
        throw QRDecodeError(QRDecodeErrorCode::invalidImage);
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                                int(gray.bytesPerLine()));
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
