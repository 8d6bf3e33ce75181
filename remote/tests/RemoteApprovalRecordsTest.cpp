// The small pairing and transport records, the stored pairing's JSON, and the controller that
// nothing builds yet.
#include "remote/RemoteApprovalNotificationController.h"
#include "remote/RemoteApprovalPairingStatus.h"
#include "remote/RemoteApprovalRole.h"
#include "remote/RemoteApprovalStoredPairing.h"
#include "remote/RemoteApprovalTransportMetadata.h"

#include "core/JsonDecoding.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <type_traits>

using namespace kestrow;
using State = RemoteApprovalTransportMetadata::State;

namespace {

RemoteApprovalStoredPairing pairing()
{
    // Thirteen fields with distinct values: the byte fields each repeat a fill byte of their own,
    // so two fields swapped in the JSON cannot compare equal. The keys and fingerprints are
    // patterns rather than real P-256 points and hashes, so this pairing suits only encoding and
    // decoding tests, not signing or verification.
    RemoteApprovalStoredPairing p;
    p.generationID = QUuid::fromString(QLatin1String("a1111111-1111-4111-8111-111111111111"));
    p.macDeviceID = QUuid::fromString(QLatin1String("a2222222-2222-4222-8222-222222222222"));
    p.iphoneDeviceID = QUuid::fromString(QLatin1String("a3333333-3333-4333-8333-333333333333"));
    p.macSigningKeyFingerprint = QByteArray(32, '\x01');
    p.iphoneSigningKeyFingerprint = QByteArray(32, '\x02');
    p.localLabel = QStringLiteral("workstation");
    // The quotes force the JSON writer to escape; the expected text further down carries them as
    // \" while the apostrophe stays as it is.
    p.peerLabel = QStringLiteral("Ada's \"phone\"");
    p.macSigningPublicKeyX963 = QByteArray(65, '\x04');
    p.iphoneSigningPublicKeyX963 = QByteArray(65, '\x05');
    p.transcriptDigest = QByteArray(32, '\x06');
    p.routingTag = QByteArray(16, '\x07');
    p.macToIPhoneRoot = QByteArray(32, '\x08');
    p.iphoneToMacRoot = QByteArray(32, '\x09');
    return p;
}

} // namespace

TEST(RemoteApprovalRecords, RawValues)
{
    // Raw roles run from 1 to 2. The values just outside, 0 and 3, must come back empty instead of
    // being mapped to a role.
    EXPECT_EQ(remoteApprovalRoleFromRaw(1), RemoteApprovalRole::mac);
    EXPECT_EQ(remoteApprovalRoleFromRaw(2), RemoteApprovalRole::iPhone);
    EXPECT_FALSE(remoteApprovalRoleFromRaw(0));
    EXPECT_FALSE(remoteApprovalRoleFromRaw(3));
    EXPECT_EQ(otherRole(RemoteApprovalRole::mac), RemoteApprovalRole::iPhone);
    // Listed in raw order, so raw value n is compared with index n - 1: 1 is pairing and 5 is
    // revocationPending. A reordered or renumbered state fails here.
    const State states[] = {State::pairing, State::pending, State::responded, State::closed, State::revocationPending};
    for (std::uint8_t raw = 1; raw <= 5; ++raw)
        EXPECT_EQ(RemoteApprovalTransportMetadata::stateFromRaw(raw), states[raw - 1]);
    EXPECT_FALSE(RemoteApprovalTransportMetadata::stateFromRaw(0));
    EXPECT_FALSE(RemoteApprovalTransportMetadata::stateFromRaw(6));
}

TEST(RemoteApprovalRecords, StatusEquality)
{
    const RemoteApprovalPeer peer{QUuid::createUuid(), QStringLiteral("phone"), QByteArray(32, '\x01')};
    RemoteApprovalPeer otherKey = peer;
    otherKey.signingKeyFingerprint = QByteArray(32, '\x02');
    // The two peers differ only in the key fingerprint, so equality has to look at the whole peer
    // and not just at its device or label.
    EXPECT_NE(RemoteApprovalPairingStatus::paired(peer), RemoteApprovalPairingStatus::paired(otherKey));
    EXPECT_EQ(RemoteApprovalPairingStatus::unpaired(), RemoteApprovalPairingStatus::unpaired());
    // Both hold the same text and number; only the kind of status differs, and that alone must
    // make them unequal.
    EXPECT_NE(RemoteApprovalPairingStatus::verification(QStringLiteral("000042"), 1),
              RemoteApprovalPairingStatus::macChallenge(QStringLiteral("000042"), 1));
}

TEST(RemoteApprovalStoredPairing, JsonIsTheThirteenKeysInOrder)
{
    const QByteArray json = pairing().toJson();
    // Compared as raw bytes, so key order, the upper-case UUIDs, the padded base64 and the absence
    // of whitespace are all part of what is checked. A new or moved field has to be changed here
    // too.
    EXPECT_EQ(json, QByteArray(R"({"generationID":"A1111111-1111-4111-8111-111111111111",)"
                               R"("macDeviceID":"A2222222-2222-4222-8222-222222222222",)"
                               R"("iphoneDeviceID":"A3333333-3333-4333-8333-333333333333",)") +
                        "\"macSigningKeyFingerprint\":\"" + QByteArray(32, '\x01').toBase64() + "\"," +
                        "\"iphoneSigningKeyFingerprint\":\"" + QByteArray(32, '\x02').toBase64() + "\"," +
                        R"("localLabel":"workstation","peerLabel":"Ada's \"phone\"",)" +
                        "\"macSigningPublicKeyX963\":\"" + QByteArray(65, '\x04').toBase64() + "\"," +
                        "\"iphoneSigningPublicKeyX963\":\"" + QByteArray(65, '\x05').toBase64() + "\"," +
                        "\"transcriptDigest\":\"" + QByteArray(32, '\x06').toBase64() + "\"," + "\"routingTag\":\"" +
                        QByteArray(16, '\x07').toBase64() + "\"," + "\"macToIPhoneRoot\":\"" +
                        QByteArray(32, '\x08').toBase64() + "\"," + "\"iphoneToMacRoot\":\"" +
                        QByteArray(32, '\x09').toBase64() + "\"}");
    EXPECT_EQ(RemoteApprovalStoredPairing::fromJson(json), pairing());
}

TEST(RemoteApprovalStoredPairing, DecodingReadsTheKeysByExactName)
{
    // QJsonObject keeps its keys sorted by name and toJson() indents by default, so the decoder is
    // fed another order and layout than the writer produces.
    QJsonObject object = QJsonDocument::fromJson(pairing().toJson()).object();
    object.insert(QStringLiteral("extra"), 7);
    // One byte short of the usual 16. Decoding hands the 15 bytes through, so the length of a
    // field is not something fromJson enforces.
    object.insert(QStringLiteral("routingTag"), QString::fromLatin1(QByteArray(15, '\x07').toBase64()));
    // Lower case here, upper case in the written form; both must decode to the same UUID.
    object.insert(QStringLiteral("generationID"), QStringLiteral("a1111111-1111-4111-8111-111111111111"));
    const RemoteApprovalStoredPairing read = RemoteApprovalStoredPairing::fromJson(QJsonDocument(object).toJson());
    EXPECT_EQ(read.routingTag.size(), 15);
    EXPECT_EQ(read.generationID, pairing().generationID);
    EXPECT_FALSE(read.toJson().contains("extra"));

    // A missing key is an error, not an empty label. The key put back below with a capital P does
    // not count as the missing one, since names match by exact case.
    object.remove(QStringLiteral("peerLabel"));
    EXPECT_THROW(RemoteApprovalStoredPairing::fromJson(QJsonDocument(object).toJson()), JsonDecodingError);
    object.insert(QStringLiteral("PeerLabel"), QStringLiteral("phone"));
    EXPECT_THROW(RemoteApprovalStoredPairing::fromJson(QJsonDocument(object).toJson()), JsonDecodingError);
    // Starts again from a complete object, because the one above still lacks peerLabel and would
    // throw for that reason instead of for the bad base64.
    QJsonObject badBase64 = QJsonDocument::fromJson(pairing().toJson()).object();
    badBase64.insert(QStringLiteral("macToIPhoneRoot"), QStringLiteral("***"));
    EXPECT_THROW(RemoteApprovalStoredPairing::fromJson(QJsonDocument(badBase64).toJson()), JsonDecodingError);
    EXPECT_THROW(RemoteApprovalStoredPairing::fromJson("[]"), JsonDecodingError);
}

TEST(RemoteApprovalNotificationController, NothingCanBuildOne)
{
    // Checked while compiling: if either constructor becomes available, this test file no longer
    // builds.
    static_assert(!std::is_default_constructible_v<RemoteApprovalNotificationController>);
    static_assert(!std::is_copy_constructible_v<RemoteApprovalNotificationController>);
    // indexOfProperty returns -1 for an unknown name, so 0 or more means that the property is
    // declared.
    EXPECT_EQ(RemoteApprovalNotificationController::staticMetaObject.indexOfProperty("hasPendingApprovalsRoute") >= 0,
              true);
}
