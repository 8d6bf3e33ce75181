// The pairing documents: their one byte form, the strict decoder, the two signature checks and
// the QR text.
#include "remote/transport/RemoteApprovalPairingMessages.h"

#include "platform/Crypto.h"
#include "remote/RemoteApprovalProtocol.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kestrow {
namespace {

namespace Messages = RemoteApprovalPairingMessages;

// Written by hand from the document rules (keys ascending, uppercase UUIDs, standard base64,
// only the quotation mark, backslash and control characters escaped, UTF-8 as is).
const QByteArray kBootstrapBytes = QByteArray(
    R"({"signature":"BQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQ==",)"
    R"("unsigned":{"challengeID":"11111111-1111-4111-8111-111111111111","expiresAtMilliseconds":1700000600000,)"
    R"("generationID":"44444444-4444-4444-8444-444444444444","macDeviceID":"55555555-5555-4555-8555-555555555555",)"
    R"("macEphemeralPublicKeyX963":"BAICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI=",)"
    R"("macLabel":"Dev's \"Mac\"/)"
    "\xc3\xa9"
    R"(\n",)"
    R"("macSigningPublicKeyX963":"BAEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=",)"
    R"("nonce":"AwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwM=","recordID":"0A1B2C3D-0000-4000-8000-00000000000F",)"
    R"("schemaVersion":1}})");

// The input behind kBootstrapBytes, so a change to a value here must be made in those bytes too.
// The UUIDs are given in lowercase where the bytes hold uppercase, and the label holds a quotation
// mark, a slash, a two-byte letter and a newline, one for each escaping rule. The schema version
// is not set here, so the 1 in the bytes also pins the default of the type.
PairingMacBootstrap fixedBootstrap()
{
    PairingMacBootstrap bootstrap;
    auto& part = bootstrap.unsignedPart;
    part.recordID = QUuid::fromString(QLatin1String("0a1b2c3d-0000-4000-8000-00000000000f"));
    part.generationID = QUuid::fromString(QLatin1String("44444444-4444-4444-8444-444444444444"));
    part.challengeID = QUuid::fromString(QLatin1String("11111111-1111-4111-8111-111111111111"));
    part.macDeviceID = QUuid::fromString(QLatin1String("55555555-5555-4555-8555-555555555555"));
    part.macLabel = QString::fromUtf8("Dev's \"Mac\"/\xc3\xa9\n");
    // An uncompressed P-256 point in X9.63 form is 65 bytes, the byte 0x04 and then two
    // coordinates of 32 bytes. The filler only has that shape, which is enough for encoding and
    // decoding; the signature test puts generated keys in its place.
    part.macSigningPublicKeyX963 = QByteArray(1, '\x04') + QByteArray(64, '\x01');
    part.macEphemeralPublicKeyX963 = QByteArray(1, '\x04') + QByteArray(64, '\x02');
    part.nonce = QByteArray(32, '\x03');
    part.expiresAtMilliseconds = 1'700'000'600'000;
    bootstrap.signature = QByteArray(64, '\x05');
    return bootstrap;
}

TEST(RemoteApprovalPairingMessagesTest, aBootstrapHasOneByteFormAndTheQRTextCarriesItExactly)
{
    // Both directions are compared with the handwritten bytes, not just with each other, because
    // an encoder and a decoder that shared a mistake would still agree in a round trip.
    EXPECT_EQ(Messages::encodeCanonicalJSON(fixedBootstrap()), kBootstrapBytes);
    EXPECT_EQ(Messages::decodeDocument<PairingMacBootstrap>(kBootstrapBytes), fixedBootstrap());

    // 706 bytes: base64 would end in "==", which the QR text drops.
    const QString qr = Messages::makePairingQRText(kBootstrapBytes);
    EXPECT_TRUE(qr.startsWith(QStringLiteral("kestrow-remote-jit-v1:eyJzaWduYXR1cmUiOiJCUVVGQlFVRkJRVUZCUVVG")));
    // The text ends with the single byte left over after 235 groups of three: "}" is 0x7d, which
    // gives "fQ" and would take two padding characters.
    EXPECT_TRUE(qr.endsWith(QStringLiteral("InNjaGVtYVZlcnNpb24iOjF9fQ")));
    EXPECT_FALSE(qr.contains(QLatin1Char('+')) || qr.contains(QLatin1Char('/')) || qr.contains(QLatin1Char('=')));
    EXPECT_EQ(Messages::bootstrapBytesFromQRText(qr), kBootstrapBytes);
    // Bytes whose base64 is all "/" and "+" come out as "_" and "-".
    EXPECT_EQ(Messages::makePairingQRText(QByteArray(6, '\xff')), QStringLiteral("kestrow-remote-jit-v1:________"));
    // Three bytes of 0xfb split into the six-bit values 62, 63, 47 and 59. Standard base64 writes
    // them as "+/v7", and the URL alphabet changes only the first two.
    EXPECT_EQ(Messages::makePairingQRText(QByteArray(3, '\xfb')), QStringLiteral("kestrow-remote-jit-v1:-_v7"));
    // Padding is refused on reading, not skipped, so one bootstrap can't be carried by several
    // different texts.
    EXPECT_EQ(Messages::bootstrapBytesFromQRText(QStringLiteral("kestrow-remote-jit-v1:____==")), std::nullopt);
    // The part after the colon uses only letters and digits of the alphabet, which leaves the
    // prefix as the thing that is refused.
    EXPECT_EQ(Messages::bootstrapBytesFromQRText(QStringLiteral("other-prefix:eyJ9")), std::nullopt);
}

// Pins the bytes of the smaller documents. The short digests and keys show that the encoder
// doesn't check lengths; the validity functions used further down are the place where field rules
// apply.
TEST(RemoteApprovalPairingMessagesTest, theOtherDocumentsHaveTheirFixedForms)
{
    // Three bytes of 0xff become "////". Inside a document base64 keeps the standard alphabet and
    // the slash stays unescaped, in contrast to the QR text.
    const PairingAuthenticatedMessage message{PairingMessageKind::macConfirmed, QByteArray(3, '\xff')};
    EXPECT_EQ(Messages::encodeCanonicalJSON(message),
              QByteArray(R"({"kind":"macConfirmed","transcriptDigest":"////"})"));
    const RemoteApprovalRevocationNotice notice{
        QUuid::fromString(QLatin1String("44444444-4444-4444-8444-444444444444")),
        QUuid::fromString(QLatin1String("55555555-5555-4555-8555-555555555555")),
        QUuid::fromString(QLatin1String("66666666-6666-4666-8666-66666666666a"))};
    // The notice is filled in the order generation, Mac, phone, but the phone's key is written
    // before the Mac's because keys are sorted by name and not by their place in the struct.
    EXPECT_EQ(Messages::encodeCanonicalJSON(notice),
              QByteArray(R"({"generationID":"44444444-4444-4444-8444-444444444444",)"
                         R"("iphoneDeviceID":"66666666-6666-4666-8666-66666666666A",)"
                         R"("macDeviceID":"55555555-5555-4555-8555-555555555555"})"));
    PairingPhoneResponseUnsigned response;
    response.bootstrapDigest = QByteArray(2, '\x00');
    response.iphoneDeviceID = notice.iphoneDeviceID;
    response.iphoneLabel = QStringLiteral("Phone\t1");
    response.iphoneSigningPublicKeyX963 = QByteArray(1, '\x01');
    // 0x1f splits into 000111 and 110000, the values 7 and 48, hence "Hw==".
    response.iphoneEphemeralPublicKeyX963 = QByteArray(1, '\x1f');
    EXPECT_EQ(Messages::encodeCanonicalJSON(response),
              QByteArray(R"({"bootstrapDigest":"AAA=","iphoneDeviceID":"66666666-6666-4666-8666-66666666666A",)"
                         R"("iphoneEphemeralPublicKeyX963":"Hw==","iphoneLabel":"Phone\t1",)"
                         R"("iphoneSigningPublicKeyX963":"AQ=="})"));
    PairingMacBootstrapUnsigned control = fixedBootstrap().unsignedPart;
    control.macLabel = QString::fromUtf8("a\x01z");
    EXPECT_TRUE(Messages::encodeCanonicalJSON(control).contains(R"("macLabel":"a\u0001z")"));
}

// A decoded document has to encode back to the very bytes that were read, since digests and
// signatures are taken over those bytes. Several rows below are JSON that an ordinary parser would
// read as the same document, and they must fail all the same.
TEST(RemoteApprovalPairingMessagesTest, theDecoderAcceptsNothingButTheCanonicalForm)
{
    // Works on a copy. If a pattern no longer occurs in the fixture, replace changes nothing, the
    // row decodes normally and its expectation fails, so an outdated row shows up instead of
    // passing unnoticed.
    auto replaced = [](const char* from, const char* to) { return QByteArray(kBootstrapBytes).replace(from, to); };
    const std::vector<std::pair<const char*, QByteArray>> hostile{
        {"a space after a colon", replaced(R"("schemaVersion":1)", R"("schemaVersion": 1)")},
        {"a trailing newline", kBootstrapBytes + "\n"},
        {"keys in another order", replaced(R"({"signature":"BQUF)", R"({"unsigned":{},"signature":"BQUF)")},
        {"a lowercase UUID", replaced("0A1B2C3D", "0a1b2c3d")},
        {"an escaped slash", replaced(R"(\"Mac\"/)", R"(\"Mac\"\/)")},
        {"an extra key", replaced(R"("schemaVersion":1})", R"("schemaVersion":1,"x":1})")},
        {"a missing key", replaced(R"(,"schemaVersion":1)", "")},
        {"a number as text", replaced(R"("schemaVersion":1)", R"("schemaVersion":"1")")},
        {"a fraction", replaced(R"("schemaVersion":1)", R"("schemaVersion":1.0)")},
        {"a schema version out of range", replaced(R"("schemaVersion":1)", R"("schemaVersion":65536)")},
        {"base64 without padding", replaced("BQ==", "BQ")},
        {"nothing", QByteArray()},
    };
    for (const auto& [name, bytes] : hostile)
        EXPECT_EQ(Messages::decodeDocument<PairingMacBootstrap>(bytes), std::nullopt) << name;

    // This text and the next differ only in the case of one letter, so the kind is matched by
    // exact case. The empty digest is accepted at this level.
    EXPECT_EQ(Messages::decodeDocument<PairingAuthenticatedMessage>(R"({"kind":"PhoneReady","transcriptDigest":""})"),
              std::nullopt);
    EXPECT_TRUE(
        Messages::decodeDocument<PairingAuthenticatedMessage>(R"({"kind":"phoneReady","transcriptDigest":""})"));

    // The size bound: a document of 65536 bytes is read, one of 65537 is not.
    PairingMacBootstrapUnsigned large = fixedBootstrap().unsignedPart;
    large.macLabel.clear();
    // The size with an empty label is the fixed cost. Each "a" adds exactly one byte, as it needs
    // neither an escape nor a second UTF-8 byte, so 65536 - base letters bring the document right
    // to the bound.
    const qsizetype base = Messages::encodeCanonicalJSON(large).size();
    large.macLabel = QString(65536 - base, QLatin1Char('a'));
    ASSERT_EQ(Messages::encodeCanonicalJSON(large).size(), 65536);
    EXPECT_EQ(Messages::decodeDocument<PairingMacBootstrapUnsigned>(Messages::encodeCanonicalJSON(large)), large);
    // The encoder still writes the 65537 bytes; the bound is applied on reading.
    large.macLabel += QLatin1Char('a');
    EXPECT_EQ(Messages::decodeDocument<PairingMacBootstrapUnsigned>(Messages::encodeCanonicalJSON(large)),
              std::nullopt);

    // The caller supplies the exception to be thrown, so each user of this function can report a
    // bad document as its own kind of error. "{}" is well-formed JSON and fails for its missing
    // keys.
    EXPECT_THROW(
        Messages::decodeCanonicalJSON<PairingMacBootstrap>(QByteArray("{}"), std::runtime_error("caller's case")),
        std::runtime_error);
}

// n - s for a raw P-256 signature: the high-S twin of a valid low-S signature.
QByteArray highS(const QByteArray& signature)
{
    // The order n of the P-256 group, 32 bytes with the most significant first, the same layout as
    // each half of the signature.
    const QByteArray order = QByteArray::fromHex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    QByteArray result = signature;
    int borrow = 0;
    // Subtraction by hand from the last byte to the first, with the borrow carried along. For a
    // last byte of 0x60 in s, 0x51 - 0x60 is -15, so 241 is stored and 1 is borrowed from the next
    // byte. The first half, r, stays as copied.
    for (int index = 31; index >= 0; --index) {
        int digit = int(quint8(order[index])) - int(quint8(signature[32 + index])) - borrow;
        borrow = digit < 0 ? 1 : 0;
        result[32 + index] = char(quint8(digit + (borrow ? 256 : 0)));
    }
    return result;
}

TEST(RemoteApprovalPairingMessagesTest, onlyTheExactSignedBootstrapAndAResponseBoundToItPass)
{
    const auto mac = crypto::p256Generate();
    const auto phone = crypto::p256Generate();
    auto part = fixedBootstrap().unsignedPart;
    // The validity check gets no key as an argument, so the document has to carry the public half
    // of the key that signs it. The filler keys of the fixture would fail here.
    part.macSigningPublicKeyX963 = mac.publicKey;
    part.macEphemeralPublicKeyX963 = crypto::p256Generate().publicKey;
    const PairingMacBootstrap bootstrap = Messages::signMacBootstrap(part, mac.privateKey);
    const QByteArray bytes = Messages::encodeCanonicalJSON(bootstrap);
    EXPECT_TRUE(Messages::macBootstrapIsValid(bootstrap, bytes));

    // Signs again after each change, so the signature and the bytes always fit the changed
    // document. A refusal below therefore comes from the rule for that field and not from a broken
    // signature.
    auto resigned = [&](auto change) {
        auto changed = part;
        change(changed);
        const auto signedBootstrap = Messages::signMacBootstrap(changed, mac.privateKey);
        return Messages::macBootstrapIsValid(signedBootstrap, Messages::encodeCanonicalJSON(signedBootstrap));
    };
    EXPECT_FALSE(resigned([](auto& p) { p.schemaVersion = 2; }));
    EXPECT_TRUE(resigned([](auto& p) { p.macLabel = QString(255, QLatin1Char('m')); }));
    // The label limit counts UTF-8 bytes: 127 letters of two bytes and one of a single byte make
    // 255 and pass, while 128 letters of two bytes make 256 and fail, although that is far fewer
    // than 255 characters.
    EXPECT_TRUE(resigned([](auto& p) { p.macLabel = QString(127, QChar(0x00e9)) + QLatin1Char('m'); }));
    EXPECT_FALSE(resigned([](auto& p) { p.macLabel = QString(128, QChar(0x00e9)); }));
    EXPECT_FALSE(resigned([](auto& p) { p.macLabel.clear(); }));
    EXPECT_FALSE(resigned([](auto& p) { p.nonce.chop(1); }));
    // The key has the right length and the leading 0x04, so a check of its shape alone would let
    // it through.
    EXPECT_FALSE(
        resigned([](auto& p) { p.macEphemeralPublicKeyX963 = QByteArray(1, '\x04') + QByteArray(64, '\x07'); }));

    // Signed correctly, yet not the attempt's bytes.
    auto other = part;
    other.challengeID = QUuid::createUuid();
    EXPECT_FALSE(Messages::macBootstrapIsValid(Messages::signMacBootstrap(other, mac.privateKey), bytes));
    // The same signature with a high s still verifies mathematically, and is refused.
    PairingMacBootstrap highBootstrap = bootstrap;
    highBootstrap.signature = highS(bootstrap.signature);
    // Proves first that highS computed a working signature over the tagged message. Without this
    // step the refusal below could just as well come from an arithmetic mistake in the helper.
    ASSERT_TRUE(crypto::p256VerifyRaw(
        mac.publicKey, RemoteApprovalProtocol::pairingMacSignatureDomain() + Messages::encodeCanonicalJSON(part),
        highBootstrap.signature));
    EXPECT_FALSE(Messages::macBootstrapIsValid(highBootstrap, Messages::encodeCanonicalJSON(highBootstrap)));

    PairingPhoneResponseUnsigned answer;
    // The digest of the exact bootstrap bytes ties the answer to one pairing attempt.
    answer.bootstrapDigest = crypto::sha256(bytes);
    answer.iphoneDeviceID = QUuid::createUuid();
    answer.iphoneLabel = QStringLiteral("Phone");
    answer.iphoneSigningPublicKeyX963 = phone.publicKey;
    answer.iphoneEphemeralPublicKeyX963 = crypto::p256Generate().publicKey;
    EXPECT_TRUE(Messages::phoneResponseIsValid(Messages::signPhoneResponse(answer, phone.privateKey), bytes));
    // Signed by someone else's key, or bound to the QR text instead of the bytes.
    auto stranger = answer;
    stranger.iphoneSigningPublicKeyX963 = crypto::p256Generate().publicKey;
    EXPECT_FALSE(Messages::phoneResponseIsValid(Messages::signPhoneResponse(stranger, phone.privateKey), bytes));
    auto qrBound = answer;
    qrBound.bootstrapDigest = crypto::sha256(Messages::makePairingQRText(bytes).toLatin1());
    EXPECT_FALSE(Messages::phoneResponseIsValid(Messages::signPhoneResponse(qrBound, phone.privateKey), bytes));
    // A Mac signature does not pass as the phone's: the tags differ.
    PairingPhoneResponse crossed{answer, Messages::signMacBootstrap(part, phone.privateKey).signature};
    EXPECT_FALSE(Messages::phoneResponseIsValid(crossed, bytes));

    EXPECT_EQ(Messages::makeRandomBytes(32).size(), 32);
    // A length of zero gives an empty array and not an error.
    EXPECT_TRUE(Messages::makeRandomBytes(0).isEmpty());
}

} // namespace
} // namespace kestrow
