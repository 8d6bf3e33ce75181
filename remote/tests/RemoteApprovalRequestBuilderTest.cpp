// The request builder signs one request per input, bound to the stored pairing, and reports
// each batch once.
#include "remote/RemoteApprovalRequestBuilder.h"

#include "platform/Crypto.h"
#include "platform/MemoryKeychain.h"
#include "remote/RemoteApprovalProtocol.h"
#include "remote/RemoteApprovalRequestBuilderError.h"
#include "remote/RemoteJITApprovalVerification.h"
#include "remote/tests/RemoteApprovalFixtures.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kestrow;
using namespace kestrow::testing::remote;
using Event = RemoteApprovalDiagnosticEvent;
using BuilderCode = RemoteApprovalRequestBuilderErrorCode;

namespace {

struct Rig {
    // The builders made from a Rig call back into it through this pointer, so the Rig must stay in
    // place and outlive them.
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    std::shared_ptr<RemoteApprovalIdentityStore> store =
        std::make_shared<RemoteApprovalIdentityStore>(keychain, [] { return std::optional<QString>(); });
    QList<Event> events;
    int uuids = 0;
    // Looked up at each call and not copied into the builder, so a test can replace it at any time
    // before building.
    RemoteApprovalRequestBuilder::RandomBytes random = RemoteApprovalRequestBuilder::defaultRandomBytes;

    RemoteApprovalRequestBuilder builder()
    {
        return RemoteApprovalRequestBuilder(
            store,
            [this] {
                // The counter is padded to twelve decimal digits, so the first ID ends in
                // 000000000001 and the second in 000000000002. It lives in the Rig, so IDs stay
                // distinct even across several builders of one Rig.
                return QUuid(QStringLiteral("c0000000-0000-4000-8000-%1").arg(++uuids, 12, 10, QLatin1Char('0')));
            },
            [this](qsizetype count) { return random(count); }, [this](Event event) { events.append(event); });
    }

    // A pairing made with this computer's identity.
    RemoteApprovalStoredPairing pair()
    {
        // The identity has to come from the same store the builder will read: its device ID and
        // public key go into the pairing, and the builder refuses a pairing whose Mac key is not
        // its own. Of the phone's key pair only the public half is used, since nothing here signs
        // as the phone.
        const RemoteApprovalMacIdentity identity = store->loadOrCreateMacIdentity();
        const crypto::P256KeyPair phone = crypto::p256Generate();
        RemoteApprovalStoredPairing pairing;
        pairing.generationID = kGeneration;
        pairing.macDeviceID = identity.deviceID();
        pairing.iphoneDeviceID = kPhoneDevice;
        pairing.macSigningPublicKeyX963 = identity.signingPublicKeyX963();
        pairing.macSigningKeyFingerprint = crypto::sha256(pairing.macSigningPublicKeyX963);
        pairing.iphoneSigningPublicKeyX963 = phone.publicKey;
        pairing.iphoneSigningKeyFingerprint = crypto::sha256(phone.publicKey);
        pairing.transcriptDigest = QByteArray(32, '\x01');
        pairing.routingTag = QByteArray(16, '\x02');
        pairing.macToIPhoneRoot = QByteArray(32, '\x03');
        pairing.iphoneToMacRoot = QByteArray(32, '\x04');
        // From here on the builder finds this pairing as the active one; saving again replaces it,
        // which the mismatch case below relies on.
        store->saveActivePairing(pairing);
        return pairing;
    }
};

template <typename Call>
std::exception_ptr failure(Call call)
{
    // Turns a throw of whatever type into a value that can be inspected; a null pointer means the
    // call returned normally.
    try {
        call();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

BuilderCode builderCode(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const RemoteApprovalRequestBuilderError& e) {
        return e.code();
    } catch (...) {
        ADD_FAILURE() << "not a builder error";
    }
    // Reached only after ADD_FAILURE has failed the test, so this value merely completes the
    // function and cannot let a notPaired comparison pass unnoticed.
    return BuilderCode::notPaired;
}

} // namespace

TEST(RemoteApprovalRequestBuilder, SignsOneVerifiableRequestPerInput)
{
    Rig rig;
    const RemoteApprovalStoredPairing pairing = rig.pair();
    // Forgets the keychain accesses made while pairing, so the count at the end of the test covers
    // the build alone.
    rig.keychain->clearCalls();
    // Issue times one millisecond apart make the inputs distinguishable, so a request that came
    // back in the wrong order would not match its input.
    const QList<RemoteJITApprovalDescriptorInput> inputs{input(kIssued), input(kIssued + 1), input(kIssued + 2)};
    const QList<RemoteJITApprovalRequest> requests = rig.builder().build(inputs);

    ASSERT_EQ(requests.size(), 3);
    // Taken from the stored pairing and not from the requests, so verification compares each
    // request with an independent source.
    const RemoteJITApprovalPairingBinding binding =
        RemoteJITApprovalPairingBinding::make(pairing.generationID, pairing.macDeviceID, pairing.iphoneDeviceID,
                                              pairing.macSigningKeyFingerprint, pairing.iphoneSigningKeyFingerprint);
    // Sets drop duplicates: a repeated approval ID or nonce would leave fewer than three entries.
    QSet<QUuid> ids;
    QSet<QByteArray> nonces;
    for (qsizetype i = 0; i < requests.size(); ++i) {
        const RemoteJITApprovalDescriptor& d = requests[i].descriptor;
        ids.insert(d.approvalID);
        nonces.insert(d.approvalNonce);
        EXPECT_EQ(d.approvalNonce.size(), 32);
        EXPECT_EQ(d.normalizedInput, inputs[i]);
        // A request stays open for 90 seconds from its own issue time, so the three requests
        // expire one millisecond apart as well.
        EXPECT_EQ(d.requestExpiresAtMilliseconds, d.requestIssuedAtMilliseconds + 90'000);
        EXPECT_EQ(d.iphoneDeviceID, kPhoneDevice);
        EXPECT_EQ(requests[i].requestSignature.size(), 64);
        // The second half of the 64-byte signature must not exceed this bound. Both sides are 32
        // bytes and QByteArray compares byte by byte from the front, so the comparison orders them
        // as big-endian numbers.
        EXPECT_LE(requests[i].requestSignature.sliced(32),
                  QByteArray::fromHex("7fffffff800000007fffffffffffffffde737d56d38bcf4279dce5617e3192a8"));
        // Verified at the moment of issue, so the outcome depends on the signature and the binding
        // and not on the current time.
        EXPECT_TRUE(RemoteJITApprovalVerification::verifyRequest(requests[i], pairing.macSigningPublicKeyX963, binding,
                                                                 d.requestIssuedAtMilliseconds)
                        .isValid());
    }
    EXPECT_EQ(ids.size(), 3);
    EXPECT_EQ(nonces.size(), 3);
    // One event for the whole batch, not one for each of the three requests.
    EXPECT_EQ(rig.events, QList<Event>{Event::requestBuildSucceeded});
    // The pairing and the identity are read once for the batch.
    EXPECT_EQ(rig.keychain->calls().size(), 2u);
}

TEST(RemoteApprovalRequestBuilder, EmptyBatchTouchesNothing)
{
    // No pairing is stored, yet neither an error nor a notPaired event may appear: an empty batch
    // has to be settled before the keychain is read.
    Rig rig;
    bool called = false;
    rig.builder().buildRequests({}, [&](QList<RemoteJITApprovalRequest> requests, std::exception_ptr error) {
        called = true;
        EXPECT_TRUE(requests.isEmpty());
        EXPECT_FALSE(error);
    });
    // No event loop runs in this test, so the completion must have been called before
    // buildRequests returned.
    EXPECT_TRUE(called);
    EXPECT_TRUE(rig.keychain->calls().empty());
    EXPECT_TRUE(rig.events.isEmpty());
}

TEST(RemoteApprovalRequestBuilder, EachFailureStopsTheBatchAndIsReportedOnce)
{
    {
        // Each block has its own Rig, so its events and keychain start empty and one case cannot
        // leak into the next.
        Rig rig;
        EXPECT_EQ(builderCode(failure([&] { rig.builder().build({input()}); })), BuilderCode::notPaired);
        EXPECT_EQ(rig.events, QList<Event>{Event::requestBuildNotPaired});
    }
    {
        Rig rig;
        RemoteApprovalStoredPairing pairing = rig.pair();
        // Only the Mac's public key is replaced; device ID and fingerprint still match the
        // identity. The key itself must therefore be compared.
        pairing.macSigningPublicKeyX963 = crypto::p256Generate().publicKey;
        rig.store->saveActivePairing(pairing);
        EXPECT_EQ(builderCode(failure([&] { rig.builder().build({input()}); })), BuilderCode::pairingIdentityMismatch);
        EXPECT_EQ(rig.events, QList<Event>{Event::requestBuildIdentityMismatch});
    }
    {
        Rig rig;
        rig.pair();
        // One byte short of the 32 a nonce needs. A short result counts as a failure of the random
        // source and is not padded.
        rig.random = [](qsizetype) { return QByteArray(31, '\x01'); };
        EXPECT_EQ(builderCode(failure([&] { rig.builder().build({input()}); })), BuilderCode::randomGenerationFailed);
        EXPECT_EQ(rig.events, QList<Event>{Event::requestBuildFailed});
    }
    {
        Rig rig;
        rig.pair();
        // An exception from the random source reaches the caller with its own type, not wrapped in
        // a builder error, and the failure event is still sent.
        rig.random = [](qsizetype) -> QByteArray { throw std::runtime_error("no entropy"); };
        EXPECT_THROW(rig.builder().build({input()}), std::runtime_error);
        EXPECT_EQ(rig.events, QList<Event>{Event::requestBuildFailed});
    }
    {
        Rig rig;
        rig.pair();
        RemoteJITApprovalDescriptorInput tooLong = input();
        // One millisecond more than 24 hours (86'400'000 ms) after the issue time, which makes
        // this input invalid.
        tooLong.grantExpiresAtMilliseconds = tooLong.requestIssuedAtMilliseconds + 86'400'001;
        bool called = false;
        // The invalid input sits between two valid ones, so the test also shows that a request
        // already built for the first is not handed out: the caller gets an error and an empty
        // list.
        rig.builder().buildRequests({input(), tooLong, input()},
                                    [&](QList<RemoteJITApprovalRequest> requests, std::exception_ptr error) {
                                        called = true;
                                        EXPECT_TRUE(requests.isEmpty());
                                        EXPECT_THROW(std::rethrow_exception(error), RemoteJITApprovalValidationError);
                                    });
        EXPECT_TRUE(called);
        EXPECT_EQ(rig.events, QList<Event>{Event::requestBuildFailed});
    }
}

TEST(RemoteApprovalRequestBuilder, ProtocolConstants)
{
    // 1.9999 seconds are 1999.9 milliseconds; the fraction is cut off, where rounding would give
    // 2000.
    EXPECT_EQ(RemoteApprovalProtocol::millisecondsFromSeconds(1.9999), 1999);
    // The closing zero byte belongs to the signed domain and is counted in its size: 39 characters
    // plus the zero make 40, and 41 plus the zero make 42 for the phone.
    EXPECT_EQ(RemoteApprovalProtocol::pairingMacSignatureDomain().size(), 40);
    EXPECT_EQ(RemoteApprovalProtocol::pairingMacSignatureDomain().back(), '\0');
    EXPECT_EQ(RemoteApprovalProtocol::pairingPhoneSignatureDomain().size(), 42);
    EXPECT_EQ(RemoteApprovalProtocol::pairingPhoneSignatureDomain().back(), '\0');
}
