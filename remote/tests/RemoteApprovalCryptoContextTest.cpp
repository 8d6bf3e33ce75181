// The pairing key schedule and sealed payloads, checked against an independent implementation
// of the phone's side in Python (python3-cryptography).
#include "remote/RemoteApprovalCryptoContext.h"

#include "platform/Crypto.h"
#include "remote/RemoteApprovalCryptoError.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <functional>

using namespace kestrow;
using Code = RemoteApprovalCryptoErrorCode;
using State = RemoteApprovalTransportMetadata::State;

namespace {

// Bytes travel to and from the Python side as lower-case hex, since JSON has no type for raw
// bytes.
QString hexText(const QByteArray& bytes)
{
    // The digits are plain ASCII, so the Latin-1 conversion loses nothing.
    return QString::fromLatin1(bytes.toHex());
}

// The reverse of hexText for the peer's answers. A field the answer lacks reads as an empty string
// and so gives an empty array; it then fails its comparison instead of throwing.
QByteArray fromHex(const QJsonValue& value)
{
    return QByteArray::fromHex(value.toString().toLatin1());
}

// Runs the Python peer with one request and returns its answer.
QJsonObject peer(const QJsonObject& request)
{
    // Each call starts a new interpreter, so no state carries over from one request to the next
    // and a request must hold all that its operation needs.
    QProcess process;
    process.start(QStringLiteral("python3"), {QStringLiteral(KESTROW_TEST_DATA_DIR "/remote_approval_peer.py")});
    EXPECT_TRUE(process.waitForStarted(10'000));
    process.write(QJsonDocument(request).toJson(QJsonDocument::Compact));
    // Closing the channel sends end of input once the written bytes are out. A script that reads
    // its request to the end would otherwise wait until the timeout below.
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(60'000));
    // The exit code means something only after the process has finished, hence the order. The
    // expectation does not stop the helper: after a crash of the script its error output is shown,
    // and the caller gets an empty object.
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(process.readAllStandardOutput()).object();
}

// Both ends of one pairing, with the private keys that a real end would keep to itself. The keys
// are new for each instance while the identifiers and the nonce are fixed, so no expected key can
// be written down in a test and results are compared with the peer's instead.
struct Pairing {
    crypto::P256KeyPair macSigning = crypto::p256Generate();
    crypto::P256KeyPair phoneSigning = crypto::p256Generate();
    crypto::P256KeyPair macEphemeral = crypto::p256Generate();
    crypto::P256KeyPair phoneEphemeral = crypto::p256Generate();
    // Members are initialised in the order of declaration, so the four key pairs must stay above
    // the transcript that copies their public halves. The four identifiers differ from each other
    // and the nonce has 32 bytes; TranscriptChecks shows that breaking such rules is refused.
    RemoteApprovalPairingTranscript transcript{QUuid::fromString(QLatin1String("a1111111-1111-4111-8111-111111111111")),
                                               QUuid::fromString(QLatin1String("a2222222-2222-4222-8222-222222222222")),
                                               QUuid::fromString(QLatin1String("a3333333-3333-4333-8333-333333333333")),
                                               QUuid::fromString(QLatin1String("a4444444-4444-4444-8444-444444444444")),
                                               macSigning.publicKey,
                                               phoneSigning.publicKey,
                                               macEphemeral.publicKey,
                                               phoneEphemeral.publicKey,
                                               QByteArray(32, '\x5c')};

    // Carries public values alone. A test that needs the peer to derive keys sends the private key
    // as a separate field.
    QJsonObject transcriptJson() const
    {
        // Gives the 36-character lower-case form with hyphens, without the braces that QUuid adds
        // by default.
        const auto id = [](const QUuid& u) { return u.toString(QUuid::WithoutBraces); };
        return {{QStringLiteral("generationID"), id(transcript.generationID)},
                {QStringLiteral("challengeID"), id(transcript.challengeID)},
                {QStringLiteral("macDeviceID"), id(transcript.macDeviceID)},
                {QStringLiteral("iphoneDeviceID"), id(transcript.iphoneDeviceID)},
                {QStringLiteral("macSigningPublicKeyX963"), hexText(transcript.macSigningPublicKeyX963)},
                {QStringLiteral("iphoneSigningPublicKeyX963"), hexText(transcript.iphoneSigningPublicKeyX963)},
                {QStringLiteral("macEphemeralPublicKeyX963"), hexText(transcript.macEphemeralPublicKeyX963)},
                {QStringLiteral("iphoneEphemeralPublicKeyX963"), hexText(transcript.iphoneEphemeralPublicKeyX963)},
                {QStringLiteral("nonce"), hexText(transcript.nonce)}};
    }
};

// Fills in metadata that the context will accept: the recipient is derived from the sender, so the
// two cannot be the same end, and the routing tag is the context's own. The record and the expiry
// are fixed, which lets tests vary one field at a time.
RemoteApprovalTransportMetadata metadata(const RemoteApprovalCryptoContext& context, State state,
                                         RemoteApprovalRole sender)
{
    return {state,
            sender,
            otherRole(sender),
            QUuid::fromString(QLatin1String("b5555555-5555-4555-8555-555555555555")),
            context.routingTag(),
            1'700'000'090'000};
}

// The enums cross as their numeric values, so the peer depends on those numbers and renumbering an
// enum would break the agreement. The expiry crosses as a double, which is exact up to 2^53;
// 1'700'000'090'000 is far below that.
QJsonObject metadataJson(const RemoteApprovalTransportMetadata& m)
{
    return {{QStringLiteral("state"), int(m.state)},
            {QStringLiteral("sender"), int(m.sender)},
            {QStringLiteral("recipient"), int(m.recipient)},
            {QStringLiteral("recordID"), m.recordID.toString(QUuid::WithoutBraces)},
            {QStringLiteral("routingTag"), hexText(m.routingTag)},
            {QStringLiteral("expiresAtMilliseconds"), double(m.expiresAtMilliseconds)}};
}

// Checks the code and not just the type, because several refusals share RemoteApprovalCryptoError.
// An exception of another type is not caught here and fails the test through the framework.
template <typename Call>
void expectCryptoError(Call call, Code code)
{
    try {
        call();
        ADD_FAILURE() << "no error";
    } catch (const RemoteApprovalCryptoError& error) {
        EXPECT_EQ(error.code(), code) << qPrintable(error.message());
    }
}

} // namespace

// Derives the same pairing three times: as the Mac, as the phone, and in the Python peer.
// Comparing the two contexts only with each other would miss a mistake that both share through the
// common code.
TEST(RemoteApprovalCryptoContext, KeyScheduleMatchesTheIndependentPeer)
{
    const Pairing pairing;
    // Each end supplies its own ephemeral private key; the other end's public key comes from the
    // transcript.
    const auto mac = RemoteApprovalCryptoContext::derive(RemoteApprovalRole::mac, pairing.macEphemeral.privateKey,
                                                         pairing.transcript);
    const auto phone = RemoteApprovalCryptoContext::derive(RemoteApprovalRole::iPhone,
                                                           pairing.phoneEphemeral.privateKey, pairing.transcript);
    // The peer gets the phone's private key, so a match with the Mac context also shows that the
    // two halves of the key agreement meet in the same secret.
    const QJsonObject script = peer({{QStringLiteral("op"), QStringLiteral("derive")},
                                     {QStringLiteral("transcript"), pairing.transcriptJson()},
                                     {QStringLiteral("privateKey"), hexText(pairing.phoneEphemeral.privateKey)},
                                     {QStringLiteral("role"), 2}});

    // Checked ahead of the derived values: a difference in the encoding of the transcript shows up
    // here by itself, not just as a digest and keys that all disagree.
    EXPECT_EQ(RemoteApprovalCryptoContext::transcriptBytes(pairing.transcript), fromHex(script[u"transcript"]));
    // One answer serves both contexts because the roots are named by direction, not by "mine" and
    // "theirs". Both ends must hold the same value under the same name.
    for (const RemoteApprovalCryptoContext* context : {&mac, &phone}) {
        EXPECT_EQ(context->transcriptDigest(), fromHex(script[u"transcriptDigest"]));
        EXPECT_EQ(context->macToIPhoneRoot(), fromHex(script[u"macToIPhoneRoot"]));
        EXPECT_EQ(context->iphoneToMacRoot(), fromHex(script[u"iphoneToMacRoot"]));
        EXPECT_EQ(context->routingKey(), fromHex(script[u"routingKey"]));
        EXPECT_EQ(context->confirmationKey(), fromHex(script[u"confirmationKey"]));
        EXPECT_EQ(context->pairingCodeKey(), fromHex(script[u"pairingCodeKey"]));
        EXPECT_EQ(context->revocationKey(), fromHex(script[u"revocationKey"]));
        EXPECT_EQ(context->routingTag(), fromHex(script[u"routingTag"]));
        // The code is compared as text, so its length and any leading zero count too.
        EXPECT_EQ(context->confirmationCode(), script[u"code"].toString());
    }
    EXPECT_EQ(mac.confirmationCode().size(), 6);
    // Each end's own key only: the Mac's role with the phone's scalar is refused.
    expectCryptoError(
        [&] {
            // The transcript is valid here and the key is a good one, but its public half is not
            // the Mac's ephemeral key in the transcript. The refusal therefore comes from matching
            // the key to the role.
            RemoteApprovalCryptoContext::derive(RemoteApprovalRole::mac, pairing.phoneEphemeral.privateKey,
                                                pairing.transcript);
        },
        Code::invalidTranscript);
}

// Sends one payload each way between the C++ code and the peer. Sealing and opening with the same
// code would succeed even if both used the wrong layout, so each half crosses to the other
// implementation.
TEST(RemoteApprovalCryptoContext, PayloadsCrossBetweenKestrowAndThePeer)
{
    const Pairing pairing;
    const auto mac = RemoteApprovalCryptoContext::derive(RemoteApprovalRole::mac, pairing.macEphemeral.privateKey,
                                                         pairing.transcript);
    const QByteArray request("a signed request envelope");

    // Kestrow seals for the phone; the peer opens it, and refuses it with one byte of the
    // associated data changed.
    const RemoteApprovalTransportMetadata pending = metadata(mac, State::pending, RemoteApprovalRole::mac);
    const RemoteApprovalSealedPayload sealed = mac.seal(request, pending);
    // The peer is handed the finished associated data here, whereas in the other direction it
    // builds the bytes from the metadata. The root is the one for Mac to phone, since the Mac is
    // the sender.
    QJsonObject open{{QStringLiteral("op"), QStringLiteral("open")},
                     {QStringLiteral("root"), hexText(mac.macToIPhoneRoot())},
                     {QStringLiteral("transcriptDigest"), hexText(mac.transcriptDigest())},
                     {QStringLiteral("associatedData"), hexText(mac.associatedData(pending))},
                     {QStringLiteral("nonce"), hexText(sealed.nonce)},
                     {QStringLiteral("ciphertextAndTag"), hexText(sealed.ciphertextAndTag)}};
    EXPECT_EQ(fromHex(peer(open)[u"plaintext"]), request);
    QByteArray changed = mac.associatedData(pending);
    // The associated data is 79 bytes long, as SealAndOpenBounds checks, so index 78 is the last
    // byte. Flipping one bit keeps the length and leaves authentication as the check that has to
    // notice.
    changed[78] = char(changed[78] ^ 1);
    open[u"associatedData"] = hexText(changed);
    // The script reports a refused payload as a field in its answer and still exits with 0, which
    // peer() insists on.
    EXPECT_EQ(peer(open)[u"error"].toString(), QStringLiteral("authenticationFailed"));

    // The peer seals a decision for Kestrow; Kestrow opens it, and refuses it under metadata one
    // field off.
    const RemoteApprovalTransportMetadata responded = metadata(mac, State::responded, RemoteApprovalRole::iPhone);
    const QByteArray decision("a signed decision envelope");
    // The nonce is fixed at 12 bytes, written as 24 hex digits. The peer receives the phone-to-Mac
    // root because the metadata names the phone as sender.
    const QJsonObject script = peer({{QStringLiteral("op"), QStringLiteral("seal")},
                                     {QStringLiteral("root"), hexText(mac.iphoneToMacRoot())},
                                     {QStringLiteral("transcriptDigest"), hexText(mac.transcriptDigest())},
                                     {QStringLiteral("metadata"), metadataJson(responded)},
                                     {QStringLiteral("plaintext"), hexText(decision)},
                                     {QStringLiteral("nonce"), QStringLiteral("0102030405060708090a0b0c")}});
    // Compared before opening, so that a difference in how the two sides lay out the metadata is
    // not mistaken for a fault in the cipher.
    EXPECT_EQ(fromHex(script[u"associatedData"]), mac.associatedData(responded));
    const RemoteApprovalSealedPayload fromPeer{fromHex(script[u"nonce"]), fromHex(script[u"ciphertextAndTag"])};
    EXPECT_EQ(mac.open(fromPeer, responded), decision);
    // Each change leaves metadata that is still well formed, so it passes the field checks and
    // fails at authentication. Even one millisecond on the expiry is enough.
    const std::function<void(RemoteApprovalTransportMetadata&)> changes[] = {
        [](RemoteApprovalTransportMetadata& m) { m.state = State::revocationPending; },
        [](RemoteApprovalTransportMetadata& m) { m.recordID = QUuid::createUuid(); },
        [](RemoteApprovalTransportMetadata& m) { m.expiresAtMilliseconds += 1; },
    };
    for (const auto& change : changes) {
        // Starts again from the good metadata each time; otherwise the changes would add up and a
        // later one would prove nothing by itself.
        RemoteApprovalTransportMetadata other = responded;
        change(other);
        expectCryptoError([&] { mac.open(fromPeer, other); }, Code::authenticationFailed);
    }
    RemoteApprovalTransportMetadata otherTag = responded;
    // The routing tag belongs to the context, so a foreign one is refused as bad metadata. The
    // code differs from the authentication failures above, and a change to the order of the checks
    // in open would show here.
    otherTag.routingTag[0] = char(otherTag.routingTag[0] ^ 1);
    expectCryptoError([&] { mac.open(fromPeer, otherTag); }, Code::invalidMetadata);
}

// Starts from a transcript that the other tests derive from successfully and breaks one rule at a
// time.
TEST(RemoteApprovalCryptoContext, TranscriptChecks)
{
    const Pairing pairing;
    // The faults in turn: a nonce of 31 bytes, two equal identifiers, a null identifier, one
    // device on both ends, one public key in two places, a damaged key and a key one byte short.
    const std::function<void(RemoteApprovalPairingTranscript&)> faults[] = {
        [](RemoteApprovalPairingTranscript& t) { t.nonce.chop(1); },
        [](RemoteApprovalPairingTranscript& t) { t.challengeID = t.generationID; },
        [](RemoteApprovalPairingTranscript& t) { t.generationID = QUuid(); },
        [](RemoteApprovalPairingTranscript& t) { t.iphoneDeviceID = t.macDeviceID; },
        [](RemoteApprovalPairingTranscript& t) { t.iphoneEphemeralPublicKeyX963 = t.macSigningPublicKeyX963; },
        [](RemoteApprovalPairingTranscript& t) {
            // An uncompressed X9.63 point on P-256 is 65 bytes: a prefix byte, X and Y. Index 64
            // is the last byte of Y, so length and prefix stay right while the point leaves the
            // curve.
            t.macSigningPublicKeyX963[64] = char(t.macSigningPublicKeyX963[64] ^ 1);
        },
        [](RemoteApprovalPairingTranscript& t) { t.iphoneSigningPublicKeyX963.chop(1); },
    };
    for (const auto& fault : faults) {
        RemoteApprovalPairingTranscript transcript = pairing.transcript;
        fault(transcript);
        expectCryptoError(
            [&] {
                // No fault touches the Mac's ephemeral public key, so this private key still
                // matches the transcript and cannot be the cause of the refusal.
                RemoteApprovalCryptoContext::derive(RemoteApprovalRole::mac, pairing.macEphemeral.privateKey,
                                                    transcript);
            },
            Code::invalidTranscript);
    }
}

// Walks the limits of seal and open from both sides: the last value accepted and the first one
// refused.
TEST(RemoteApprovalCryptoContext, SealAndOpenBounds)
{
    const Pairing pairing;
    const auto mac = RemoteApprovalCryptoContext::derive(RemoteApprovalRole::mac, pairing.macEphemeral.privateKey,
                                                         pairing.transcript);
    const auto phone = RemoteApprovalCryptoContext::derive(RemoteApprovalRole::iPhone,
                                                           pairing.phoneEphemeral.privateKey, pairing.transcript);
    const RemoteApprovalTransportMetadata toPhone = metadata(mac, State::pending, RemoteApprovalRole::mac);

    const QByteArray largest(RemoteApprovalCryptoContext::kMaximumPlaintextBytes, 'x');
    const RemoteApprovalSealedPayload big = mac.seal(largest, toPhone);
    // The 1'048'592 bytes are 1'048'576 of ciphertext, as many as the plaintext has, and a 16-byte
    // tag.
    EXPECT_EQ(big.ciphertextAndTag.size(), 1'048'592);
    EXPECT_EQ(phone.open(big, toPhone), largest);
    expectCryptoError([&] { mac.seal(largest + 'x', toPhone); }, Code::oversizedPlaintext);
    // An empty plaintext shares the code of one that is too large, so the accepted range starts at
    // one byte.
    expectCryptoError([&] { mac.seal(QByteArray(), toPhone); }, Code::oversizedPlaintext);
    // A Mac context cannot open what it sealed, nor seal as the phone.
    expectCryptoError([&] { mac.open(big, toPhone); }, Code::invalidDirection);
    // The metadata itself is consistent, with the phone sending to the Mac. It is refused because
    // the context that seals must be the sender it names.
    expectCryptoError([&] { mac.seal("x", metadata(mac, State::responded, RemoteApprovalRole::iPhone)); },
                      Code::invalidDirection);
    // Fifteen bytes cannot even hold the tag, and the next line cuts the nonce to 11 bytes. Both
    // are refused for their length, hence invalidPayload and not authenticationFailed.
    expectCryptoError([&] { phone.open({big.nonce, big.ciphertextAndTag.first(15)}, toPhone); }, Code::invalidPayload);
    expectCryptoError([&] { phone.open({big.nonce.first(11), big.ciphertextAndTag}, toPhone); }, Code::invalidPayload);

    RemoteApprovalTransportMetadata atZero = toPhone;
    // Zero is the lowest expiry accepted. That this payload opens also shows that neither seal nor
    // open compares the expiry with the clock; a caller has to do that.
    atZero.expiresAtMilliseconds = 0;
    EXPECT_EQ(phone.open(mac.seal("x", atZero), atZero), QByteArray("x"));
    atZero.expiresAtMilliseconds = -1;
    expectCryptoError([&] { mac.seal("x", atZero); }, Code::invalidMetadata);
    RemoteApprovalTransportMetadata noRecord = toPhone;
    noRecord.recordID = QUuid();
    expectCryptoError([&] { mac.seal("x", noRecord); }, Code::invalidMetadata);
    // The payload test changes the byte at index 78 and relies on this length.
    EXPECT_EQ(mac.associatedData(toPhone).size(), 79);
}

// A context can come back from the stored pairing without the ephemeral keys. The record holds the
// two roots, the transcript digest and the routing tag, which is enough to go on exchanging
// payloads.
TEST(RemoteApprovalCryptoContext, RestoredContextOpensWhatTheDerivedOneSealed)
{
    const Pairing pairing;
    const auto mac = RemoteApprovalCryptoContext::derive(RemoteApprovalRole::mac, pairing.macEphemeral.privateKey,
                                                         pairing.transcript);
    // The two labels stay unset, and restore accepts the record without them.
    RemoteApprovalStoredPairing stored;
    stored.generationID = pairing.transcript.generationID;
    stored.macDeviceID = pairing.transcript.macDeviceID;
    stored.iphoneDeviceID = pairing.transcript.iphoneDeviceID;
    stored.macSigningPublicKeyX963 = pairing.macSigning.publicKey;
    stored.iphoneSigningPublicKeyX963 = pairing.phoneSigning.publicKey;
    // A fingerprint is the SHA-256 of the public key in its X9.63 form, and restore holds each one
    // against its key.
    stored.macSigningKeyFingerprint = crypto::sha256(pairing.macSigning.publicKey);
    stored.iphoneSigningKeyFingerprint = crypto::sha256(pairing.phoneSigning.publicKey);
    stored.transcriptDigest = mac.transcriptDigest();
    stored.routingTag = mac.routingTag();
    stored.macToIPhoneRoot = mac.macToIPhoneRoot();
    stored.iphoneToMacRoot = mac.iphoneToMacRoot();

    // The record is filled from the Mac's context but restored as the phone. This works because
    // its fields name the direction or the device, not the local end.
    const auto phone = RemoteApprovalCryptoContext::restore(RemoteApprovalRole::iPhone, stored);
    // The code and the routing key have no field in the record, so a restored context reports them
    // as absent.
    EXPECT_TRUE(phone.confirmationCode().isEmpty());
    EXPECT_FALSE(phone.routingKey());
    const RemoteApprovalTransportMetadata toPhone = metadata(mac, State::closed, RemoteApprovalRole::mac);
    EXPECT_EQ(phone.open(mac.seal("closing", toPhone), toPhone), QByteArray("closing"));

    RemoteApprovalStoredPairing wrongFingerprint = stored;
    // This is a well-formed hash, but of the other device's key, so a check of the length alone
    // would let it through.
    wrongFingerprint.iphoneSigningKeyFingerprint = crypto::sha256(pairing.macSigning.publicKey);
    expectCryptoError([&] { RemoteApprovalCryptoContext::restore(RemoteApprovalRole::mac, wrongFingerprint); },
                      Code::invalidTranscript);
    RemoteApprovalStoredPairing shortTag = stored;
    shortTag.routingTag.chop(1);
    expectCryptoError([&] { RemoteApprovalCryptoContext::restore(RemoteApprovalRole::mac, shortTag); },
                      Code::invalidTranscript);
}
