/*
 * Plays this computer's service and the phone's against each other over one record store, then
 * checks what the store, both keychains and the reported statuses hold. Pairing comes first,
 * because publishing, decisions and revocation all need the pairing it leaves in the keychains.
 * The tests move the services' clock by hand, so expiry needs no waiting. The race rows put the
 * coordinator on top with captured delays that run only when fired, and play once over the
 * in-memory store and once over WebDAV. With the in-memory store a test can also write records
 * itself, as another writer would.
 */
#include "remote/service/RemoteApprovalCoordinator.h"
#include "remote/tests/RemoteApprovalPeers.h"
#include "remote/transport/RemoteApprovalMemoryRecordStore.h"
#include "remote/transport/RemoteApprovalWebDAVStore.h"
#include "testing/ApacheDavServer.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using namespace std::chrono_literals;
using namespace kestrow::testing::remote;
using Outcome = RemoteJITApprovalOutcome;
using ErrorCode = RemoteApprovalServiceErrorCode;
using Status = RemoteApprovalPairingStatus;

// Empty both for success and for an error of another type, so a comparison with a code fails in
// either case. Where success is meant, the tests check the pointer itself.
std::optional<ErrorCode> codeOf(const std::exception_ptr& error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const RemoteApprovalServiceError& serviceError) {
        return serviceError.code();
    } catch (...) {
        return std::nullopt;
    }
}

// Unlike codeOf this has no branch for success: it needs a non-null error, because rethrowing a
// null exception_ptr is undefined.
std::optional<RemoteApprovalTransportErrorCode> transportCodeOf(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const RemoteApprovalTransportError& transportError) {
        return transportError.code();
    } catch (...) {
        return std::nullopt;
    }
}

QString text(const RemoteApprovalStoreRecord& record, const char* key)
{
    // A missing field gives a default value rather than an error; together with the type check
    // below, a field that is absent or not text reads as an empty string.
    const RemoteApprovalStoreValue value = record.fields.value(QLatin1String(key));
    return std::holds_alternative<QString>(value) ? std::get<QString>(value) : QString();
}

std::int64_t integer(const RemoteApprovalStoreRecord& record, const char* key)
{
    const RemoteApprovalStoreValue value = record.fields.value(QLatin1String(key));
    // -1 stands for a field of another type; the tests expect only values of 0 and above, so it
    // cannot be mistaken for one of them.
    return std::holds_alternative<std::int64_t>(value) ? std::get<std::int64_t>(value) : -1;
}

// A delay the coordinator asked for, kept until a test fires it. Cancelling only sets a flag; the
// entry stays in its list and Race::fire passes over it.
struct Pending : RemoteApprovalCancellable {
    std::chrono::nanoseconds delay{};
    std::function<void()> then;
    bool cancelled = false;
    void cancel() override { cancelled = true; }
};

// The coordinator over the real service, a center on a hand-moved clock, delays the test fires,
// and a local prompt the test answers.
struct Race {
    // Held by reference, so the peers must outlive the race. The lambdas below capture the Race
    // itself, which therefore must not be moved or copied.
    RemoteApprovalPeers& peers;
    // The center's own clock, separate from the peers' now: moving one does not move the other.
    std::chrono::nanoseconds centerNow = 100s;
    std::shared_ptr<RemoteApprovalCenter> center = std::make_shared<RemoteApprovalCenter>([this] { return centerNow; });
    // Pauses between poll passes, run by pollUntil. They are kept apart from the timers so that
    // polling cannot set off a timeout by accident.
    std::vector<std::shared_ptr<Pending>> sleeps;
    // Run only when a row calls fire on this list, as the timeout row does.
    std::vector<std::shared_ptr<Pending>> timers;
    std::shared_ptr<RemoteApprovalCoordinator> coordinator;
    // Filled when the coordinator opens the local prompt. Calling it is the local user answering;
    // as long as no row does, the prompt stays open.
    RemoteApprovalCoordinator::Completion localAnswer;
    int dismissals = 0;
    // Empty until the race is decided, which is what the waiting loops test for.
    std::optional<Outcome> outcome;
    std::shared_ptr<RemoteApprovalCancellable> ticket;

    explicit Race(RemoteApprovalPeers& p) : peers(p)
    {
        // Makes a scheduler that records into the given list instead of waiting. The list is
        // captured by reference, so one helper serves both sleeps and timers.
        auto into = [](std::vector<std::shared_ptr<Pending>>& list) {
            return [&list](std::chrono::nanoseconds delay, std::function<void()> then) {
                auto pending = std::make_shared<Pending>();
                pending->delay = delay;
                pending->then = std::move(then);
                list.push_back(pending);
                return pending;
            };
        };
        coordinator = std::make_shared<RemoteApprovalCoordinator>(center, peers.mac, into(sleeps), into(timers),
                                                                  [](RemoteApprovalDiagnosticEvent) {});
    }

    void start(const QList<RemoteJITApprovalRequest>& requests)
    {
        ticket = coordinator->requestApproval(
            requests,
            [this](RemoteApprovalCoordinator::Completion answer) {
                // Kept instead of answered, so the phone, the timeout or a cancel can win the
                // race.
                localAnswer = std::move(answer);
                return std::make_shared<RemoteApprovalCancellation>();
            },
            [this] { ++dismissals; }, [this](Outcome o) { outcome = o; });
        ASSERT_TRUE(ticket);
    }
    // Runs the first entry that is not cancelled, has not run yet and is no longer than the limit,
    // and reports whether there was one. With a limit of 2 s a 90 s entry is left alone.
    static bool fire(std::vector<std::shared_ptr<Pending>>& list, std::chrono::nanoseconds longest)
    {
        for (const auto& pending : list)
            if (!pending->cancelled && pending->then && pending->delay <= longest) {
                // The callback is taken out before it is called, so an entry runs once even if it
                // leads back here. The loop must end right after, since the callback may append to
                // this list and invalidate its iterators.
                std::exchange(pending->then, nullptr)();
                return true;
            }
        return false;
    }
    // Lets the poll passes run, pause after pause, until `condition` holds.
    bool pollUntil(const std::function<bool()>& condition, int timeoutMilliseconds = 20'000)
    {
        // Each pass runs at most one pause and then tests the condition; in between, qWaitFor
        // processes events so that store replies can arrive and the coordinator can ask for its
        // next pause.
        return QTest::qWaitFor(
            [&] {
                fire(sleeps, 2s);
                return condition();
            },
            timeoutMilliseconds);
    }
    // The phone answers what it finds pending once, as a phone polling the collection does, and
    // the race runs until it has its outcome.
    bool phoneAnswersUntilDecided(RemoteJITApprovalDecisionValue value)
    {
        // A non-null pointer means the phone's pass failed, and then waiting for an outcome would
        // only run into the timeout. The phone looks once, so the requests must already be in the
        // store.
        if (peers.phoneAnswers(value))
            return false;
        return pollUntil([&] { return outcome.has_value(); });
    }
    bool published(const QUuid& id) { return peers.stored(id).has_value(); }
};

class RemoteApprovalServicePairing : public ::testing::Test {
protected:
    // googletest builds a new fixture for every test, so each starts unpaired with an empty store.
    RemoteApprovalPeers peers{RemoteApprovalMemoryRecordStore::create()};
};

TEST_F(RemoteApprovalServicePairing, FullPairingStoresTheSamePairingOnBothEndsAndThePhoneIsShownByItsKey)
{
    peers.pair();
    // Read back through the identity stores and not from the service snapshots, so this checks
    // what was really saved on each end.
    const auto macPairing = peers.macIdentity->loadActivePairing();
    const auto phonePairing = peers.phoneIdentity->loadActivePairing();
    ASSERT_TRUE(macPairing && phonePairing);
    // Compared field by field because the two pairings are not equal as a whole: each end stores
    // the other's name as its peer label.
    EXPECT_EQ(macPairing->generationID, phonePairing->generationID);
    EXPECT_EQ(macPairing->macToIPhoneRoot, phonePairing->macToIPhoneRoot);
    EXPECT_EQ(macPairing->iphoneToMacRoot, phonePairing->iphoneToMacRoot);
    EXPECT_EQ(macPairing->routingTag, phonePairing->routingTag);
    EXPECT_EQ(macPairing->peerLabel, QStringLiteral("Dana's Phone"));
    EXPECT_EQ(phonePairing->peerLabel, QStringLiteral("build-host"));
    // The stored fingerprint is the SHA-256 of the phone's X9.63 public key, which ties the
    // pairing to the key the phone signs with.
    EXPECT_EQ(macPairing->iphoneSigningKeyFingerprint, crypto::sha256(peers.phoneKey->signingPublicKeyX963()));
    const RemoteApprovalPeer peer = std::get<Status::Paired>(peers.mac->snapshot().pairing.value()).peer;
    EXPECT_EQ(peer.deviceID, peers.phoneKey->deviceID());
    EXPECT_EQ(peer.signingKeyFingerprint, macPairing->iphoneSigningKeyFingerprint);
    // The phone shows this computer: its device and its key.
    const RemoteApprovalPeer macPeer = std::get<Status::Paired>(peers.phone->snapshot().pairing.value()).peer;
    EXPECT_EQ(macPeer.deviceID, macPairing->macDeviceID);
    EXPECT_EQ(macPeer.signingKeyFingerprint, macPairing->macSigningKeyFingerprint);
    // Another Mac-role service over the same keychain starts paired with the same phone.
    EXPECT_EQ(peers.makeMac()->snapshot().pairing, peers.mac->snapshot().pairing);
}

TEST_F(RemoteApprovalServicePairing, BeginPublishesAPendingRecordExpiringFiveMinutesOnAndTheQRText)
{
    // A small start value makes the expiry easy to read: 1'000 plus five minutes (300'000 ms)
    // gives 301'000.
    peers.now = 1'000;
    ASSERT_FALSE(RemoteApprovalPeers::run([&](auto done) { peers.mac->beginMacPairing(done); }));
    const Status::MacChallenge challenge = std::get<Status::MacChallenge>(peers.mac->snapshot().pairing.value());
    EXPECT_EQ(challenge.expiresAtMilliseconds, 301'000);
    EXPECT_TRUE(challenge.qrPayload.startsWith(QStringLiteral("kestrow-remote-jit-v1:")));
    // The record ID travels inside the QR text, so the test finds the record the way the phone
    // does: text to bytes, bytes to bootstrap, bootstrap to ID.
    const auto bytes = RemoteApprovalPairingMessages::bootstrapBytesFromQRText(challenge.qrPayload);
    ASSERT_TRUE(bytes);
    const auto bootstrap = RemoteApprovalPairingMessages::decodeDocument<PairingMacBootstrap>(*bytes);
    ASSERT_TRUE(bootstrap);
    const auto record = peers.stored(bootstrap->unsignedPart.recordID);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->recordType, QStringLiteral("RemoteJITPairingV1"));
    EXPECT_EQ(text(*record, "transportState"), QStringLiteral("pending"));
    EXPECT_EQ(integer(*record, "expiresAt"), 301'000);
    // The record holds exactly the bytes carried by the QR text, not a second encoding of the same
    // document.
    EXPECT_EQ(record->fields.value(QStringLiteral("bootstrap")), RemoteApprovalStoreValue(*bytes));
    EXPECT_FALSE(record->fields.contains(QStringLiteral("nonce")));
}

// The Mac's pairing state machine, row by row: what each step does at its edges.
struct PairingRow {
    // Also becomes the test's name, so it must be unique in the table and consist of letters,
    // digits and underscores.
    const char* name;
    // Returns nothing, because the ASSERT macros leave with a plain return. A failed one ends only
    // this function, not the test that called it.
    std::function<void(RemoteApprovalPeers&)> play;
};

// googletest finds this by argument lookup and prints a row by its name instead of dumping its
// bytes.
void PrintTo(const PairingRow& row, std::ostream* out)
{
    *out << row.name;
}

class RemoteApprovalServicePairingTable : public ::testing::TestWithParam<PairingRow> {};

TEST_P(RemoteApprovalServicePairingTable, Behaves)
{
    RemoteApprovalPeers peers{RemoteApprovalMemoryRecordStore::create()};
    GetParam().play(peers);
}

// Like the helpers after it, this waits until the operation completes and returns its error, null
// on success. Rows that need an operation still in flight call the service directly.
std::exception_ptr begin(RemoteApprovalPeers& p)
{
    return RemoteApprovalPeers::run([&](auto done) { p.mac->beginMacPairing(done); });
}
std::exception_ptr pollMac(RemoteApprovalPeers& p)
{
    return RemoteApprovalPeers::run([&](auto done) { p.mac->pollMacPairing(done); });
}
std::exception_ptr confirm(RemoteApprovalPeers& p)
{
    return RemoteApprovalPeers::run([&](auto done) { p.mac->confirmMacPairing(done); });
}
std::exception_ptr pollPhone(RemoteApprovalPeers& p)
{
    return RemoteApprovalPeers::run([&](auto done) { p.phone->pollPhonePairing(done); });
}
// Reads the QR text from the Mac's current status, so it works only while that is MacChallenge.
// Once a Mac poll has seen the phone's answer the status is Verification, and std::get would
// throw.
std::exception_ptr phoneBegins(RemoteApprovalPeers& p)
{
    const QString qr = std::get<Status::MacChallenge>(p.mac->snapshot().pairing.value()).qrPayload;
    return RemoteApprovalPeers::run([&](auto done) { p.phone->beginPhonePairing(qr, done); });
}
// Has the same limit as phoneBegins: take the ID before the Mac poll that moves on to
// Verification, or before a forget.
QUuid attemptRecord(RemoteApprovalPeers& p)
{
    const QString qr = std::get<Status::MacChallenge>(p.mac->snapshot().pairing.value()).qrPayload;
    return RemoteApprovalPairingMessages::decodeDocument<PairingMacBootstrap>(
               *RemoteApprovalPairingMessages::bootstrapBytesFromQRText(qr))
        ->unsignedPart.recordID;
}

const PairingRow kPairingRows[] = {
    {"PollAtTheExpiryFailsExpiredAndOneMillisecondEarlierProceeds",
     [](RemoteApprovalPeers& p) {
         ASSERT_FALSE(begin(p));
         const std::int64_t started = p.now;
         // The last valid millisecond. The attempt expires at started + 300'000 exactly, so the
         // end of the window is exclusive.
         p.now = started + 299'999;
         EXPECT_FALSE(pollMac(p));
         p.now = started + 300'000;
         EXPECT_EQ(codeOf(pollMac(p)), ErrorCode::expired);
         EXPECT_TRUE(std::holds_alternative<Status::MacChallenge>(p.mac->snapshot().pairing.value()))
             << "nothing moves the status on expiry";
     }},
    {"ExpiredAttemptsRecordIsDeleted",
     [](RemoteApprovalPeers& p) {
         ASSERT_FALSE(begin(p));
         // Taken now, because the ID is needed to watch the record disappear later.
         const QUuid record = attemptRecord(p);
         p.now += 300'000;
         EXPECT_EQ(codeOf(pollMac(p)), ErrorCode::expired);
         // The poll may report the expiry before the deletion has gone through, so its effect is
         // waited for instead of checked at once.
         EXPECT_TRUE(QTest::qWaitFor([&] { return !p.stored(record); }, 5000));
     }},
    {"SecondBeginWhileTheFirstWaitsIsRefusedAndAForgetMakesTheFirstStale",
     [](RemoteApprovalPeers& p) {
         // Two levels: the outer optional tells whether the callback has run, the inner pointer
         // whether it brought an error.
         std::optional<std::exception_ptr> first;
         // Not waited for, so the second begin meets an attempt that has not finished yet.
         p.mac->beginMacPairing([&](std::exception_ptr error) { first = error; });
         EXPECT_EQ(codeOf(begin(p)), ErrorCode::invalidState);
         ASSERT_FALSE(RemoteApprovalPeers::run([&](auto done) { p.mac->forgetPairing(done); }));
         ASSERT_TRUE(QTest::qWaitFor([&] { return first.has_value(); }, 5000));
         // The forget ended the session this begin belonged to. Its late result must be reported
         // as stale and must not put a challenge back into the status.
         EXPECT_EQ(codeOf(*first), ErrorCode::stale);
         EXPECT_EQ(p.mac->snapshot().pairing, Status::unpaired());
         // One reset, here by the forget, leaves the generation at 1; the revocation test below
         // expects the same after the phone's notice.
         EXPECT_EQ(p.mac->pairingGeneration(), 1u);
     }},
    {"ConfirmBeforeThePhoneAnsweredIsInvalidStateAndASecondConfirmIsStale",
     [](RemoteApprovalPeers& p) {
         ASSERT_FALSE(begin(p));
         // No phone has answered, so there is no code to compare and nothing to confirm.
         EXPECT_EQ(codeOf(confirm(p)), ErrorCode::invalidState);
         ASSERT_FALSE(phoneBegins(p));
         ASSERT_FALSE(pollMac(p));
         ASSERT_FALSE(confirm(p));
         // A repeated confirm gets stale and not invalidState: the step was possible, but it has
         // already been taken.
         EXPECT_EQ(codeOf(confirm(p)), ErrorCode::stale);
     }},
    {"ACommitTheMacNeverConfirmedIsRefusedAndNothingIsStored",
     [](RemoteApprovalPeers& p) {
         ASSERT_FALSE(begin(p));
         // Must come before the Mac's poll, after which the status no longer carries the QR text.
         const QUuid id = attemptRecord(p);
         ASSERT_FALSE(phoneBegins(p));
         ASSERT_FALSE(pollMac(p));
         // Another writer moves the record on to phoneCommitted without this computer's confirmation.
         auto memory = std::static_pointer_cast<RemoteApprovalMemoryRecordStore>(p.store);
         // A copy of the real record with only the state changed, so everything in it is genuine
         // except that the Mac has not confirmed.
         auto record = *p.stored(id);
         record.fields.insert(QStringLiteral("transportState"), QStringLiteral("phoneCommitted"));
         memory->putStoredRecord(record);
         EXPECT_EQ(codeOf(pollMac(p)), ErrorCode::invalidPairingPayload);
         EXPECT_FALSE(p.macIdentity->loadActivePairing());
         // The refusal leaves the attempt where it was, with the code still shown, and nothing
         // reaches the keychain.
         EXPECT_TRUE(std::holds_alternative<Status::Verification>(p.mac->snapshot().pairing.value()));
     }},
    {"ForgetWhileAnAttemptRunsDeletesItsRecordAndResets",
     [](RemoteApprovalPeers& p) {
         ASSERT_FALSE(begin(p));
         const QUuid record = attemptRecord(p);
         // Copied before the forget wipes the status, so that the phone can try the old code
         // afterwards.
         const QString qr = std::get<Status::MacChallenge>(p.mac->snapshot().pairing.value()).qrPayload;
         ASSERT_FALSE(RemoteApprovalPeers::run([&](auto done) { p.mac->forgetPairing(done); }));
         EXPECT_EQ(p.mac->snapshot().pairing, Status::unpaired());
         // The record has to be gone before the phone tries, otherwise the phone could still find
         // it and the notFound below would depend on timing.
         EXPECT_TRUE(QTest::qWaitFor([&] { return !p.stored(record); }, 5000));
         const std::exception_ptr late =
             RemoteApprovalPeers::run([&](auto done) { p.phone->beginPhonePairing(qr, done); });
         EXPECT_EQ(transportCodeOf(late), RemoteApprovalTransportErrorCode::notFound)
             << "the phone cannot go on with it";
     }},
    {"APollAfterAResetWithTheOldSessionIsStale",
     [](RemoteApprovalPeers& p) {
         ASSERT_FALSE(begin(p));
         ASSERT_FALSE(phoneBegins(p));
         std::optional<std::exception_ptr> polled;
         // The phone has already answered, so left alone this poll would move the status to
         // Verification. The forget comes in while it is under way.
         p.mac->pollMacPairing([&](std::exception_ptr error) { polled = error; });
         ASSERT_FALSE(RemoteApprovalPeers::run([&](auto done) { p.mac->forgetPairing(done); }));
         ASSERT_TRUE(QTest::qWaitFor([&] { return polled.has_value(); }, 5000));
         EXPECT_EQ(codeOf(*polled), ErrorCode::stale);
         EXPECT_EQ(p.mac->snapshot().pairing, Status::unpaired());
     }},
    {"ALabelThePhoneWouldRefuseIsRefusedAtBeginAndALongOneIsCut",
     [](RemoteApprovalPeers& p) {
         EXPECT_EQ(codeOf(RemoteApprovalPeers::run(
                       [&](auto done) { p.makeMac(QStringLiteral("   "))->beginMacPairing(done); })),
                   ErrorCode::invalidPairingPayload);
         // 127 two-byte letters and one letter with a combining accent at bytes 255 and 256.
         const QString label = QString(127, QChar(0x00E9)) + QStringLiteral("e\u0301x");
         // The 127 letters take 254 bytes. The plain e would still fit as byte 255, but its accent
         // needs two more, so the cut goes back to 254 and drops the letter together with its
         // accent.
         const QString cut = RemoteApprovalService::pairingLabel(label);
         EXPECT_EQ(cut, QString(127, QChar(0x00E9))) << "the accented letter is not split from its accent";
         EXPECT_LE(cut.toUtf8().size(), 255);
         auto longLabelled = p.makeMac(label);
         // The helpers work on p.mac, so the service with the long label takes its place for the
         // rest of the row.
         p.mac = longLabelled;
         ASSERT_FALSE(begin(p));
         ASSERT_FALSE(phoneBegins(p));
         EXPECT_FALSE(pollMac(p)) << "the phone accepts the cut label";
     }},
};

INSTANTIATE_TEST_SUITE_P(Rows, RemoteApprovalServicePairingTable, ::testing::ValuesIn(kPairingRows),
                         [](const ::testing::TestParamInfo<PairingRow>& row) { return std::string(row.param.name); });

TEST_F(RemoteApprovalServicePairing, APhoneCommitThatLosesARaceWithAnotherWriterIsStaleAndStoresNothing)
{
    ASSERT_FALSE(begin(peers));
    // The name is worked out while the QR text is still in the status; the hook needs it to tell
    // this record from others.
    const QString name = RemoteApprovalCloudTransport::recordName(attemptRecord(peers));
    ASSERT_FALSE(phoneBegins(peers));
    ASSERT_FALSE(pollMac(peers));
    ASSERT_FALSE(confirm(peers));
    auto memory = std::static_pointer_cast<RemoteApprovalMemoryRecordStore>(peers.store);
    bool raced = false;
    // Between the phone's fetch and its conditional write, another writer rewrites the record.
    memory->setHook([&](RemoteApprovalMemoryRecordStore::Operation operation,
                        const QString& recordName) -> std::optional<RemoteApprovalStoreError> {
        // Only the first save of this record is disturbed. The flag is set before the rewrite, so
        // the retry further down goes through undisturbed.
        if (operation == RemoteApprovalMemoryRecordStore::Operation::saveRecord && recordName == name && !raced) {
            raced = true;
            // Writes the same content back. The phone's save then fails because the record was
            // rewritten since its fetch, not because a field differs.
            memory->putStoredRecord(*memory->storedRecord(name));
        }
        // No error is injected: the save goes on and has to notice the conflict by itself.
        return std::nullopt;
    });
    EXPECT_EQ(codeOf(pollPhone(peers)), ErrorCode::stale);
    EXPECT_TRUE(raced);
    EXPECT_FALSE(peers.phoneIdentity->loadActivePairing());
    // Removed before the next poll; the hook also refers to locals of this test and must not be
    // used after it.
    memory->setHook({});
    EXPECT_FALSE(pollPhone(peers)) << "the next poll commits";
    EXPECT_TRUE(peers.phoneIdentity->loadActivePairing());
}

class RemoteApprovalServiceExchange : public ::testing::Test {
protected:
    // If pairing fails here googletest skips the test body, so the tests below can rely on an
    // active pairing on both ends.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(peers.pair()); }
    RemoteApprovalPeers peers{RemoteApprovalMemoryRecordStore::create()};
};

// One agent request raced from publish to outcome against the phone peer, row by row.
struct RaceRow {
    const char* name;
    // How many requests go into the one batch.
    int requests;
    std::function<void(Race&, const QList<RemoteJITApprovalRequest>&)> play;
    // A function and not a value, because an outcome decided by the phone names the pairing and
    // the phone's key, and those are made anew in each run.
    std::function<Outcome(const RemoteApprovalStoredPairing&)> expected;
    // How often the local prompt must be taken down: once if something else ends the race, not at
    // all if the prompt itself gave the answer.
    int dismissals;
};

void PrintTo(const RaceRow& row, std::ostream* out)
{
    *out << row.name;
}

class RemoteApprovalServiceRace : public ::testing::TestWithParam<RaceRow> {};

Outcome byPhone(bool approved, const RemoteApprovalStoredPairing& pairing)
{
    // The source carries the pairing's generation and the phone key's fingerprint, so an answer
    // credited to another pairing or key would not compare equal.
    const auto source = RemoteJITApprovalSource::iPhone(
        RemoteJITApprovalPairedIPhoneSource{pairing.generationID, pairing.iphoneSigningKeyFingerprint});
    return approved ? Outcome::approved(source) : Outcome::denied(source);
}

// The whole road once: a pairing, then one agent request from publish to outcome, its records
// read back from the store, and the batch closed whatever the outcome.
void runRace(const RaceRow& row, std::shared_ptr<RemoteApprovalRecordStore> store)
{
    RemoteApprovalPeers peers{std::move(store)};
    ASSERT_NO_FATAL_FAILURE(peers.pair());
    const RemoteApprovalStoredPairing pairing = *peers.macIdentity->loadActivePairing();
    const QList<RemoteJITApprovalRequest> requests = peers.requests(row.requests);
    Race race(peers);
    race.start(requests);
    const QUuid first = requests.first().descriptor.approvalID;
    // Only the first record is waited for. The loop below reads the others straight away, so it
    // relies on the whole batch being stored by the time the first one is visible.
    ASSERT_TRUE(QTest::qWaitFor([&] { return race.published(first); }, 20'000));
    // The batch as stored: pending, sealed, the first record alone alerting the phone.
    for (const auto& request : requests) {
        const auto record = peers.stored(request.descriptor.approvalID);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->recordType, QStringLiteral("RemoteJITApprovalV1"));
        EXPECT_EQ(record->recordName, request.descriptor.approvalID.toString(QUuid::WithoutBraces).toLower());
        EXPECT_EQ(text(*record, "transportState"), QStringLiteral("pending"));
        EXPECT_EQ(integer(*record, "notify"), request.descriptor.approvalID == first ? 1 : 0);
        EXPECT_EQ(record->fields.value(QStringLiteral("routingTag")), RemoteApprovalStoreValue(pairing.routingTag));
        // Approval records keep their expiry as a date in seconds, so 90'500 ms would be 90.5. The
        // pairing record above stores whole milliseconds as an integer.
        EXPECT_EQ(record->fields.value(QStringLiteral("expiresAt")),
                  RemoteApprovalStoreValue(
                      RemoteApprovalStoreDate{double(request.descriptor.requestExpiresAtMilliseconds) / 1000.0}));
    }
    // A failed assertion inside play returns only from play; the checks below still run.
    row.play(race, requests);
    ASSERT_TRUE(QTest::qWaitFor([&] { return race.outcome.has_value(); }, 20'000));
    EXPECT_EQ(*race.outcome, row.expected(pairing));
    EXPECT_EQ(race.dismissals, row.dismissals);
    // Closing goes on after the outcome is known, so each record is given time to disappear. This
    // holds for every row, whoever won.
    for (const auto& request : requests)
        EXPECT_TRUE(QTest::qWaitFor([&] { return !peers.stored(request.descriptor.approvalID); }, 20'000));
}

TEST_P(RemoteApprovalServiceRace, EndsWithItsOutcomeAndClosesTheBatch)
{
    runRace(GetParam(), RemoteApprovalMemoryRecordStore::create());
}

// The same against a real Apache httpd with mod_dav on loopback.
class RemoteApprovalServiceRaceOverWebDAV : public ::testing::TestWithParam<RaceRow> {
protected:
    void SetUp() override
    {
        const QString reason = testing::ApacheDavServer::unavailableReason();
        // A machine without a usable Apache skips these tests instead of failing them; a skip in
        // SetUp also keeps the test body from running.
        if (!reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        QString error;
        ASSERT_TRUE(server.start(&error)) << error.toStdString();
    }
    std::shared_ptr<RemoteApprovalRecordStore> store()
    {
        // The server's address is needed here, so this may be called only after SetUp has started
        // it.
        const RemoteApprovalWebDAVAccount account{server.rootUrl(),
                                                  QString::fromLatin1(testing::ApacheDavServer::kUserName)};
        return RemoteApprovalWebDAVStore::create(
            account, [] { return std::optional(QString::fromLatin1(testing::ApacheDavServer::kPassword)); });
    }
    testing::ApacheDavServer server;
};

TEST_P(RemoteApprovalServiceRaceOverWebDAV, EndsWithItsOutcomeAndClosesTheBatch)
{
    runRace(GetParam(), store());
    // Adds the server's error log to the output when something above has failed; a passing run
    // prints nothing.
    EXPECT_FALSE(HasFailure()) << server.errorLog().toStdString();
}

const RaceRow kRaceRows[] = {
    {"PhoneApprovesBothRequests", 2,
     [](Race& race, const QList<RemoteJITApprovalRequest>&) {
         // One pass of the phone answers both records, and the batch still ends in a single
         // outcome and a single dismissal.
         ASSERT_TRUE(race.phoneAnswersUntilDecided(RemoteJITApprovalDecisionValue::approve));
     },
     [](const RemoteApprovalStoredPairing& pairing) { return byPhone(true, pairing); }, 1},
    {"PhoneRefuses", 1,
     [](Race& race, const QList<RemoteJITApprovalRequest>&) {
         ASSERT_TRUE(race.phoneAnswersUntilDecided(RemoteJITApprovalDecisionValue::deny));
     },
     [](const RemoteApprovalStoredPairing& pairing) { return byPhone(false, pairing); }, 1},
    {"NobodyAnswersAndTheLeaseTimesOut", 1,
     [](Race& race, const QList<RemoteJITApprovalRequest>&) {
         // Entries are never removed from the list, so its size counts all pauses asked for so
         // far: three mean that polling went on while the phone stayed silent.
         race.pollUntil([&] { return race.sleeps.size() >= 3; });
         // The center's clock must move before the timer is fired, so that the lease is already
         // over when the callback looks at the time. The services' clock stays where it is.
         race.centerNow += 90s;
         ASSERT_TRUE(Race::fire(race.timers, 90s));
     },
     [](const RemoteApprovalStoredPairing&) { return Outcome::timedOut(); }, 1},
    {"TheCallerGivesUpAndTheRaceIsSuperseded", 1,
     [](Race& race, const QList<RemoteJITApprovalRequest>&) { race.ticket->cancel(); },
     [](const RemoteApprovalStoredPairing&) { return Outcome::superseded(); }, 1},
    {"TheLocalPromptWinsAndThePhonesLateAnswerIsIgnored", 1,
     [](Race& race, const QList<RemoteJITApprovalRequest>&) {
         // Answers through the callback kept by start. The prompt closes with its own answer, so
         // this row expects no dismissal.
         race.localAnswer(Outcome::approved(RemoteJITApprovalSource::macBiometric()));
         ASSERT_TRUE(QTest::qWaitFor([&] { return race.outcome.has_value(); }, 5000));
         // The phone answers after the race ended; the outcome stays the local one.
         (void)race.peers.phoneAnswers(RemoteJITApprovalDecisionValue::deny);
     },
     [](const RemoteApprovalStoredPairing&) { return Outcome::approved(RemoteJITApprovalSource::macBiometric()); }, 0},
};

// The same table feeds both suites, so a new row is played over the in-memory store and over
// WebDAV without further code.
INSTANTIATE_TEST_SUITE_P(Rows, RemoteApprovalServiceRace, ::testing::ValuesIn(kRaceRows),
                         [](const ::testing::TestParamInfo<RaceRow>& row) { return std::string(row.param.name); });
INSTANTIATE_TEST_SUITE_P(Rows, RemoteApprovalServiceRaceOverWebDAV, ::testing::ValuesIn(kRaceRows),
                         [](const ::testing::TestParamInfo<RaceRow>& row) { return std::string(row.param.name); });

TEST_F(RemoteApprovalServiceExchange, PublishRefusesEmptyExpiredAndForeignBatchesWithoutWriting)
{
    auto memory = std::static_pointer_cast<RemoteApprovalMemoryRecordStore>(peers.store);
    // Counted after the setup has paired, since pairing may leave records of its own behind; only
    // a change from here on matters.
    const auto before = memory->storedRecords().size();
    auto publish = [&](const QList<RemoteJITApprovalRequest>& requests) {
        return RemoteApprovalPeers::run([&](auto done) { peers.mac->publishApprovalRequests(requests, done); });
    };
    EXPECT_EQ(codeOf(publish({})), ErrorCode::notPaired);
    QList<RemoteJITApprovalRequest> requests = peers.requests(2);
    // Exactly the expiry of the second request, not a moment later: the end is exclusive, as it is
    // for pairing attempts.
    peers.now = requests[1].descriptor.requestExpiresAtMilliseconds;
    EXPECT_EQ(codeOf(publish(requests)), ErrorCode::notPaired) << "a request expiring now";
    // Put back first, so that the next batch is refused for its device alone and not because it
    // has expired.
    peers.now = kIssued + 1'000;
    QList<RemoteJITApprovalRequest> foreign = peers.requests(1);
    // Changed after signing, so the request names a phone other than the paired one.
    foreign[0].descriptor.iphoneDeviceID = QUuid::createUuid();
    EXPECT_EQ(codeOf(publish(foreign)), ErrorCode::notPaired);
    EXPECT_EQ(memory->storedRecords().size(), before);
}

TEST_F(RemoteApprovalServiceExchange, ADecisionIsDeliveredOnceAndAPendingRecordHasNone)
{
    const QList<RemoteJITApprovalRequest> requests = peers.requests(1);
    ASSERT_FALSE(RemoteApprovalPeers::run([&](auto done) { peers.mac->publishApprovalRequests(requests, done); }));
    // Separates three results: an outcome, an error, or neither of the two, which means that the
    // phone has not answered yet.
    auto poll = [&](std::optional<Outcome>& outcome) {
        bool done = false;
        std::exception_ptr failure;
        peers.mac->pollDecision(requests[0], [&](std::optional<Outcome> o, std::exception_ptr e) {
            outcome = o;
            failure = e;
            done = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
        return failure;
    };
    std::optional<Outcome> outcome;
    EXPECT_FALSE(poll(outcome));
    EXPECT_FALSE(outcome) << "still pending";
    ASSERT_FALSE(peers.phoneAnswers(RemoteJITApprovalDecisionValue::approve));
    const auto record = peers.stored(requests[0].descriptor.approvalID);
    ASSERT_TRUE(record);
    EXPECT_EQ(text(*record, "transportState"), QStringLiteral("responded"));
    // Two polls of the answered approval overlap: exactly one delivers, the other is stale.
    std::vector<std::pair<std::optional<Outcome>, std::exception_ptr>> answers;
    // Both polls start before the event loop runs again, so neither can finish ahead of the
    // other's start.
    for (int i = 0; i < 2; ++i)
        peers.mac->pollDecision(requests[0],
                                [&](std::optional<Outcome> o, std::exception_ptr e) { answers.emplace_back(o, e); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() == 2u; }, 5000));
    const int delivered = int(answers[0].first.has_value()) + int(answers[1].first.has_value());
    EXPECT_EQ(delivered, 1);
    // Which of the two wins is left open. The one without an outcome must carry stale, so a caller
    // can tell it from a request still pending.
    for (const auto& [answer, error] : answers) {
        if (answer)
            EXPECT_EQ(answer->kind, Outcome::Kind::approved);
        else
            EXPECT_EQ(codeOf(error), ErrorCode::stale);
    }
    EXPECT_EQ(codeOf(poll(outcome)), ErrorCode::stale) << "delivered once";
    // No completion is passed, so the deletion can only be seen by watching the store.
    peers.mac->closeApprovalRequest(requests[0], nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !peers.stored(requests[0].descriptor.approvalID); }, 5000));
    // The record no longer exists, but the poll must not fail with the transport's notFound: an ID
    // already delivered is recognised as such.
    EXPECT_EQ(transportCodeOf(poll(outcome)), std::nullopt) << "after the delivery the id stays consumed";
}

TEST_F(RemoteApprovalServiceExchange, ThePhonesRevocationEndsThePairing)
{
    // Copied now, since the Mac's pairing will be removed and its generation ID is also the ID
    // under which the notice is stored.
    const auto ours = *peers.macIdentity->loadActivePairing();
    ASSERT_FALSE(RemoteApprovalPeers::run([&](auto done) { peers.phone->revokePairing(done); }));
    EXPECT_FALSE(peers.phoneIdentity->loadActivePairing());
    const auto revocation = peers.stored(ours.generationID);
    ASSERT_TRUE(revocation);
    EXPECT_EQ(revocation->recordType, QStringLiteral("RemoteJITRevocationV1"));
    EXPECT_EQ(text(*revocation, "transportState"), QStringLiteral("pending"));
    // Built while the Mac still holds its pairing, because the builder needs one. The Mac has not
    // yet learned of the revocation.
    const QList<RemoteJITApprovalRequest> requests = peers.requests(1);
    // Publishing is where the Mac finds the notice: it drops its pairing and refuses the batch
    // instead of sending it to a phone that has left.
    EXPECT_EQ(codeOf(RemoteApprovalPeers::run([&](auto done) { peers.mac->publishApprovalRequests(requests, done); })),
              ErrorCode::notPaired);
    EXPECT_FALSE(peers.macIdentity->loadActivePairing());
    EXPECT_EQ(peers.mac->snapshot().pairing, Status::unpaired());
    EXPECT_EQ(peers.mac->pairingGeneration(), 1u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !peers.stored(ours.generationID); }, 5000)) << "the notice is deleted";
    // Refused again with the notice already deleted, so this time the missing pairing alone is the
    // reason.
    EXPECT_EQ(codeOf(RemoteApprovalPeers::run([&](auto done) { peers.mac->publishApprovalRequests(requests, done); })),
              ErrorCode::notPaired);
}

TEST_F(RemoteApprovalServiceExchange, ANoticeThatCannotBeReadIsReportedAsStuckAndKept)
{
    const auto ours = *peers.macIdentity->loadActivePairing();
    auto stuck = [&] {
        std::optional<bool> answer;
        peers.mac->checkStuckRevocation([&](bool value) { answer = value; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
        return answer.value_or(false);
    };
    // Without a notice in the store there is nothing to be stuck on.
    EXPECT_FALSE(stuck());
    // Generation and routing tag are the real ones, so the notice is found as belonging to this
    // pairing; the sealed part is filler that cannot be opened. Its expiry is a day after kIssued,
    // well ahead of the services' clock.
    const RemoteApprovalRevocationEnvelope garbled{
        ours.generationID, ours.routingTag, kIssued + 86'400'000,
        RemoteApprovalSealedPayload{QByteArray(12, '\x07'), QByteArray(40, '\x09')}};
    auto memory = std::static_pointer_cast<RemoteApprovalMemoryRecordStore>(peers.store);
    memory->putStoredRecord(RemoteApprovalCloudTransport::encodeRevocationRecord(garbled));
    EXPECT_TRUE(stuck());
    const QList<RemoteJITApprovalRequest> requests = peers.requests(1);
    // The error differs from the notPaired of an honoured revocation: the batch is held back, but
    // the pairing stays, since a notice that cannot be read does not prove that the phone ended
    // it.
    EXPECT_EQ(codeOf(RemoteApprovalPeers::run([&](auto done) { peers.mac->publishApprovalRequests(requests, done); })),
              ErrorCode::invalidRequest);
    EXPECT_TRUE(peers.stored(ours.generationID)) << "a notice that cannot be honoured is not deleted";
    EXPECT_TRUE(peers.macIdentity->loadActivePairing());
}

} // namespace
} // namespace kestrow
