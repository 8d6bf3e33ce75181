/*
 * Pins down when an approval outcome lets a bridge request through, and what text records the
 * decision. One table feeds Policy::evaluate an outcome, a request type and the list of pending
 * remote requests, then compares the result with the expected one. The phone's attribution is a
 * shortened SHA-256 over its pairing generation and signing key, checked against a constant and
 * against the openssl program. The fixtures hang together: the constant belongs to kGeneration
 * with keyBytes(0), and the table's phone rows expect it.
 */
#include "bridge/RemoteJITApprovalAuthorizationPolicy.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace kestrow;
namespace Policy = kestrow::RemoteJITApprovalAuthorizationPolicy;
using Policy::Result;

namespace {

// Gives 32 bytes counting up from first: 0 to 31 for keyBytes(0), 1 to 32 for keyBytes(1). Two
// different starts differ in every position, and the run from 0 matches the loop in the shell
// command below.
QByteArray keyBytes(char first)
{
    QByteArray bytes(32, '\0');
    for (int i = 0; i < 32; ++i)
        bytes[i] = char(first + i);
    return bytes;
}

const QUuid kGeneration(QStringLiteral("{0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9}"));
const QUuid kOtherGeneration(QStringLiteral("{11111111-2222-4333-8444-555555555555}"));
// Must stay below kGeneration: these objects are initialised in order of declaration, and this one
// copies the identifier. Another generation or key here needs a newly computed digest.
const RemoteJITApprovalPairedIPhoneSource kPhone{kGeneration, keyBytes(0)};
// Worked out independently:
//   (printf 0a1b2c3d4e5f4061827394a5b6c7d8e9; for i in $(seq 0 31); do printf %02x $i; done) |
//     xxd -r -p | openssl dgst -sha256
//   SHA2-256(stdin)= 82f9a48c391fefe0530ba87aed8ec6de424a6d09bc19c6b9b0a37b9ea3b536ef
const QString kPhoneAttribution = QStringLiteral("ios-remote:82f9a48c391f");

// Fills only the two fields that tie a request to a paired phone. The rest of the descriptor keeps
// its defaults, so a policy rule that looked at another field would need more set here.
RemoteJITApprovalRequest addressedTo(const QUuid& generation, const QByteArray& key)
{
    RemoteJITApprovalDescriptor descriptor;
    descriptor.pairingGenerationID = generation;
    descriptor.iphoneSigningKeyFingerprint = key;
    return RemoteJITApprovalRequest{descriptor, {}, {}};
}

} // namespace

TEST(RemoteJITApprovalAuthorizationPolicyTest, WholeDecisionTable)
{
    const auto biometric = RemoteJITApprovalSource::macBiometric();
    const auto panel = RemoteJITApprovalSource::macPanel();
    const auto phone = RemoteJITApprovalSource::iPhone(kPhone);
    const QList<RemoteJITApprovalRequest> none;
    const QList<RemoteJITApprovalRequest> toThisPhone{addressedTo(kGeneration, keyBytes(0)),
                                                      addressedTo(kGeneration, keyBytes(0))};
    // The first request matches the phone and only the second does not, so a check that stopped at
    // the first match would wrongly allow this list. Here the generation differs; in the next list
    // it is the key.
    const QList<RemoteJITApprovalRequest> secondElsewhere{addressedTo(kGeneration, keyBytes(0)),
                                                          addressedTo(kOtherGeneration, keyBytes(0))};
    const QList<RemoteJITApprovalRequest> secondOtherKey{addressedTo(kGeneration, keyBytes(0)),
                                                         addressedTo(kGeneration, keyBytes(1))};
    const auto approved = [](RemoteJITApprovalSource s) { return RemoteJITApprovalOutcome::approved(s); };
    const auto preflight = BridgeRequestType::agentJITPreflight;
    // The rows spell out these rules. Outside preflight, Touch ID and the panel are allowed only
    // while nothing is pending; in preflight, pending requests do not stop them. The phone is
    // allowed only in preflight, when the list is not empty and every request in it carries the
    // phone's generation and key. A plain "all match" test is true for an empty list, so emptiness
    // needs its own check. A denial, a supersession or a timeout is refused for each request type
    // tried.
    const struct {
        const char* name;
        RemoteJITApprovalOutcome outcome;
        BridgeRequestType type;
        QList<RemoteJITApprovalRequest> pending;
        // A denied result puts "denied:" before the source's attribution, or before a fixed word
        // where no source decided, as in "denied:superseded" and "denied:timeout".
        Result expected;
    } cases[] = {
        {"Touch ID, password read, nothing pending", approved(biometric), BridgeRequestType::getPassword, none,
         Result::allowed(biometric, QStringLiteral("biometric"))},
        {"Touch ID, password read, one pending",
         approved(biometric),
         BridgeRequestType::getPassword,
         {addressedTo(kGeneration, keyBytes(0))},
         Result::denied(QStringLiteral("denied:biometric"))},
        {"panel, list, nothing pending", approved(panel), BridgeRequestType::list, none,
         Result::allowed(panel, QStringLiteral("mac-panel"))},
        {"panel, list, pending", approved(panel), BridgeRequestType::list, toThisPhone,
         Result::denied(QStringLiteral("denied:mac-panel"))},
        {"phone, unlock, nothing pending", approved(phone), BridgeRequestType::unlock, none,
         Result::denied(QStringLiteral("denied:") + kPhoneAttribution)},
        {"phone, unlock, pending for it", approved(phone), BridgeRequestType::unlock, toThisPhone,
         Result::denied(QStringLiteral("denied:") + kPhoneAttribution)},
        {"panel, preflight, nothing pending", approved(panel), preflight, none,
         Result::allowed(panel, QStringLiteral("mac-panel"))},
        {"panel, preflight, pending", approved(panel), preflight, secondElsewhere,
         Result::allowed(panel, QStringLiteral("mac-panel"))},
        {"Touch ID, preflight, pending", approved(biometric), preflight, toThisPhone,
         Result::allowed(biometric, QStringLiteral("biometric"))},
        {"phone, preflight, nothing pending", approved(phone), preflight, none,
         Result::denied(QStringLiteral("denied:") + kPhoneAttribution)},
        {"phone, preflight, all for it", approved(phone), preflight, toThisPhone,
         Result::allowed(phone, kPhoneAttribution)},
        {"phone, preflight, second for another pairing", approved(phone), preflight, secondElsewhere,
         Result::denied(QStringLiteral("denied:") + kPhoneAttribution)},
        {"phone, preflight, second for another key", approved(phone), preflight, secondOtherKey,
         Result::denied(QStringLiteral("denied:") + kPhoneAttribution)},
        {"denied by Touch ID", RemoteJITApprovalOutcome::denied(biometric), BridgeRequestType::getPassword, none,
         Result::denied(QStringLiteral("denied:biometric"))},
        {"denied by the phone", RemoteJITApprovalOutcome::denied(phone), preflight, toThisPhone,
         Result::denied(QStringLiteral("denied:") + kPhoneAttribution)},
        {"superseded, read", RemoteJITApprovalOutcome::superseded(), BridgeRequestType::getNote, none,
         Result::denied(QStringLiteral("denied:superseded"))},
        {"superseded, preflight", RemoteJITApprovalOutcome::superseded(), preflight, toThisPhone,
         Result::denied(QStringLiteral("denied:superseded"))},
        {"timed out, unlock", RemoteJITApprovalOutcome::timedOut(), BridgeRequestType::unlock, none,
         Result::denied(QStringLiteral("denied:timeout"))},
        {"timed out, preflight", RemoteJITApprovalOutcome::timedOut(), preflight, toThisPhone,
         Result::denied(QStringLiteral("denied:timeout"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result result = Policy::evaluate(c.outcome, c.type, c.pending);
        // Kind and attribution are compared on their own first, so that a failure shows which of
        // them differs; the last check compares the results as a whole.
        EXPECT_EQ(result.kind, c.expected.kind);
        EXPECT_EQ(result.attribution, c.expected.attribution);
        EXPECT_TRUE(result == c.expected);
    }
}

TEST(RemoteJITApprovalAuthorizationPolicyTest, PhoneAttributionAgreesWithOpenSSL)
{
    EXPECT_EQ(Policy::pairedIPhoneAttribution(kPhone), kPhoneAttribution);
    // The 11 characters of "ios-remote:" plus 12 hex digits, which are the first 6 of the digest's
    // 32 bytes.
    EXPECT_EQ(kPhoneAttribution.size(), 23);

    // The same digest from the openssl command line, over the bytes written out here.
    QProcess openssl;
    // The -r option puts the hash first on the output line, with no label before it, which lets
    // the test cut it from the start.
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-r")});
    // Ends the test if openssl cannot be started, so the machine running it needs that program on
    // its PATH.
    ASSERT_TRUE(openssl.waitForStarted(10'000));
    // 48 bytes go in: the generation's 16 in the order its digits are written, then the 32 key
    // bytes, with no separator. A little-endian layout of the UUID's first fields would give
    // another digest.
    openssl.write(QByteArray::fromHex("0a1b2c3d4e5f4061827394a5b6c7d8e9") + keyBytes(0));
    // openssl hashes until the end of its input. Without this close it would keep waiting, and
    // waitForFinished would run out its 10 seconds.
    openssl.closeWriteChannel();
    ASSERT_TRUE(openssl.waitForFinished(10'000));
    const QByteArray hex = openssl.readAllStandardOutput().left(12);
    EXPECT_EQ(QStringLiteral("ios-remote:") + QString::fromLatin1(hex), Policy::pairedIPhoneAttribution(kPhone));

    // Each of these two changes one input only, which shows that both the generation and the key
    // take part in the digest.
    const RemoteJITApprovalPairedIPhoneSource otherGeneration{kOtherGeneration, keyBytes(0)};
    const RemoteJITApprovalPairedIPhoneSource otherKey{kGeneration, keyBytes(1)};
    EXPECT_NE(Policy::pairedIPhoneAttribution(otherGeneration), kPhoneAttribution);
    EXPECT_NE(Policy::pairedIPhoneAttribution(otherKey), kPhoneAttribution);
    EXPECT_EQ(Policy::deniedAttribution(RemoteJITApprovalSource::macPanel()), QStringLiteral("denied:mac-panel"));
}
