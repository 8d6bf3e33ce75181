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

// Written with capitals on purpose: record names use the lowercase form, and the tests that look
// up this id by its literal name check that conversion.
const QUuid kFirst = QUuid::fromString(QLatin1String("A1B2C3D4-0000-4000-8000-000000000001"));
const QUuid kSecond = QUuid::fromString(QLatin1String("a1b2c3d4-0000-4000-8000-000000000002"));
const QUuid kThird = QUuid::fromString(QLatin1String("a1b2c3d4-0000-4000-8000-000000000003"));

// Each test gets a fresh store and a transport on top of it. Tests drive the transport and then
// inspect or alter the store directly, which shows what was really written and not only what the
// transport answered.
class RemoteApprovalTransportTest : public ::testing::Test {
protected:
    // Must stay above the transport, which is built from it; members are initialized in the order
    // they are declared.
    std::shared_ptr<RemoteApprovalMemoryRecordStore> store = RemoteApprovalMemoryRecordStore::create();
    RemoteApprovalCloudTransport transport{store};

    // Gives a test its starting point, a pending record under kFirst with the change tag the store
    // assigned. The check inside is an EXPECT because GoogleTest's ASSERT macros need a function
    // that returns void.
    RemoteApprovalPairingRecord savedPairing()
    {
        auto saved = awaitOutcome<RemoteApprovalPairingRecord>(
            [&](auto done) { transport.savePairingRecord(pendingPairing(kFirst), done); });
        EXPECT_TRUE(saved.ok());
        return saved.value();
    }

    // The record comes by value, so the caller's copy keeps its old state and can be used for
    // another attempt. The tag is a separate argument, which lets a test combine a correct step
    // with a stale tag.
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
        // The ids are deliberately out of sorted order, so an answer ordered by id, for instance
        // one read straight from a map keyed by name, would fail the checks below.
        transport.saveApprovalRecords({envelope(kThird, 'c'), envelope(kFirst, 'a'), envelope(kSecond, 'b')}, done);
    });
    ASSERT_TRUE(saved.ok());
    ASSERT_EQ(saved.value().size(), 3);
    EXPECT_EQ(saved.value()[0].envelope, envelope(kThird, 'c'));
    EXPECT_EQ(saved.value()[1].envelope, envelope(kFirst, 'a'));
    EXPECT_EQ(saved.value()[2].envelope, envelope(kSecond, 'b'));
    // Only the first record carries 1, so a batch of three requests raises one alert instead of
    // three.
    const QList<std::pair<QString, std::int64_t>> notify{{"a1b2c3d4-0000-4000-8000-000000000003", 1},
                                                         {"a1b2c3d4-0000-4000-8000-000000000001", 0},
                                                         {"a1b2c3d4-0000-4000-8000-000000000002", 0}};
    for (qsizetype index = 0; index < notify.size(); ++index) {
        const auto stored = store->storedRecord(notify[index].first);
        ASSERT_TRUE(stored.has_value()) << index;
        EXPECT_EQ(stored->fields.value("notify"), RemoteApprovalStoreValue(notify[index].second)) << index;
        EXPECT_FALSE(saved.value()[index].changeTag.isEmpty());
        // The caller needs the tag of its own record for the next update; a tag taken from a
        // neighbor in the batch would make that update fail as a conflict.
        EXPECT_EQ(saved.value()[index].changeTag, stored->changeTag);
    }
    EXPECT_EQ(store->callCount(Operation::saveApprovalBatch), 1);
}

TEST_F(RemoteApprovalTransportTest, aBatchThatCannotBeStoredSendsNothing)
{
    auto closed = envelope(kSecond);
    closed.state = EnvelopeState::closed;
    // An empty batch, the same id twice, and a record that isn't pending. In the last two the
    // first envelope is good on its own, so the whole batch has to be checked before anything is
    // sent.
    const QList<QList<RemoteApprovalTransportEnvelope>> batches{
        {}, {envelope(kFirst), envelope(kFirst, 'b')}, {envelope(kFirst), closed}};
    for (const auto& batch : batches) {
        auto saved = awaitOutcome<QList<RemoteApprovalTransportRecord>>(
            [&](auto done) { transport.saveApprovalRecords(batch, done); });
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error(), RemoteApprovalTransportError::conflict());
    }
    // Shows that the conflict was decided in the transport: a refusal by the store would have
    // counted as a call.
    EXPECT_EQ(store->callCount(Operation::saveApprovalBatch), 0);
}

TEST_F(RemoteApprovalTransportTest, aBatchWithATakenIdStoresNoneOfItsRecords)
{
    // Placed in the store directly, so the id is taken without the transport having seen it. Only
    // the store can notice the clash.
    store->putStoredRecord(RemoteApprovalCloudTransport::encodeApprovalRecord(envelope(kSecond, 'x'), true));
    auto saved = awaitOutcome<QList<RemoteApprovalTransportRecord>>([&](auto done) {
        transport.saveApprovalRecords({envelope(kFirst), envelope(kSecond)}, done);
    });
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), RemoteApprovalTransportError::conflict());
    // The free id comes first in the batch, so a store that wrote records one by one would have
    // left it behind.
    EXPECT_FALSE(store->storedRecord(RemoteApprovalCloudTransport::recordName(kFirst)).has_value());
}

// The steps run from pending to phoneReady, macConfirmed and phoneCommitted. An update needs both
// the next state in that order and the current change tag, and each half is tested with the other
// one correct.
TEST_F(RemoteApprovalTransportTest, aPairingMovesOneStepAtATimeOnTheTagLastSeen)
{
    const auto pending = savedPairing();
    // The tag is current here, so the skipped step is the only reason for the refusal.
    EXPECT_EQ(advance(pending, PairingState::macConfirmed, pending.changeTag).error(),
              RemoteApprovalTransportError::conflict());
    EXPECT_EQ(advance(pending, PairingState::phoneReady, QStringLiteral("\"stale\"")).error(),
              RemoteApprovalTransportError::conflict());
    // The original tag still works after two refused updates, so neither of them touched the
    // stored record.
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
    // Writing the last state again is refused even with the newest tag: a repeat doesn't count as
    // a step.
    EXPECT_EQ(advance(committed.value(), PairingState::phoneCommitted, committed.value().changeTag).error(),
              RemoteApprovalTransportError::conflict());
}

TEST_F(RemoteApprovalTransportTest, aWriterBetweenFetchAndSaveMakesTheUpdateLose)
{
    const auto pending = savedPairing();
    // Set after the record was created, so it acts on the update alone. When the transport's save
    // arrives, the hook first rewrites the stored record as another device would, which leaves the
    // transport holding a tag from before that write.
    store->setHook([&](Operation operation, const QString& name) -> std::optional<RemoteApprovalStoreError> {
        if (operation == Operation::saveRecord) {
            auto other = *store->storedRecord(name);
            other.fields.insert("transportState", QStringLiteral("phoneReady"));
            other.fields.insert("nonce", QByteArray(12, 'o'));
            other.fields.insert("ciphertext", QByteArray(16, 'o'));
            store->putStoredRecord(other);
        }
        // No error is injected, so the save goes on and the conflict comes from the store's own
        // comparison.
        return std::nullopt;
    });
    EXPECT_EQ(advance(pending, PairingState::phoneReady, pending.changeTag).error(),
              RemoteApprovalTransportError::conflict());
    // The other writer's nonce is still there, so the losing update overwrote nothing.
    EXPECT_EQ(store->storedRecord(RemoteApprovalCloudTransport::recordName(kFirst))->fields.value("nonce"),
              RemoteApprovalStoreValue(QByteArray(12, 'o')));
}

TEST_F(RemoteApprovalTransportTest, aPairingIsCreatedOnlyPendingAndOnlyOnce)
{
    auto ready = pendingPairing(kFirst);
    ready.state = PairingState::phoneReady;
    ready.payload = sealed('p');
    EXPECT_EQ(
        awaitOutcome<RemoteApprovalPairingRecord>([&](auto done) { transport.savePairingRecord(ready, done); }).error(),
        RemoteApprovalTransportError::conflict());
    // A first save in a later state is turned away before the store is asked.
    EXPECT_EQ(store->callCount(Operation::saveRecord), 0);
    savedPairing();
    // The id is taken now, so a second save must not replace the record, even with the same
    // content.
    EXPECT_EQ(awaitOutcome<RemoteApprovalPairingRecord>([&](auto done) {
                  transport.savePairingRecord(pendingPairing(kFirst), done);
              }).error(),
              RemoteApprovalTransportError::conflict());
    EXPECT_EQ(awaitOutcome<RemoteApprovalPairingRecord>([&](auto done) {
                  transport.fetchPairingRecord(kSecond, done);
              }).error(),
              RemoteApprovalTransportError::notFound());
}

TEST_F(RemoteApprovalTransportTest, aPairingRecordIsDeletedInAnyStateAndAGoneOneIsDeletedAlready)
{
    const auto pending = savedPairing();
    const auto ready = advance(pending, PairingState::phoneReady, pending.changeTag);
    ASSERT_TRUE(ready.ok());
    // Deletion takes only the id, with no tag or state, so a pairing can be cleared away however
    // far it got.
    EXPECT_TRUE(awaitOutcome<std::monostate>([&](auto done) { transport.deletePairingRecord(kFirst, done); }).ok());
    EXPECT_FALSE(store->storedRecord(QStringLiteral("a1b2c3d4-0000-4000-8000-000000000001")).has_value());
    EXPECT_EQ(awaitOutcome<RemoteApprovalPairingRecord>([&](auto done) {
                  transport.fetchPairingRecord(kFirst, done);
              }).error(),
              RemoteApprovalTransportError::notFound());
    // A repeated deletion succeeds, so a caller that never received the first answer can simply
    // try again.
    EXPECT_TRUE(awaitOutcome<std::monostate>([&](auto done) { transport.deletePairingRecord(kFirst, done); }).ok());
}

TEST_F(RemoteApprovalTransportTest, anApprovalMovesForwardWithItsIdTagAndExpiryFixed)
{
    auto saved = awaitOutcome<QList<RemoteApprovalTransportRecord>>(
        [&](auto done) { transport.saveApprovalRecords({envelope(kFirst)}, done); });
    ASSERT_TRUE(saved.ok());
    const RemoteApprovalTransportRecord pending = saved.value().first();
    auto update = [&](RemoteApprovalTransportEnvelope next, const QString& tag) {
        return awaitOutcome<RemoteApprovalTransportRecord>(
            [&](auto done) { transport.updateApprovalRecord(next, tag, done); });
    };
    // Each attempt starts from the stored envelope and changes one fixed field besides the state.
    // The tag is current and pending to responded is a forward step, so the changed field alone
    // causes the conflict.
    auto changed = pending.envelope;
    changed.state = EnvelopeState::responded;
    changed.routingTag = QByteArray(16, 'x');
    EXPECT_EQ(update(changed, pending.changeTag).error(), RemoteApprovalTransportError::conflict());
    changed = pending.envelope;
    changed.state = EnvelopeState::responded;
    changed.expiresAtMilliseconds += 1;
    EXPECT_EQ(update(changed, pending.changeTag).error(), RemoteApprovalTransportError::conflict());

    // Closing straight from pending is allowed; responded is not a required stop on the way.
    auto closed = pending.envelope;
    closed.state = EnvelopeState::closed;
    auto done = update(closed, pending.changeTag);
    ASSERT_TRUE(done.ok());
    // The record was saved as the first of its batch with notify at 1. An update sets it to 0, so
    // later writes don't count as new requests.
    EXPECT_EQ(store->storedRecord(RemoteApprovalCloudTransport::recordName(kFirst))->fields.value("notify"),
              RemoteApprovalStoreValue(std::int64_t(0)));
    auto reopened = closed;
    reopened.state = EnvelopeState::responded;
    // The tag is the one just returned, so the refusal is about going backward from closed.
    EXPECT_EQ(update(reopened, done.value().changeTag).error(), RemoteApprovalTransportError::conflict());

    EXPECT_TRUE(
        awaitOutcome<std::monostate>([&](auto finished) { transport.deleteApprovalRecords(kFirst, finished); }).ok());
    // Deleting what is gone already completes.
    EXPECT_TRUE(
        awaitOutcome<std::monostate>([&](auto finished) { transport.deleteApprovalRecords(kFirst, finished); }).ok());
}

// A store whose answers to a save carry a key no record has: the write itself went through.
class GarblingStore final : public RemoteApprovalRecordStore {
public:
    // Shares the fixture's store, so a test can compare a garbled answer with what was really
    // written.
    explicit GarblingStore(std::shared_ptr<RemoteApprovalMemoryRecordStore> inner) : m_inner(std::move(inner)) {}

    void ensureZone(RemoteApprovalStoreCompletion<std::monostate> done) override { m_inner->ensureZone(done); }
    void fetchRecord(const QString& name, RemoteApprovalStoreCompletion<RemoteApprovalStoreRecord> done) override
    {
        m_inner->fetchRecord(name, done);
    }
    void saveRecord(const RemoteApprovalStoreRecord& record,
                    RemoteApprovalStoreCompletion<RemoteApprovalStoreRecord> done) override
    {
        // The inner store does its work first and only the answer is changed on its way back.
        // Failures pass through as they are.
        m_inner->saveRecord(record, [done](RemoteApprovalStoreOutcome<RemoteApprovalStoreRecord> saved) {
            if (saved.ok())
                saved.value().fields.insert("garbled", true);
            done(saved);
        });
    }
    void deleteRecord(const QString& name, const QString& tag,
                      RemoteApprovalStoreCompletion<std::monostate> done) override
    {
        m_inner->deleteRecord(name, tag, done);
    }
    RemoteApprovalStorePageFetcher makePendingRecordPageFetcher() override
    {
        return m_inner->makePendingRecordPageFetcher();
    }
    void deleteMalformedRecords(const QStringList& names, RemoteApprovalStoreCompletion<std::monostate> done) override
    {
        m_inner->deleteMalformedRecords(names, done);
    }
    void fetchSubscription(const QString& id,
                           RemoteApprovalStoreCompletion<RemoteApprovalStoreSubscription> done) override
    {
        m_inner->fetchSubscription(id, done);
    }
    void saveSubscription(const RemoteApprovalStoreSubscription& subscription,
                          RemoteApprovalStoreCompletion<RemoteApprovalStoreSubscription> done) override
    {
        m_inner->saveSubscription(subscription, done);
    }
    void deleteSubscription(const QString& id, RemoteApprovalStoreCompletion<std::monostate> done) override
    {
        m_inner->deleteSubscription(id, done);
    }
    void saveApprovalBatch(const QList<RemoteApprovalStoreRecord>& records, bool atomically,
                           RemoteApprovalStoreCompletion<QMap<QString, RemoteApprovalStoreRecordResult>> done) override
    {
        // Batch answers are handed on unchanged; only saves of a single record are garbled.
        m_inner->saveApprovalBatch(records, atomically, done);
    }

private:
    std::shared_ptr<RemoteApprovalMemoryRecordStore> m_inner;
};

TEST_F(RemoteApprovalTransportTest, aWriteThatSucceededStaysASuccessWhenItsAnswerDoesNotDecode)
{
    // A second transport over the same memory store, so the two saves below use different ids to
    // keep out of each other's way.
    RemoteApprovalCloudTransport garbled(std::make_shared<GarblingStore>(store));
    auto saved = awaitOutcome<RemoteApprovalRevocationRecord>(
        [&](auto done) { garbled.saveRevocationRecord(revocation(kThird), done); });
    ASSERT_TRUE(saved.ok());
    // The answer can't be decoded, so the record returned has to match what was sent. Reporting an
    // error instead would lead the caller to repeat a write that is already stored, and the repeat
    // would end in a conflict.
    EXPECT_EQ(saved.value().envelope, revocation(kThird));
    // The tag still has to be the store's real one, or the caller could not continue from this
    // record.
    EXPECT_EQ(saved.value().changeTag,
              store->storedRecord(RemoteApprovalCloudTransport::recordName(kThird))->changeTag);

    auto pairing = awaitOutcome<RemoteApprovalPairingRecord>(
        [&](auto done) { garbled.savePairingRecord(pendingPairing(kSecond), done); });
    ASSERT_TRUE(pairing.ok());
    EXPECT_EQ(pairing.value().bootstrap, pendingPairing(kSecond).bootstrap);
    EXPECT_FALSE(pairing.value().changeTag.isEmpty());
}

TEST_F(RemoteApprovalTransportTest, aRevocationThatIsNotThereIsNoneAndAMalformedOneIsAnError)
{
    auto missing = awaitOutcome<std::optional<RemoteApprovalRevocationRecord>>(
        [&](auto done) { transport.fetchRevocationRecords(kSecond, done); });
    // An absent revocation is a normal result with an empty value, unlike an absent pairing, which
    // is reported as notFound.
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing.value().has_value());

    auto record = RemoteApprovalCloudTransport::encodeRevocationRecord(revocation(kSecond));
    // A state that a revocation may not have. The result must be an error and not an empty value,
    // since that would tell the caller that no revocation exists.
    record.fields.insert("transportState", QStringLiteral("responded"));
    store->putStoredRecord(record);
    EXPECT_EQ(awaitOutcome<std::optional<RemoteApprovalRevocationRecord>>([&](auto done) {
                  transport.fetchRevocationRecords(kSecond, done);
              }).error(),
              RemoteApprovalTransportError::malformedRecord());
}

TEST_F(RemoteApprovalTransportTest, theSubscriptionIsInstalledOnlyWhenMissingOrUnfit)
{
    auto ensure = [&] {
        return awaitOutcome<std::monostate>([&](auto done) { transport.ensurePendingApprovalSubscription(done); });
    };
    const QString current = RemoteApprovalCloudTransport::pendingApprovalSubscriptionID;
    // Only the id is filled in, which is enough for the old subscription to be found and removed.
    RemoteApprovalStoreSubscription legacy;
    legacy.subscriptionID = RemoteApprovalCloudTransport::legacySubscriptionIDV1;
    store->putStoredSubscription(legacy);
    ASSERT_TRUE(ensure().ok());
    EXPECT_EQ(store->storedSubscription(current), RemoteApprovalCloudTransport::makePendingApprovalSubscription());
    EXPECT_FALSE(store->storedSubscription(RemoteApprovalCloudTransport::legacySubscriptionIDV1));
    // Records placed with putStoredSubscription don't count as calls, so the counter shows only
    // what the transport saved.
    EXPECT_EQ(store->callCount(Operation::saveSubscription), 1);

    // A fitting one stays, whatever its texts.
    auto fitting = RemoteApprovalCloudTransport::makePendingApprovalSubscription();
    // A different title alone must not cause a rewrite, so the stored object has to stay exactly
    // as it was.
    fitting.notificationInfo->title = QStringLiteral("Older title");
    store->putStoredSubscription(fitting);
    ASSERT_TRUE(ensure().ok());
    EXPECT_EQ(store->callCount(Operation::saveSubscription), 1);
    EXPECT_EQ(store->storedSubscription(current), fitting);

    // One that collapses alerts is replaced.
    auto collapsing = fitting;
    // With a collapse key a later alert can take the place of an earlier one, and a request could
    // go unseen. The replacement is the complete current subscription, so the older title goes as
    // well.
    collapsing.notificationInfo->collapseKey = QStringLiteral("one");
    store->putStoredSubscription(collapsing);
    ASSERT_TRUE(ensure().ok());
    EXPECT_EQ(store->callCount(Operation::saveSubscription), 2);
    EXPECT_EQ(store->storedSubscription(current), RemoteApprovalCloudTransport::makePendingApprovalSubscription());
}

TEST(RemoteApprovalTransportErrorTest, storeFailuresMapToTheTransportsKinds)
{
    using Store = RemoteApprovalStoreErrorCode;
    // Passing troubles become retryable and keep the delay the store asked for, or none if it gave
    // none. A failed batch counts as a conflict, like a changed record, which is what a batch with
    // a taken id relies on.
    const std::vector<std::pair<RemoteApprovalStoreError, RemoteApprovalTransportError>> cases{
        {RemoteApprovalStoreError(Store::requestRateLimited, 30.0), RemoteApprovalTransportError::retryable(30.0)},
        {RemoteApprovalStoreError(Store::networkUnavailable), RemoteApprovalTransportError::retryable(std::nullopt)},
        {RemoteApprovalStoreError(Store::networkFailure), RemoteApprovalTransportError::retryable(std::nullopt)},
        {RemoteApprovalStoreError(Store::serviceUnavailable, 5.0), RemoteApprovalTransportError::retryable(5.0)},
        {RemoteApprovalStoreError(Store::zoneBusy), RemoteApprovalTransportError::retryable(std::nullopt)},
        {RemoteApprovalStoreError(Store::serverRecordChanged), RemoteApprovalTransportError::conflict()},
        {RemoteApprovalStoreError(Store::batchRequestFailed), RemoteApprovalTransportError::conflict()},
        {RemoteApprovalStoreError(Store::unknownItem), RemoteApprovalTransportError::notFound()},
        {RemoteApprovalStoreError(Store::zoneNotFound), RemoteApprovalTransportError::notFound()},
        {RemoteApprovalStoreError(Store::invalidResource), RemoteApprovalTransportError::malformedRecord()},
        {RemoteApprovalStoreError(Store::notAuthenticated), RemoteApprovalTransportError::unavailable()},
        {RemoteApprovalStoreError(Store::other), RemoteApprovalTransportError::unavailable()},
    };
    for (const auto& [failure, expected] : cases)
        EXPECT_EQ(RemoteApprovalCloudTransport::mapError(failure), expected) << failure.message().toStdString();
    // Equality has to include the delay. If it did not, the rows above would pass even with the
    // delay lost or altered.
    EXPECT_NE(RemoteApprovalTransportError::retryable(30.0), RemoteApprovalTransportError::retryable(31.0));
}

} // namespace
} // namespace kestrow
