#pragma once

#include "core/Account.h"
#include "platform/Error.h"

#include <QImage>
#include <QString>

namespace kestrow::accounts {

enum class QRDecodeErrorCode { processingFailed, invalidImage, noQRCodeFound, textTooLong };

// Why an image gave no account text; message() is shown after "Error detecting QR code: ".
class QRDecodeError final : public CodedError<QRDecodeErrorCode> {
public:
    explicit QRDecodeError(QRDecodeErrorCode code, const QString& detail = QString());
};

// Finds the QR code in an image of any size and returns its text as written. Only QR codes are
// looked for; with several, the first the reader reports wins. Pure and reentrant: call it off
// the main thread for a large image. Frames and texts are never stored or logged.
namespace QRDecoder {

// An otpauth URI is a few hundred bytes; a longer text is refused before it reaches the parser.
inline constexpr qsizetype kMaxTextBytes = 4096;

// Throws QRDecodeError.
QString decode(const QImage& image);

// The account an image's QR code describes: decode, the length bound, then the otpauth parser.
// Throws QRDecodeError or OTPAuthError.
Account decodeAccount(const QImage& image);

} // namespace QRDecoder
} // namespace kestrow::accounts
