// The canonical bytes of the remote approval records, pinned to bytes written out by hand field
// by field, and the strict decoders that take nothing else.
#include "remote/RemoteJITApprovalCanonicalCoding.h"

#include "platform/Crypto.h"
#include "remote/tests/RemoteApprovalFixtures.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kestrow;
using namespace kestrow::testing::remote;
namespace coding = RemoteJITApprovalCanonicalCoding;
using Code = RemoteJITApprovalValidationErrorCode;

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so a typo here gives shorter bytes
// and no error.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// Stops at the first NUL. The record tags end in a NUL that belongs to the format, so they are
// built with an explicit length instead.
QByteArray text(const char* ascii)
{
    return QByteArray(ascii);
}

// Big-endian, highest byte first: 1025 gives 00 00 04 01. Every count and length in these records
// has this form.
QByteArray u32(std::uint32_t value)
{
    QByteArray out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xff));
    return out;
}

// The fixture descriptor, field by field.
struct DescriptorBytes {
    // The tag is 39 characters plus the literal's closing NUL, hence 40. Tests patch this part by
    // offset: the version is at 40 to 43, the issue time at 220 and the expiry at 228. The two
    // times are 0x15f90 apart, which is 90,000 ms. A field added or resized before them moves
    // those offsets.
    QByteArray head = QByteArray("app.kestrow.remote-jit.descriptor.v0001", 40) + hex("00010001") +
                      hex("33333333333343338333333333333333") + QByteArray(32, '\xaa') +
                      hex("11111111111141118111111111111111") + hex("44444444444444448444444444444444") +
                      hex("55555555555545558555555555555555") + hex("66666666666646668666666666666666") +
                      QByteArray(32, '\x01') + QByteArray(32, '\x02') + hex("0000018bcfe56800") +
                      hex("0000018bcfe6c790");
    QByteArray processName = hex("00000006") + text("claude");
    // One field that is present, as flag 01, count and text, then six zero bytes for absent ones.
    // The signing identity is the second of those six.
    QByteArray optionals = hex("01") + hex("00000011") + text("com.example.agent") + hex("000000000000");
    // These two strings have no presence flag, so a descriptor without a working directory has no
    // encoding.
    QByteArray sessionAndDirectory =
        hex("0000000e") + text("tty:/dev/pts/3") + hex("00000011") + text("/home/dev/project");
    QByteArray capabilitiesAndScopes = hex("00000002") + hex("0102") + hex("01") + hex("00000004") + text("Work") +
                                       hex("02") + hex("00000004") + text("prod");
    // The password item comes first although its id, 7777..., is greater than the note's 2222...:
    // the kind byte, 1 against 4, decides before the id does.
    QByteArray passwordItem =
        hex("01") + hex("77777777777747778777777777777777") + hex("01") + hex("00000004") + text("Work");
    QByteArray noteItem =
        hex("04") + hex("22222222222242228222222222222222") + hex("01") + hex("00000008") + text("Work/API");
    // The first time must equal the descriptor's issue time in the head. The second is 3,600,000
    // ms later, one hour.
    QByteArray grant = hex("0000018bcfe56800") + hex("0000018bd01c5680");

    // The item count is fixed at 2, so pass exactly two items. Cases with another count join the
    // parts themselves.
    QByteArray bytes(const QByteArray& itemsInOrder) const
    {
        return head + processName + optionals + sessionAndDirectory + capabilitiesAndScopes + hex("00000002") +
               itemsInOrder + grant;
    }
    QByteArray bytes() const { return bytes(passwordItem + noteItem); }
};

// Filler, not a signature over any record. The decoders accept it, so these tests say nothing
// about whether a signature verifies. The two halves differ, so swapping them would show.
const QByteArray kSignature = QByteArray(32, '\x0b') + QByteArray(32, '\x0c');

RemoteJITApprovalRequest request()
{
    const RemoteJITApprovalDescriptor d = descriptor();
    // The digest comes from the hand-written bytes, not from the encoder, so an encoder mistake
    // cannot cancel itself out in the comparison.
    return RemoteJITApprovalRequest::make(d, crypto::sha256(DescriptorBytes{}.bytes()), kSignature);
}

// The length is a separate argument so that a test can state a wrong one while the digest still
// covers the true descriptor bytes.
QByteArray envelopeBytes(const QByteArray& descriptorBytes, std::uint32_t length)
{
    return QByteArray("app.kestrow.remote-jit.request-envelope.v001", 45) + u32(length) + descriptorBytes +
           crypto::sha256(descriptorBytes) + kSignature;
}

// Offsets used below: version at 0 to 3, decision value at 132, expiry in the last eight bytes
// from 133.
const QByteArray kPayloadBytes = hex("00010001") + hex("33333333333343338333333333333333") + QByteArray(32, '\xaa') +
                                 QByteArray(32, '\xdd') + hex("44444444444444448444444444444444") +
                                 hex("55555555555545558555555555555555") + hex("66666666666646668666666666666666") +
                                 hex("01") + hex("0000018bcfe6c790");

// The signature stays the same whatever payload is passed in.
QByteArray decisionBytes(const QByteArray& payload = kPayloadBytes)
{
    return QByteArray("app.kestrow.remote-jit.decision-envelope.v001", 46) + payload + kSignature;
}

RemoteJITApprovalDecision decision()
{
    return RemoteJITApprovalDecision::make(
        RemoteJITApprovalDecisionPayload::make(kApproval, QByteArray(32, '\xaa'), QByteArray(32, '\xdd'), kGeneration,
                                               kMacDevice, kPhoneDevice, RemoteJITApprovalDecisionValue::approve,
                                               kIssued + 90'000),
        kSignature);
}

// Passes only if decoding throws a validation error with exactly this code. An input refused for
// another reason fails the test, so each case must have its one intended fault or depend on which
// check runs first.
template <typename Decode>
void expectRefused(const QByteArray& bytes, Code code, Decode decode)
{
    try {
        decode(bytes);
        ADD_FAILURE() << "decoded";
    } catch (const RemoteJITApprovalValidationError& error) {
        EXPECT_EQ(error.code(), code) << qPrintable(error.message());
    }
}

void expectDescriptorRefused(const QByteArray& bytes, Code code)
{
    expectRefused(bytes, code, [](const QByteArray& b) { coding::decodeDescriptor(b); });
}

} // namespace

TEST(RemoteJITApprovalCanonicalCoding, EachEncodingIsTheHandWrittenBytes)
{
    const QByteArray expectedDescriptor = DescriptorBytes{}.bytes();
    // Compared as hex text so that a mismatch prints readably.
    EXPECT_EQ(coding::encodeDescriptor(descriptor()).toHex(), expectedDescriptor.toHex());
    EXPECT_EQ(coding::encodeRequestEnvelope(request()).toHex(),
              envelopeBytes(expectedDescriptor, std::uint32_t(expectedDescriptor.size())).toHex());
    EXPECT_EQ(coding::encodeDecisionPayload(decision().payload).toHex(), kPayloadBytes.toHex());
    // 4 + 16 + 32 + 32 + 3 × 16 + 1 + 8.
    EXPECT_EQ(kPayloadBytes.size(), 141);
    EXPECT_EQ(coding::encodeDecision(decision()).toHex(), decisionBytes().toHex());
    // 46 for the tag with its NUL, 141 for the payload and 64 for the signature.
    EXPECT_EQ(decisionBytes().size(), 251);
    // The request digest is plain SHA-256 over the whole descriptor encoding, tag included.
    EXPECT_EQ(coding::requestDigest(expectedDescriptor), crypto::sha256(expectedDescriptor));
}

TEST(RemoteJITApprovalCanonicalCoding, DecodersGiveBackTheRecords)
{
    const QByteArray descriptorBytes = DescriptorBytes{}.bytes();
    EXPECT_EQ(coding::decodeDescriptor(descriptorBytes), descriptor());
    EXPECT_EQ(coding::decodeRequestEnvelope(envelopeBytes(descriptorBytes, std::uint32_t(descriptorBytes.size()))),
              request());
    EXPECT_EQ(coding::decodeDecision(decisionBytes()), decision());
    // The decoded descriptor's input is the validated one, so it equals what the host asked for.
    EXPECT_EQ(coding::decodeDescriptor(descriptorBytes).normalizedInput, input());
}

TEST(RemoteJITApprovalCanonicalCoding, StrictDecodersRefuseEveryOtherForm)
{
    const DescriptorBytes parts;
    const QByteArray good = parts.bytes();
    const auto decodeEnvelope = [](const QByteArray& b) { coding::decodeRequestEnvelope(b); };
    const auto decodeDecision = [](const QByteArray& b) { coding::decodeDecision(b); };

    // A trailing byte.
    expectDescriptorRefused(good + '\0', Code::nonCanonical);
    expectRefused(envelopeBytes(good, std::uint32_t(good.size())) + '\0', Code::nonCanonical, decodeEnvelope);
    expectRefused(decisionBytes() + '\0', Code::nonCanonical, decodeDecision);
    // Items out of order.
    expectDescriptorRefused(parts.bytes(parts.noteItem + parts.passwordItem), Code::nonCanonical);
    // Lengths off by one: the envelope's descriptor length, and a string's count.
    expectRefused(envelopeBytes(good, std::uint32_t(good.size() - 1)), Code::invalidLength, decodeEnvelope);
    // One less cuts the last byte off the grant, so the descriptor runs out. One more pulls the
    // first digest byte into the descriptor, where it is a trailing byte. The expected codes are
    // those of the descriptor's own fault.
    expectRefused(envelopeBytes(good, std::uint32_t(good.size() + 1)), Code::nonCanonical, decodeEnvelope);
    DescriptorBytes shortName;
    // Reads "claud", and the left-over "e" (0x65) then stands where a presence flag of 0 or 1 must
    // be.
    shortName.processName = hex("00000005") + text("claude");
    expectDescriptorRefused(shortName.bytes(), Code::nonCanonical);
    DescriptorBytes longName;
    longName.processName = hex("00000007") + text("claude");
    // One byte too many takes in the next field's presence flag, a control character.
    expectDescriptorRefused(longName.bytes(), Code::invalidString);
}

TEST(RemoteJITApprovalCanonicalCoding, DescriptorReaderLimitsAndRules)
{
    struct Row {
        const char* name;
        std::function<void(DescriptorBytes&)> change;
        Code code;
    };
    // The accent is a separate code point, giving 6 UTF-8 bytes where the composed form has 5. The
    // reader refuses such text and does not normalize it, as otherwise two byte strings would
    // stand for one name.
    const QByteArray nfd = QStringLiteral("cafe\u0301").toUtf8();
    // Each row breaks one rule in a part of the good descriptor. In the capabilities part, bytes 0
    // to 5 are the count and the two codes, and byte 6 is the first scope's code. Three
    // capabilities also repeat a code, yet the answer is oversized, so the count is judged before
    // the order. The item with the reused id has another kind, so ids must be unique across kinds.
    const Row rows[] = {
        {"another tag", [](DescriptorBytes& d) { d.head[0] = 'b'; }, Code::nonCanonical},
        {"version 2", [](DescriptorBytes& d) { d.head[43] = 2; }, Code::unsupportedVersion},
        {"empty process name", [](DescriptorBytes& d) { d.processName = hex("00000000"); }, Code::invalidString},
        {"process name of 256 bytes", [](DescriptorBytes& d) { d.processName = u32(256) + QByteArray(256, 'a'); },
         Code::oversized},
        {"process name not UTF-8", [](DescriptorBytes& d) { d.processName = hex("00000002c328"); },
         Code::invalidString},
        {"process name with a tab", [](DescriptorBytes& d) { d.processName = hex("00000003") + text("a\tb"); },
         Code::invalidString},
        {"presence flag 2", [](DescriptorBytes& d) { d.optionals[0] = 2; }, Code::nonCanonical},
        {"capabilities (exec)", [](DescriptorBytes& d) { d.capabilitiesAndScopes.replace(0, 6, hex("0000000101")); },
         Code::nonCanonical},
        {"capabilities (list, exec)",
         [](DescriptorBytes& d) { d.capabilitiesAndScopes.replace(0, 6, hex("000000020201")); }, Code::nonCanonical},
        {"capabilities (list, list)",
         [](DescriptorBytes& d) { d.capabilitiesAndScopes.replace(0, 6, hex("000000020202")); }, Code::nonCanonical},
        {"three capabilities", [](DescriptorBytes& d) { d.capabilitiesAndScopes.replace(0, 6, hex("00000003010202")); },
         Code::oversized},
        {"folder scope code 2", [](DescriptorBytes& d) { d.capabilitiesAndScopes[6] = 2; }, Code::nonCanonical},
        {"NFD process name", [&](DescriptorBytes& d) { d.processName = u32(std::uint32_t(nfd.size())) + nfd; },
         Code::nonCanonical},
        {"space around a slash",
         [](DescriptorBytes& d) {
             // The count of 9 is right for this text, so the space after the slash is the only
             // fault.
             d.noteItem =
                 hex("04") + hex("22222222222242228222222222222222") + hex("01") + hex("00000009") + text("Work/ API");
         },
         Code::nonCanonical},
        {"same id twice, other kinds",
         [](DescriptorBytes& d) { d.noteItem.replace(1, 16, hex("77777777777747778777777777777777")); },
         Code::duplicateItem},
        {"item kind 6", [](DescriptorBytes& d) { d.noteItem[0] = 6; }, Code::nonCanonical},
        {"expiry 89,999 ms after issue", [](DescriptorBytes& d) { d.head.replace(228, 8, hex("0000018bcfe6c78f")); },
         Code::invalidTime},
        {"grant issued 1 ms late", [](DescriptorBytes& d) { d.grant.replace(0, 8, hex("0000018bcfe56801")); },
         Code::invalidTime},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh copy for each row, so no change carries over to the next.
        DescriptorBytes bytes;
        row.change(bytes);
        expectDescriptorRefused(bytes.bytes(), row.code);
    }
    DescriptorBytes noItems;
    expectDescriptorRefused(noItems.head + noItems.processName + noItems.optionals + noItems.sessionAndDirectory +
                                noItems.capabilitiesAndScopes + hex("00000000") + noItems.grant,
                            Code::invalidItems);
    // Nothing follows the count, so oversized rather than invalidLength shows that the limit is
    // applied before any item is read.
    expectDescriptorRefused(noItems.head + noItems.processName + noItems.optionals + noItems.sessionAndDirectory +
                                noItems.capabilitiesAndScopes + u32(1025),
                            Code::oversized);
    expectDescriptorRefused(QByteArray(), Code::invalidLength);
    // Zero bytes would fail at the tag as well. The code oversized shows that the total size is
    // checked first.
    expectDescriptorRefused(QByteArray(1'000'001, '\0'), Code::oversized);
    // A signing identity of 1,024 bytes is read; one of 1,025 is not.
    DescriptorBytes identity;
    identity.optionals = hex("01") + hex("00000011") + text("com.example.agent") + hex("00") + hex("01") + u32(1024) +
                         QByteArray(1024, 's') + hex("00000000");
    EXPECT_EQ(coding::decodeDescriptor(identity.bytes()).callerFingerprint.signingIdentity, QString(1024, u's'));
    identity.optionals = hex("01") + hex("00000011") + text("com.example.agent") + hex("00") + hex("01") + u32(1025) +
                         QByteArray(1025, 's') + hex("00000000");
    expectDescriptorRefused(identity.bytes(), Code::oversized);
}

TEST(RemoteJITApprovalCanonicalCoding, DecisionReaderLimits)
{
    const auto decode = [](const QByteArray& b) { coding::decodeDecision(b); };
    const QByteArray good = decisionBytes();
    // Every proper prefix, from 0 to 250 bytes, must be reported as too short, even where the cut
    // falls inside the tag.
    for (qsizetype cut = 0; cut < good.size(); ++cut)
        expectRefused(good.first(cut), Code::invalidLength, decode);
    for (const char value : {'\x00', '\x03'}) {
        QByteArray bad = good;
        // Skips the 46-byte tag to reach the decision value, where approve is 1.
        bad[46 + 132] = value;
        expectRefused(bad, Code::nonCanonical, decode);
    }
    QByteArray version = good;
    version[46 + 3] = 2;
    expectRefused(version, Code::unsupportedVersion, decode);
    const auto withExpiry = [&](const char* expiry) {
        QByteArray payload = kPayloadBytes;
        payload.replace(133, 8, hex(expiry));
        return decisionBytes(payload);
    };
    // The last millisecond of the year 9999 in UTC is still read; the next one is refused.
    EXPECT_EQ(coding::decodeDecision(withExpiry("0000e677d21fdbff")).payload.requestExpiresAtMilliseconds,
              253'402'300'799'999);
    expectRefused(withExpiry("0000e677d21fdc00"), Code::invalidTime, decode);
    // All bits set is -1 when read as signed and far past the limit when unsigned, so it must be
    // refused either way.
    expectRefused(withExpiry("ffffffffffffffff"), Code::invalidTime, decode);
}

TEST(RemoteJITApprovalCanonicalCoding, EncoderRefusesWhatCannotBeBound)
{
    RemoteJITApprovalDescriptor noDirectory = descriptor();
    // The field is optional in the record but required in the encoding, so the encoder must throw
    // and not write an empty string.
    noDirectory.callerFingerprint.workingDirectory.reset();
    try {
        coding::encodeDescriptor(noDirectory);
        ADD_FAILURE();
    } catch (const RemoteJITApprovalValidationError& error) {
        EXPECT_EQ(error.code(), Code::inconsistentBinding);
    }
    RemoteJITApprovalRequest wrongDigest = request();
    // Flips one bit. The digest keeps its length, so only a comparison with the descriptor can
    // find the change.
    wrongDigest.requestDigest[0] = char(wrongDigest.requestDigest[0] ^ 1);
    try {
        coding::encodeRequestEnvelope(wrongDigest);
        ADD_FAILURE();
    } catch (const RemoteJITApprovalValidationError& error) {
        EXPECT_EQ(error.code(), Code::inconsistentBinding);
    }
    const QByteArray good = DescriptorBytes{}.bytes();
    QByteArray envelope = envelopeBytes(good, std::uint32_t(good.size()));
    // The first digest byte, after the 45-byte tag, the 4-byte length and the descriptor. The
    // descriptor itself still decodes, so the refusal comes from the digest not matching it.
    envelope[45 + 4 + good.size()] = char(envelope[45 + 4 + good.size()] ^ 1);
    expectRefused(envelope, Code::inconsistentBinding, [](const QByteArray& b) { coding::decodeRequestEnvelope(b); });
}
