// The phone's end, as this module builds it for the peer its tests run: answer a Mac's QR text,
// follow the pairing record to the commit, answer the pending requests of the pairing, and end
// the pairing with a revocation notice.
#include "remote/service/RemoteApprovalService.h"
#include "remote/service/internal/PairingSteps.h"

#include "platform/Crypto.h"
#include "remote/RemoteApprovalProtocol.h"
#include "remote/RemoteJITApprovalCanonicalCoding.h"
#include "remote/RemoteJITApprovalVerification.h"

namespace kestrow {

namespace {

using ErrorCode = RemoteApprovalServiceErrorCode;
using Metadata = RemoteApprovalTransportMetadata;
using PairingState = RemoteApprovalPairingRecord::State;
namespace Documents = RemoteApprovalPairingMessages;
// How long a revocation notice stays valid for the Mac to find it.
constexpr std::int64_t kRevocationLifetimeMilliseconds = 30LL * 24 * 3600 * 1000;
using pairing_steps::expectStep;
using pairing_steps::sealStep;
using pairing_steps::serviceError;
using pairing_steps::stepMetadata;

} // namespace

// Answers a scanned QR text: checks it locally, fetches the pending record, derives the keys and
// writes the signed response back as phoneReady. Unlike the Mac, the phone has both public
// ephemeral keys at once, so it can show the confirmation code as soon as its update is accepted.
void RemoteApprovalService::beginPhonePairing(const QString& qrText, Completion completion)
{
    if (m_role != RemoteApprovalRole::iPhone || !m_decisionSigner) {
        deliver(std::move(completion), serviceError(ErrorCode::unsupportedRole));
        return;
    }
    loadStatusIfNeeded();
    if (!std::holds_alternative<RemoteApprovalPairingStatus::Unpaired>(m_pairingStatus.value()) ||
        m_beginPairingToken || m_phoneSession) {
        deliver(std::move(completion), serviceError(ErrorCode::invalidState));
        return;
    }
    QByteArray bootstrapBytes;
    PairingMacBootstrap bootstrap;
    // What can be judged from the QR text alone is judged before the token is taken, so a failure
    // here has nothing to undo.
    try {
        const std::optional<QByteArray> scanned = Documents::bootstrapBytesFromQRText(qrText);
        if (!scanned)
            throw RemoteApprovalServiceError(ErrorCode::invalidPairingPayload);
        bootstrapBytes = *scanned;
        bootstrap = Documents::decodeCanonicalJSON<PairingMacBootstrap>(
            bootstrapBytes, RemoteApprovalServiceError(ErrorCode::invalidPairingPayload));
        Documents::verifyMacBootstrap(bootstrap, bootstrapBytes,
                                      RemoteApprovalServiceError(ErrorCode::invalidPairingPayload));
        if (m_nowMilliseconds() >= bootstrap.unsignedPart.expiresAtMilliseconds)
            throw RemoteApprovalServiceError(ErrorCode::expired);
    } catch (...) {
        deliver(std::move(completion), std::current_exception());
        return;
    }
    const std::uint64_t generation = m_pairingGeneration;
    const QUuid token = QUuid::createUuid();
    m_beginPairingToken = token;
    const auto self = shared_from_this();
    m_transport->fetchPairingRecord(
        bootstrap.unsignedPart.recordID, [self, token, generation, bootstrap, bootstrapBytes, completion](
                                             RemoteApprovalTransportOutcome<RemoteApprovalPairingRecord> fetched) {
            std::optional<RemoteApprovalPairingRecord> ready;
            std::shared_ptr<PhonePairingSession> session;
            try {
                if (!fetched.ok())
                    throw fetched.error();
                self->validateBeginPairingToken(token, generation);
                const RemoteApprovalPairingRecord& record = fetched.value();
                // The scanned bytes are the reference and the fetched record must repeat them
                // exactly. A record that another phone already moved to phoneReady fails on the
                // state.
                if (record.state != PairingState::pending || record.bootstrap != bootstrapBytes ||
                    record.expiresAtMilliseconds != bootstrap.unsignedPart.expiresAtMilliseconds)
                    throw RemoteApprovalServiceError(ErrorCode::invalidPairingPayload);
                const QString label = pairingLabel(self->m_localLabel);
                if (label.isEmpty())
                    throw RemoteApprovalServiceError(ErrorCode::invalidPairingPayload);
                crypto::P256KeyPair ephemeral = crypto::p256Generate();
                PairingPhoneResponseUnsigned response;
                // Ties the response to this one bootstrap; the digest is part of what the phone
                // signs.
                response.bootstrapDigest = crypto::sha256(bootstrapBytes);
                response.iphoneDeviceID = self->m_decisionSigner->deviceID();
                response.iphoneLabel = label;
                response.iphoneSigningPublicKeyX963 = self->m_decisionSigner->signingPublicKeyX963();
                response.iphoneEphemeralPublicKeyX963 = ephemeral.publicKey;
                // The domain prefix goes in front of the encoded response before signing, which
                // keeps this signature apart from those over other kinds of message.
                const QByteArray signature = self->m_decisionSigner->sign(
                    RemoteApprovalProtocol::pairingPhoneSignatureDomain() + Documents::encodeCanonicalJSON(response));
                const PairingExchange exchange{bootstrap, PairingPhoneResponse{response, signature}};
                const PairingMacBootstrapUnsigned& mac = bootstrap.unsignedPart;
                // Same order as in verifyPhoneReady; the two lists have to be changed together.
                const RemoteApprovalPairingTranscript transcript{mac.generationID,
                                                                 mac.challengeID,
                                                                 mac.macDeviceID,
                                                                 response.iphoneDeviceID,
                                                                 mac.macSigningPublicKeyX963,
                                                                 response.iphoneSigningPublicKeyX963,
                                                                 mac.macEphemeralPublicKeyX963,
                                                                 response.iphoneEphemeralPublicKeyX963,
                                                                 mac.nonce};
                // Combines the phone's private ephemeral key with the Mac's public one. The phone
                // has no use for its private key after this and keeps only the context, whereas
                // the Mac must hold its own in the session until the answer arrives.
                const auto context =
                    RemoteApprovalCryptoContext::derive(RemoteApprovalRole::iPhone, ephemeral.privateKey, transcript);
                crypto::secureWipe(ephemeral.privateKey);

                RemoteApprovalStoredPairing pairing;
                pairing.generationID = mac.generationID;
                pairing.macDeviceID = mac.macDeviceID;
                pairing.iphoneDeviceID = response.iphoneDeviceID;
                pairing.macSigningKeyFingerprint = crypto::sha256(mac.macSigningPublicKeyX963);
                pairing.iphoneSigningKeyFingerprint = crypto::sha256(response.iphoneSigningPublicKeyX963);
                pairing.localLabel = label;
                pairing.peerLabel = mac.macLabel;
                pairing.macSigningPublicKeyX963 = mac.macSigningPublicKeyX963;
                pairing.iphoneSigningPublicKeyX963 = response.iphoneSigningPublicKeyX963;
                pairing.transcriptDigest = context.transcriptDigest();
                pairing.routingTag = context.routingTag();
                pairing.macToIPhoneRoot = context.macToIPhoneRoot();
                pairing.iphoneToMacRoot = context.iphoneToMacRoot();

                // The exchange is encoded once and kept: the same bytes go into the record and are
                // compared again in pollPhonePairing. The change tag is filled in after the
                // update.
                session = std::make_shared<PhonePairingSession>(PhonePairingSession{
                    generation, exchange, Documents::encodeCanonicalJSON(exchange), context, pairing, QString()});
                // The bootstrap field, which held the Mac's bare bootstrap, now gets the whole
                // exchange. The payload is sealed with the phone as sender, which is what the Mac
                // expects in verifyPhoneReady. Id and expiry stay as fetched.
                ready = RemoteApprovalPairingRecord{
                    record.id,
                    PairingState::phoneReady,
                    record.expiresAtMilliseconds,
                    sealStep(context,
                             stepMetadata(record.id, context.routingTag(), record.expiresAtMilliseconds,
                                          RemoteApprovalRole::iPhone),
                             PairingMessageKind::phoneReady),
                    session->exchangeBytes,
                    record.changeTag};
            } catch (...) {
                self->clearBeginPairingToken(token);
                completion(std::current_exception());
                return;
            }
            // The tag read with the pending record goes along with the update. If two phones both
            // read the record at tag A, the slower one still sends A although the record has moved
            // on, and the transport can tell.
            self->m_transport->updatePairingRecord(
                *ready, ready->changeTag,
                [self, token, generation, session,
                 completion](RemoteApprovalTransportOutcome<RemoteApprovalPairingRecord> updated) {
                    try {
                        if (!updated.ok())
                            throw updated.error();
                        self->validateBeginPairingToken(token, generation);
                    } catch (...) {
                        self->clearBeginPairingToken(token);
                        completion(std::current_exception());
                        return;
                    }
                    // Only now do the session and the status change; up to here a failure leaves
                    // the phone unpaired and free to scan again.
                    session->recordChangeTag = updated.value().changeTag;
                    self->m_phoneSession = *session;
                    self->m_pairingStatus = RemoteApprovalPairingStatus::verification(
                        session->context.confirmationCode(),
                        session->exchange.bootstrap.unsignedPart.expiresAtMilliseconds);
                    self->clearBeginPairingToken(token);
                    completion(nullptr);
                });
        });
}

// Follows the record after the phone's answer. The Mac's confirmation leads to the commit, and a
// commit already written leads to storing the pairing. A record still in phoneReady means that the
// Mac has not confirmed yet and counts as success. An expired attempt is only refused here; its
// session stays.
void RemoteApprovalService::pollPhonePairing(Completion completion)
{
    if (!m_phoneSession) {
        deliver(std::move(completion), serviceError(ErrorCode::invalidState));
        return;
    }
    const PhonePairingSession copy = *m_phoneSession;
    const std::int64_t expiry = copy.exchange.bootstrap.unsignedPart.expiresAtMilliseconds;
    if (m_nowMilliseconds() >= expiry) {
        deliver(std::move(completion), serviceError(ErrorCode::expired));
        return;
    }
    const auto self = shared_from_this();
    m_transport->fetchPairingRecord(
        copy.exchange.bootstrap.unsignedPart.recordID,
        [self, copy, expiry, completion](RemoteApprovalTransportOutcome<RemoteApprovalPairingRecord> fetched) {
            try {
                if (!fetched.ok())
                    throw fetched.error();
                self->requireCurrentPhoneSession(copy);
                const RemoteApprovalPairingRecord& record = fetched.value();
                // Both ends carry the exchange bytes over unchanged in their later writes, so one
                // comparison covers the states that follow phoneReady as well.
                if (record.expiresAtMilliseconds != expiry || record.bootstrap != copy.exchangeBytes || !record.payload)
                    throw RemoteApprovalServiceError(ErrorCode::invalidPairingPayload);
                switch (record.state) {
                case PairingState::phoneReady:
                    break;
                case PairingState::pending:
                    throw RemoteApprovalServiceError(ErrorCode::invalidState);
                case PairingState::macConfirmed:
                    expectStep(copy.context, *record.payload,
                               stepMetadata(record.id, copy.context.routingTag(), expiry, RemoteApprovalRole::mac),
                               PairingMessageKind::macConfirmed);
                    // writePhoneCommit takes over the completion, so the return must skip the call
                    // at the end; otherwise the caller would be told twice.
                    self->writePhoneCommit(copy, record, completion);
                    return;
                // The payload here was sealed by the phone itself, so it is opened with a context
                // restored for the Mac, the end it was addressed to. The metadata still names the
                // phone as sender.
                case PairingState::phoneCommitted: {
                    // An earlier poll wrote the commit but did not get to store the pairing.
                    const auto restored = RemoteApprovalCryptoContext::restore(RemoteApprovalRole::mac, copy.pairing);
                    expectStep(restored, *record.payload,
                               stepMetadata(record.id, restored.routingTag(), expiry, RemoteApprovalRole::iPhone),
                               PairingMessageKind::phoneCommitted);
                    self->requireCurrentPhoneSession(copy);
                    self->storePhonePairing(copy);
                    break;
                }
                }
            } catch (...) {
                completion(std::current_exception());
                return;
            }
            completion(nullptr);
        });
}

// Writes phoneCommitted and stores the pairing only when the update came back well. If the record
// was written but storing failed, the session survives and the next poll takes the phoneCommitted
// case.
void RemoteApprovalService::writePhoneCommit(PhonePairingSession copy, const RemoteApprovalPairingRecord& record,
                                             Completion completion)
{
    const std::int64_t expiry = copy.exchange.bootstrap.unsignedPart.expiresAtMilliseconds;
    const RemoteApprovalPairingRecord committed{
        record.id,
        PairingState::phoneCommitted,
        expiry,
        sealStep(copy.context, stepMetadata(record.id, copy.context.routingTag(), expiry, RemoteApprovalRole::iPhone),
                 PairingMessageKind::phoneCommitted),
        copy.exchangeBytes,
        record.changeTag};
    const auto self = shared_from_this();
    m_transport->updatePairingRecord(
        committed, record.changeTag,
        [self, copy, completion](RemoteApprovalTransportOutcome<RemoteApprovalPairingRecord> updated) {
            try {
                // A transport failure of whatever kind is reported as stale. The write may still
                // have gone through; a later poll reads the record and finds out.
                if (!updated.ok())
                    throw RemoteApprovalServiceError(ErrorCode::stale);
                self->requireCurrentPhoneSession(copy);
                self->storePhonePairing(copy);
            } catch (...) {
                completion(std::current_exception());
                return;
            }
            completion(nullptr);
        });
}

// Shared by both ways to finish, after a fresh commit and after one found by a later poll. The
// session is dropped last, because a throwing saveItem must leave it for another try.
void RemoteApprovalService::storePhonePairing(const PhonePairingSession& copy)
{
    m_identityStore->saveItem(copy.pairing.toJson(),
                              QString::fromLatin1(RemoteApprovalIdentityStore::kActivePairingAccount));
    m_pairingStatus = RemoteApprovalPairingStatus::paired(peerOf(copy.pairing));
    m_phoneSession.reset();
}

// Answers the open requests of the stored pairing, one after another. decide gets a request and
// returns the decision, or nothing to leave it unanswered. The pairing is loaded once and shared
// read-only by the whole run.
void RemoteApprovalService::answerPendingApprovals(Decide decide, Completion completion)
{
    std::optional<RemoteApprovalStoredPairing> pairing;
    try {
        if (m_role != RemoteApprovalRole::iPhone || !m_decisionSigner)
            throw RemoteApprovalServiceError(ErrorCode::unsupportedRole);
        pairing = m_identityStore->loadActivePairing();
        if (!pairing)
            throw RemoteApprovalServiceError(ErrorCode::notPaired);
    } catch (...) {
        deliver(std::move(completion), std::current_exception());
        return;
    }
    const auto self = shared_from_this();
    auto shared = std::make_shared<const RemoteApprovalStoredPairing>(*pairing);
    m_transport->fetchPendingApprovalRecords(
        [self, decide, shared,
         completion](RemoteApprovalTransportOutcome<QList<RemoteApprovalTransportRecord>> fetched) {
            if (!fetched.ok()) {
                completion(std::make_exception_ptr(fetched.error()));
                return;
            }
            self->answerOne(fetched.value(), 0, decide, shared, completion);
        });
}

// The loop passes over records that get no answer; the first that gets one starts an update and
// returns, and its callback enters here again at the next index. Say there are three records, the
// first from another pairing and the last unreadable: the first call skips 0, sends 1 and returns,
// the second starts at 2, skips it and calls completion. So updates run one at a time and
// completion is called once, at the end.
void RemoteApprovalService::answerOne(QList<RemoteApprovalTransportRecord> records, qsizetype index, Decide decide,
                                      std::shared_ptr<const RemoteApprovalStoredPairing> pairing, Completion completion)
{
    for (; index < records.size(); ++index) {
        const RemoteApprovalTransportRecord& record = records[index];
        const RemoteApprovalTransportEnvelope& envelope = record.envelope;
        if (envelope.routingTag != pairing->routingTag)
            continue; // another pairing's request
        std::optional<RemoteApprovalTransportEnvelope> answer;
        try {
            const auto context = RemoteApprovalCryptoContext::restore(RemoteApprovalRole::iPhone, *pairing);
            // The metadata the Mac's payload should have been sealed with, rebuilt from the
            // envelope's outer fields: pending, from Mac to phone.
            const Metadata sent{Metadata::State::pending, RemoteApprovalRole::mac, RemoteApprovalRole::iPhone,
                                envelope.approvalID,      envelope.routingTag,     envelope.expiresAtMilliseconds};
            const RemoteJITApprovalRequest request =
                RemoteJITApprovalCanonicalCoding::decodeRequestEnvelope(context.open(envelope.payload, sent));
            // Names the pairing by its generation, both device IDs and both key fingerprints. The
            // generation ID is new for each attempt, so it differs even when the same two devices
            // pair again.
            const auto binding = RemoteJITApprovalPairingBinding::make(
                pairing->generationID, pairing->macDeviceID, pairing->iphoneDeviceID, pairing->macSigningKeyFingerprint,
                pairing->iphoneSigningKeyFingerprint);
            // Only a request this Mac signed for this pairing, still in its window, is shown.
            if (request.descriptor.approvalID != envelope.approvalID ||
                !RemoteJITApprovalVerification::verifyRequest(request, pairing->macSigningPublicKeyX963, binding,
                                                              m_nowMilliseconds())
                     .isValid())
                continue;
            // decide runs inside the try, so if it throws, the request is skipped like an
            // unreadable one and the rest of the list goes on.
            const std::optional<RemoteJITApprovalDecisionValue> value = decide(request);
            if (!value)
                continue;
            // Repeats the request's nonce, digest and expiry beside its ID, which ties the
            // decision to this one request and not just to an approval ID.
            const auto payload = RemoteJITApprovalDecisionPayload::make(
                request.descriptor.approvalID, request.descriptor.approvalNonce, request.requestDigest,
                pairing->generationID, pairing->macDeviceID, pairing->iphoneDeviceID, *value,
                request.descriptor.requestExpiresAtMilliseconds);
            const auto decision = RemoteJITApprovalDecision::make(
                payload, m_decisionSigner->sign(RemoteJITApprovalVerification::decisionSigningMessage(payload)));
            // For the way back the state changes and the two roles swap, while ID, tag and expiry
            // stay those of the request.
            const Metadata back{Metadata::State::responded, RemoteApprovalRole::iPhone, RemoteApprovalRole::mac,
                                envelope.approvalID,        envelope.routingTag,        envelope.expiresAtMilliseconds};
            answer = RemoteApprovalTransportEnvelope{
                envelope.approvalID, envelope.routingTag, envelope.expiresAtMilliseconds,
                RemoteApprovalTransportEnvelope::State::responded,
                context.seal(RemoteJITApprovalCanonicalCoding::encodeDecision(decision), back)};
        } catch (...) {
            continue; // a request that cannot be read is not answered
        }
        const auto self = shared_from_this();
        // The outcome of the update is not looked at, so a failed one does not stop the rest.
        // Success at the end means that the list was worked through, not that each answer arrived.
        m_transport->updateApprovalRecord(*answer, record.changeTag,
                                          [self, records, index, decide, pairing,
                                           completion](RemoteApprovalTransportOutcome<RemoteApprovalTransportRecord>) {
                                              self->answerOne(records, index + 1, decide, pairing, completion);
                                          });
        return;
    }
    // Also the way out for an empty list, or one in which nothing was answered.
    completion(nullptr);
}

// Leaves a sealed notice for the Mac, then forgets the pairing here. The order matters: the notice
// is sealed from the stored pairing, and if saving the notice fails the pairing is kept, so the
// call can be repeated.
void RemoteApprovalService::revokePairing(Completion completion)
{
    std::optional<RemoteApprovalRevocationEnvelope> envelope;
    try {
        if (m_role != RemoteApprovalRole::iPhone)
            throw RemoteApprovalServiceError(ErrorCode::unsupportedRole);
        const std::optional<RemoteApprovalStoredPairing> pairing = m_identityStore->loadActivePairing();
        if (!pairing)
            throw RemoteApprovalServiceError(ErrorCode::notPaired);
        const auto context = RemoteApprovalCryptoContext::restore(RemoteApprovalRole::iPhone, *pairing);
        const RemoteApprovalRevocationNotice notice{pairing->generationID, pairing->macDeviceID,
                                                    pairing->iphoneDeviceID};
        // The lifetime is 30 * 24 * 3600 * 1000 = 2,592,000,000 milliseconds, more than a signed
        // 32-bit integer can hold; the LL in the constant keeps the product in 64 bits.
        const std::int64_t expiry = m_nowMilliseconds() + kRevocationLifetimeMilliseconds;
        // A revocation has no approval ID, so the pairing's generation ID takes that place. The
        // envelope below must carry the same ID, routing tag and expiry that are sealed with here.
        const Metadata metadata{Metadata::State::revocationPending,
                                RemoteApprovalRole::iPhone,
                                RemoteApprovalRole::mac,
                                pairing->generationID,
                                pairing->routingTag,
                                expiry};
        envelope = RemoteApprovalRevocationEnvelope{pairing->generationID, pairing->routingTag, expiry,
                                                    context.seal(Documents::encodeCanonicalJSON(notice), metadata)};
    } catch (...) {
        deliver(std::move(completion), std::current_exception());
        return;
    }
    const auto self = shared_from_this();
    m_transport->saveRevocationRecord(
        *envelope, [self, completion](RemoteApprovalTransportOutcome<RemoteApprovalRevocationRecord> saved) {
            if (!saved.ok()) {
                completion(std::make_exception_ptr(saved.error()));
                return;
            }
            try {
                // The notice is already out at this point. If the deletion fails, the error is
                // reported and the status stays as it was; a repeated call would save a notice
                // again.
                self->deleteStoredPairing();
            } catch (...) {
                completion(std::current_exception());
                return;
            }
            self->resetPairingState();
            completion(nullptr);
        });
}

} // namespace kestrow
