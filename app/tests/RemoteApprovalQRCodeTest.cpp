// The pairing QR code as a phone's camera reads it: decoded by a QR reader, it gives back the
// payload byte for byte, at error correction level M, eight pixels to a module.
#define ZX_USE_UTF8 1
#include "app/remote/RemoteApprovalQRCode.h"
#include "testing/NotifySignals.h"

#include <QImage>
#include <QPainter>

#include <ZXing/ReadBarcode.h>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

TEST(RemoteApprovalQRCodeTest, TheCodeReadsBackAsItsPayloadAtLevelMWithEightPixelModules)
{
    // A payload of the pairing's shape: a scheme, a version and base64url fields.
    const QString payload =
        QStringLiteral("kestrow-pair:v1?id=6f1c2b9e-4d3a-4b8e-9f00-2a1b3c4d5e6f"
                       "&key=q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq83v&label=Workstation%20%C3%A9");
    const QImage image = RemoteApprovalQRCode::render(payload);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), image.height());
    EXPECT_EQ(image.width() % 8, 0);
    // Version 1 is 21 modules a side; this payload needs more.
    EXPECT_GT(image.width() / 8, 21);

    // A reader needs the quiet zone around the symbol that the section draws as its white frame.
    QImage frame(image.width() + 64, image.height() + 64, QImage::Format_RGB32);
    frame.fill(Qt::white);
    {
        QPainter painter(&frame);
        painter.drawImage(32, 32, image);
    }
    const QImage framed = frame.convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(framed.constBits(), framed.width(), framed.height(), ZXing::ImageFormat::Lum,
                                int(framed.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    ASSERT_TRUE(result.isValid());
    EXPECT_EQ(result.text(), payload.toStdString());
    EXPECT_EQ(result.ecLevel(), "M");
}

TEST(RemoteApprovalQRCodeTest, NoPayloadDrawsNoCode)
{
    EXPECT_TRUE(RemoteApprovalQRCode::render(QString()).isNull());
}

// A new text tells the text, and whether a code can be drawn only when that moved.
TEST(RemoteApprovalQRCodeTest, EachTextTellsOnlyWhatItMoved)
{
    RemoteApprovalQRCode code;
    const struct {
        const char* text;
        QStringList told;
    } steps[] = {
        {"kestrow-pair:v1?id=1", {"text", "valid"}},
        {"kestrow-pair:v1?id=1", {}},
        {"kestrow-pair:v1?id=2", {"text"}},
        {"", {"text", "valid"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.text);
        EXPECT_EQ(testing::notifiedProperties(&code, [&] { code.setText(QString::fromLatin1(step.text)); }), step.told);
    }
}

} // namespace
} // namespace kestrow
