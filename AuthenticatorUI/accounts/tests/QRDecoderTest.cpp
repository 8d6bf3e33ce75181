/*
 * Checks the way from a picture to an account: finding a QR code in an image, reading its text,
 * and parsing that text as an otpauth URI. The codes are drawn on the spot, so no image files are
 * needed. Failures to read the picture arrive as QRDecodeError and failures to understand the text
 * as OTPAuthError, and the tests hold both to their exact messages or codes.
 */
#include "AuthenticatorUI/accounts/QRDecoder.h"

#include "core/OTPAuthParser.h"

#include "QRTestImages.h"

#include <gtest/gtest.h>

namespace kestrow::accounts {
namespace {

using qrfixtures::onScreen;
using qrfixtures::qrImage;

// decode() hands back the text as encoded, with its %20 still in place, while decodeAccount()
// unescapes it and splits the path at the colon into issuer and label.
TEST(QRDecoder, AnOtpauthCodeOnAFullScreenGivesTheAccountWithItsParameters)
{
    const QString uri = QStringLiteral(
        "otpauth://totp/"
        "ACME%20Co:jane@example.com?secret=JBFHX9CSUMMI2IFV&issuer=ACME%20Co&algorithm=SHA256&digits=8&period=60");
    EXPECT_EQ(QRDecoder::decode(qrImage(uri)), uri);
    const Account account = QRDecoder::decodeAccount(onScreen(qrImage(uri)));
    EXPECT_EQ(account.issuer, QStringLiteral("ACME Co"));
    EXPECT_EQ(account.label, QStringLiteral("jane@example.com"));
    EXPECT_EQ(account.secret, QByteArray::fromHex("482e311b19f1873d4a09"));
    EXPECT_EQ(account.algorithm, OTPAlgorithm::sha256);
    EXPECT_EQ(account.digits, 8);
    EXPECT_EQ(account.period, 60.0);
    EXPECT_EQ(account.type, OTPType::totp);
}

TEST(QRDecoder, CodesNoAuthenticatorCanUseAreRefusedWithTheirMessages)
{
    // These codes read perfectly well as pictures, so the refusal has to come from the URI parser.
    // Any other kind of exception escapes the catch below and fails the test.
    const struct {
        const char* uri;
        const char* message;
    } rows[] = {
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&period=0",
         "The 'period' parameter must be a positive number of seconds."},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=19",
         "The 'digits' parameter must be a whole number from 1 to 10."},
        {"otpauth://totp/x?issuer=nosecret", "The 'secret' parameter is missing."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.uri);
        try {
            QRDecoder::decodeAccount(qrImage(QString::fromLatin1(row.uri)));
            ADD_FAILURE() << "accepted";
        } catch (const OTPAuthError& error) {
            EXPECT_EQ(error.message(), QLatin1String(row.message));
        }
    }
}

// A code's text is read up to 4,096 bytes and refused from 4,097; digits fit a QR code that long.
TEST(QRDecoder, TextIsReadUpTo4096BytesAndRefusedBeyond)
{
    QString longest;
    for (int i = 0; i < 4096; ++i)
        longest.append(QChar(u'0' + i % 10));
    EXPECT_EQ(QRDecoder::decode(qrImage(longest, 2)).size(), 4096);
    try {
        // Digits take one byte each, so one more makes 4,097 bytes, the first length to be
        // refused.
        QRDecoder::decode(qrImage(longest + QLatin1Char('7'), 2));
        ADD_FAILURE() << "a 4,097-byte text was accepted";
    } catch (const QRDecodeError& error) {
        EXPECT_EQ(error.code(), QRDecodeErrorCode::textTooLong);
    }
}

TEST(QRDecoder, ImagesWithoutAReadableQRCodeSayWhy)
{
    // Gives a marker text when nothing is thrown, so that a picture decoded by mistake shows up as
    // a mismatch in the comparison.
    const auto messageOf = [](const QImage& image) {
        try {
            QRDecoder::decode(image);
        } catch (const QRDecodeError& error) {
            return error.message();
        }
        return QStringLiteral("<decoded>");
    };
    EXPECT_EQ(messageOf(QImage()), QStringLiteral("The image could not be processed."));
    QImage blank(640, 480, QImage::Format_RGB32);
    blank.fill(Qt::white);
    EXPECT_EQ(messageOf(blank), QStringLiteral("No QR code found on screen."));
    EXPECT_EQ(messageOf(qrImage(QStringLiteral("otpauth://totp/x?secret=JBSW"), 4, ZXing::BarcodeFormat::DataMatrix)),
              QStringLiteral("No QR code found on screen."))
        << "only QR codes are looked for";
    // Alphanumeric text fits more than 4 KiB into one code; no account text is that long.
    const QString huge = QStringLiteral("OTPAUTH://TOTP/X:") + QString(4100, QLatin1Char('A'));
    // The prefix has 17 characters, so the text is 4,117 long: over the 4,096 limit, yet within
    // the 4,296 alphanumeric characters a QR code can hold. The capitals are needed, as lower case
    // would force byte mode, which ends at 2,953.
    EXPECT_EQ(messageOf(qrImage(huge, 4)), QStringLiteral("The QR code holds too much text to be an account."));
}

} // namespace
} // namespace kestrow::accounts
