// The transport's rules over the in-memory store: state steps, change tags, batches, lost races,
// the subscription, the pending walk and the error mapping.
#include "RemoteApprovalTransportSupport.h"

#include "remote/transport/RemoteApprovalCloudTransport.h"
#include "remote/transport/RemoteApprovalMemoryRecordStore.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using namespace testing::remote;
using Operation = RemoteApprovalMemoryRecordStore::Operation;
using Code = RemoteApprovalTransportErrorCode;
using PairingState = RemoteApprovalPairingRecord::State;
using EnvelopeState = RemoteApprovalTransportEnvelope::State;

const QUuid kFirst = QUuid::fromString(QLatin1String("A1B2C3D4-0000-4000-8000-000000000001"));
const QUuid kSecond = QUuid::fromString(QLatin1String("a1b2c3d4-0000-4000-8000-000000000002"));
const QUuid kThird = QUuid::fromString(QLatin1String("a1b2c3d4-0000-4000-8000-000000000003"));

class RemoteApprovalTransportTest : public ::testing::Test {
protected:
    std::shared_ptr<RemoteApprovalMemoryRecordStore> store = RemoteApprovalMemoryRecordStore::create();
    RemoteApprovalCloudTransport transport{store};

    RemoteApprovalPairingRecord savedPairing()
    {
        auto saved = awaitOutcome<RemoteApprovalPairingRecord>(
            [&](auto done) { transport.savePairingRecord(pendingPairing(kFirst), done); });
        EXPECT_TRUE(saved.ok());
        return saved.value();
    }

    RemoteApprovalTransportOutcome<RemoteApprovalPairingRecord> advance(RemoteApprovalPairingRecord record,
                                                                       PairingState state, const QString& tag)
    {
        record.state = state;
        record.payload = sealed('p');
        return awaitOutcome<RemoteApprovalPairingRecord>(
            [&](auto done) { transport.updatePairingRecord(record, tag, done); });
    }
};

TEST_F(RemoteApprovalTransportTest, aBatchIsStoredInOrderAndOnlyItsFirstRecordNotifies)
{
    auto saved = awaitOutcome<QList<RemoteApprovalTransportRecord>>([&](auto done) {
        transport.saveApprovalRecords({envelope(kThird, 'c'), envelope(kFirst, 'a'), envelope(kSecond, 'b')}, done);
    });
    ASSERT_TRUE(saved.ok());
    ASSERT_EQ(saved.value().size(), 3);
    EXPECT_EQ(saved.value()[0].envelope, envelope(kThird, 'c'));
    EXPECT_EQ(saved.value()[1].envelope, envelope(kFirst, 'a'));
    EXPECT_EQ(saved.value()[2].envelope, envelope(kSecond, 'b'));
    const QList<std::pair<QString, std::int64_t>> notify{{"a1b2c3d4-0000-4000-8000-000000000003", 1},
                                                          {"a1b2c3d4-0000-4000-8000-000000000001", 0},
                                                          {"a1b2c3d4-0000-4000-8000-000000000002", 0}};
    for (qsizetype index = 0; index < notify.size(); ++index) {
        const auto stored = store->storedRecord(notify[index].first);
        ASSERT_TRUE(stored.has_value()) << index;
        EXPECT_EQ(stored->fields.value("notify"), RemoteApprovalStoreValue(notify[index].second)) << index;
        EXPECT_FALSE(saved.value()[index].changeTag.isEmpty());
        EXPECT_EQ(saved.value()[index].changeTag, stored->changeTag);
    }
    EXPECT_EQ(store->callCount(Operation::saveApprovalBatch), 1);
}

TEST_F(RemoteApprovalTransportTest, aBatchThatCannotBeStoredSendsNothing)
{
    auto closed = envelope(kSecond);
    closed.state = EnvelopeState::closed;
    const QList<QList<RemoteApprovalTransportEnvelope>> batches{
        {}, {envelope(kFirst), envelope(kFirst, 'b')}, {envelope(kFirst), closed}};
    for (const auto& batch : batches) {
        auto saved = awaitOutcome<QList<RemoteApprovalTransportRecord>>(
            [&](auto done) { transport.saveApprovalRecords(batch, done); });
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error(), RemoteApprovalTransportError::conflict());
    }
    EXPECT_EQ(store->callCount(Operation::saveApprovalBatch), 0);
}

TEST_F(RemoteApprovalTransportTest, aBatchWithATakenIdStoresNoneOfItsRecords)
{
    store->putStoredRecord(RemoteApprovalCloudTransport::encodeApprovalRecord(envelope(kSecond, 'x'), true));
    auto saved = awaitOutcome<QList<RemoteApprovalTransportRecord>>(
        [&](auto done) { transport.saveApprovalRecords({envelope(kFirst), envelope(kSecond)}, done); });
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), RemoteApprovalTransportError::conflict());
    EXPECT_FALSE(store->storedRecord(RemoteApprovalCloudTransport::recordName(kFirst)).has_value());
}

TEST_F(RemoteApprovalTransportTest, aPairingMovesOneStepAtATimeOnTheTagLastSeen)
{
    const auto pending = savedPairing();
    EXPECT_EQ(advance(pending, PairingState::macConfirmed, pending.changeTag).error(),
              RemoteApprovalTransportError::conflict());
    EXPECT_EQ(advance(pending, PairingState::phoneReady, QStringLiteral("\"stale\"")).error(),
              RemoteApprovalTransportError::conflict());
    auto ready = advance(pending, PairingState::phoneReady, pending.changeTag);
    ASSERT_TRUE(ready.ok());
    EXPECT_EQ(ready.value().state, PairingState::phoneReady);
    EXPECT_NE(ready.value().changeTag, pending.changeTag);
    // The tag the phone step replaced is stale now.
    EXPECT_EQ(advance(ready.value(), PairingState::macConfirmed, pending.changeTag).error(),
              RemoteApprovalTransportError::conflict());
    auto confirmed = advance(ready.value(), PairingState::macConfirmed, ready.value().changeTag);
    ASSERT_TRUE(confirmed.ok());
    auto committed = advance(confirmed.value(), PairingState::phoneCommitted, confirmed.value().changeTag);
    ASSERT_TRUE(committed.ok());
    EXPECT_EQ(advance(committed.value(), PairingState::phoneCommitted, committed.value().changeTag).error(),
              RemoteApprovalTransportError::conflict());
}

TEST_F(RemoteApprovalTransportTest, aWriterBetweenFetchAndSaveMakesTheUpdateLose)
{
    const auto pending = savedPairing();
    store->setHook([&](Operation operation, const QString& name) -> std::optional<RemoteApprovalStoreError> {
        if (operation == Operation::saveRecord) {
            auto other = *store->storedRecord(name);
            other.fields.insert("transportState", QStringLiteral("phoneReady"));
            other.fields.insert("nonce", QByteArray(12, 'o'));
            other.fields.insert("ciphertext", QByteArray(16, 'o'));
            store->putStoredRecord(other);
        }
        return std::nullopt;
    });
    EXPECT_EQ(advance(pending, PairingState::phoneReady, pending.changeTag).error(),
              RemoteApprovalTransportError::conflict());
    EXPECT_EQ(store->storedRecord(RemoteApprovalCloudTransport::recordName(kFirst))->fields.value("nonce"),
              RemoteApprovalStoreValue(QByteArray(12, 'o')));
}

TEST_F(RemoteApprovalTransportTest, aPairingIsCreatedOnlyPendingAndOnlyOnce)
{
    auto ready = pendingPairing(kFirst);
    ready.state = PairingState::phoneReady;
    ready.payload = sealed('p');
    EXPECT_EQ(awaitOutcome<RemoteApprovalPairingRecord>([&](auto done) { transport.savePairingRecord(ready, done); }).error(),
              RemoteApprovalTransportError::conflict());
    EXPECT_EQ(store->callCount(Operation::saveRecord), 0);
    savedPairing();
    EXPECT_EQ(awaitOutcome<RemoteApprovalPairingRecord>(
                  [&](auto done) { transport.savePairingRecord(pendingPairing(kFirst), done); })
                  .error(),
              RemoteApprovalTransportError::conflict());
    EXPECT_EQ(awaitOutcome<RemoteApprovalPairingRecord>([&](auto done) { transport.fetchPairingRecord(kSecond, done); })
                  .error(),
              RemoteApprovalTransportError::notFound());
}

} // namespace
} // namespace kestrow
