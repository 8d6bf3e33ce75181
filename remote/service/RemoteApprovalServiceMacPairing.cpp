// The Mac end of pairing: a signed bootstrap published as a pending pairing record and shown as
// QR text; the phone's verified answer turned into the confirmation code; the user's
// confirmation written back; the pairing stored once the phone committed.
#include "remote/service/RemoteApprovalService.h"
#include "remote/service/internal/PairingSteps.h"

#include "platform/Crypto.h"

#include <limits>

namespace kestrow {

namespace {

using ErrorCode = RemoteApprovalServiceErrorCode;
using Metadata = RemoteApprovalTransportMetadata;
using PairingState = RemoteApprovalPairingRecord::State;
namespace Documents = RemoteApprovalPairingMessages;
using pairing_steps::expectStep;
using pairing_steps::sealStep;
using pairing_steps::serviceError;
using pairing_steps::stepMetadata;

} // namespace

// Starts an attempt in two transport steps: make the zone exist, then save the record in
// saveBeginRecord. Refusals found before the first transport call go out through deliver; the
// callbacks call completion themselves. The QR text is shown only once its record is saved, so the
// phone has something to fetch.
void RemoteApprovalService::beginMacPairing(Completion completion)
{
    if (m_role != RemoteApprovalRole::mac) {
        deliver(std::move(completion), serviceError(ErrorCode::unsupportedRole));
        return;
    }
    loadStatusIfNeeded();
    // The status stays Unpaired until the record is saved, so the token is what stops a second
    // begin in that gap.
    if (!std::holds_alternative<RemoteApprovalPairingStatus::Unpaired>(m_pairingStatus.value()) ||
        m_beginPairingToken) {
        deliver(std::move(completion), serviceError(ErrorCode::invalidState));
        return;
    }
    // Generation and token are taken now and handed to validateBeginPairingToken in the callbacks,
    // which is how a begin overtaken by a forget is noticed. Each way out clears the token; a path
    // that left it set would make the next begin fail with invalidState.
    const std::uint64_t generation = m_pairingGeneration;
    const QUuid token = QUuid::createUuid();
    m_beginPairingToken = token;
    auto session = std::make_shared<MacPairingSession>();
    try {
        // A label the phone would refuse is refused here, before anything is published.
        const QString label = pairingLabel(m_localLabel);
        if (label.isEmpty())
            throw RemoteApprovalServiceError(ErrorCode::invalidPairingPayload);
        const RemoteApprovalMacIdentity identity = m_identityStore->loadOrCreateMacIdentity();
        crypto::P256KeyPair ephemeral = crypto::p256Generate();
        const std::int64_t now = m_nowMilliseconds();
        // Keeps the expiry from overflowing: a clock value of exactly max minus the lifetime
        // passes and gives an expiry of max, one millisecond more is refused.
        if (now < 0 || now > std::numeric_limits<std::int64_t>::max() - kPairingLifetimeMilliseconds)
            throw RemoteApprovalServiceError(ErrorCode::invalidPairingPayload);
        // These fields are what the Mac signs. The fresh UUIDs, nonce and ephemeral key belong to
        // this attempt alone; the device ID and signing key come from the identity store.
        PairingMacBootstrapUnsigned unsignedPart;
        unsignedPart.schemaVersion = 1;
        unsignedPart.recordID = QUuid::createUuid();
        unsignedPart.generationID = QUuid::createUuid();
        unsignedPart.challengeID = QUuid::createUuid();
        unsignedPart.macDeviceID = identity.deviceID();
        unsignedPart.macLabel = label;
        unsignedPart.macSigningPublicKeyX963 = identity.signingPublicKeyX963();
        unsignedPart.macEphemeralPublicKeyX963 = ephemeral.publicKey;
        unsignedPart.nonce = Documents::makeRandomBytes(32);
        unsignedPart.expiresAtMilliseconds = now + kPairingLifetimeMilliseconds;
        PairingMacBootstrap bootstrap = Documents::signMacBootstrap(unsignedPart, identity.signingKey());
        session->generation = generation;
        // The encoded bytes are kept beside the parsed bootstrap because the same bytes go into
        // the record and the QR text and are later compared with what the phone sends back.
        session->bootstrapBytes = Documents::encodeCanonicalJSON(bootstrap);
        session->bootstrap = std::move(bootstrap);
        session->ephemeral =
            std::shared_ptr<const QByteArray>(new QByteArray(ephemeral.privateKey), [](const QByteArray* key) {
                QByteArray wiped = *key;
                crypto::secureWipe(wiped);
                delete key;
            });
        crypto::secureWipe(ephemeral.privateKey);
    } catch (...) {
        clearBeginPairingToken(token);
        deliver(std::move(completion), std::current_exception());
        return;
    }
    const auto self = shared_from_this();
    m_transport->ensureZone(
        [self, token, generation, session, completion](RemoteApprovalTransportOutcome<std::monostate> ensured) {
            try {
                if (!ensured.ok())
                    throw ensured.error();
                self->validateBeginPairingToken(token, generation);
            } catch (...) {
                self->clearBeginPairingToken(token);
                completion(std::current_exception());
                return;
            }
            self->saveBeginRecord(token, generation, session, completion);
        });
}

// Publishes the bare bootstrap as a pending record and adopts the session only once that worked.
// Until then m_macSession and the status are untouched, so a failed save leaves no half-begun
// attempt behind.
void RemoteApprovalService::saveBeginRecord(const QUuid& token, std::uint64_t generation,
                                            std::shared_ptr<MacPairingSession> session, Completion completion)
{
    // Filled by position: id, state, expiry, sealed payload, bootstrap bytes, change tag. There is
    // no payload yet because no keys are agreed.
    const RemoteApprovalPairingRecord record{session->bootstrap.unsignedPart.recordID,
                                             PairingState::pending,
                                             session->bootstrap.unsignedPart.expiresAtMilliseconds,
                                             std::nullopt,
                                             session->bootstrapBytes,
                                             QString()};
    const auto self = shared_from_this();
    m_transport->savePairingRecord(record, [self, token, generation, session, completion](
                                               RemoteApprovalTransportOutcome<RemoteApprovalPairingRecord> saved) {
        try {
            if (!saved.ok())
                throw saved.error();
            self->validateBeginPairingToken(token, generation);
        } catch (...) {
            // A forget while this begin waited: its record must not be left for the phone.
            if (saved.ok())
                self->removePairingRecord(saved.value().id);
            self->clearBeginPairingToken(token);
            completion(std::current_exception());
            return;
        }
        session->recordChangeTag = saved.value().changeTag;
        self->m_macSession = *session;
        self->m_pairingStatus =
            RemoteApprovalPairingStatus::macChallenge(Documents::makePairingQRText(session->bootstrapBytes),
                                                      session->bootstrap.unsignedPart.expiresAtMilliseconds);
        self->clearBeginPairingToken(token);
        completion(nullptr);
    });
}

// True means the attempt is over and completion has been used up, so the caller must return at
// once. False leaves completion untouched, which is why it comes in by reference. The expiry
// itself counts as too late: with an expiry of 1000, a clock of 999 goes on and 1000 is refused.
bool RemoteApprovalService::refuseExpired(const MacPairingSession& copy, Completion& completion)
{
    if (m_nowMilliseconds() < copy.bootstrap.unsignedPart.expiresAtMilliseconds)
        return false;
    // An expired attempt's record is of no use to anyone; the status stays until a forget.
    removePairingRecord(copy.bootstrap.unsignedPart.recordID);
    deliver(std::move(completion), serviceError(ErrorCode::expired));
    return true;
}

// Reads the record once and moves the attempt on by at most one step. Success only says that the
// poll went well: for a record in pending or macConfirmed nothing changes, so the caller learns
// the progress from the status.
void RemoteApprovalService::pollMacPairing(Completion completion)
{
    if (!m_macSession) {
        deliver(std::move(completion), serviceError(ErrorCode::invalidState));
        return;
    }
    // A copy, because m_macSession can be replaced or reset before the fetch returns.
    const MacPairingSession copy = *m_macSession;
    if (refuseExpired(copy, completion))
        return;
    const auto self = shared_from_this();
    m_transport->fetchPairingRecord(
        copy.bootstrap.unsignedPart.recordID,
        [self, copy, completion](RemoteApprovalTransportOutcome<RemoteApprovalPairingRecord> fetched) {
            try {
                if (!fetched.ok())
                    throw fetched.error();
                self->requireCurrentMacSession(copy);
                const RemoteApprovalPairingRecord& record = fetched.value();
                // The record's expiry field lies outside the signed bootstrap, so it must equal
                // the signed value.
                if (record.expiresAtMilliseconds != copy.bootstrap.unsignedPart.expiresAtMilliseconds)
                    throw RemoteApprovalServiceError(ErrorCode::invalidPairingPayload);
                if (record.state == PairingState::phoneReady)
                    self->verifyPhoneReady(copy, record);
                else if (record.state == PairingState::phoneCommitted)
                    self->completeMacCommit(copy, record);
            } catch (...) {
                completion(std::current_exception());
                return;
            }
            completion(nullptr);
        });
}

// Checks the phone's answer from the outside in: the Mac's own bootstrap unchanged, the two signed
// parts, then the sealed payload under freshly derived keys. A failure throws to pollMacPairing
// before m_macSession or the status is written, so the attempt stays as it was.
void RemoteApprovalService::verifyPhoneReady(MacPairingSession copy, const RemoteApprovalPairingRecord& record)
{
    if (!record.bootstrap || !record.payload)
        throw RemoteApprovalServiceError(ErrorCode::invalidPairingPayload);
    // In this state the record's bootstrap field holds a whole PairingExchange, the Mac's
    // bootstrap plus the phone's response, and no longer the bare bootstrap that saveBeginRecord
    // wrote.
    const PairingExchange exchange = Documents::decodeCanonicalJSON<PairingExchange>(
        *record.bootstrap, RemoteApprovalServiceError(ErrorCode::invalidPairingPayload));
    // An answer to some other bootstrap, such as one from an earlier attempt, differs in its bytes
    // and stops here.
    if (Documents::encodeCanonicalJSON(exchange.bootstrap) != copy.bootstrapBytes)
        throw RemoteApprovalServiceError(ErrorCode::invalidPairingPayload);
    Documents::verifyMacBootstrap(exchange.bootstrap, copy.bootstrapBytes,
                                  RemoteApprovalServiceError(ErrorCode::invalidPairingPayload));
    Documents::verifyPhoneResponse(exchange.phoneResponse, copy.bootstrapBytes,
                                   RemoteApprovalServiceError(ErrorCode::invalidPairingPayload));

    const PairingMacBootstrapUnsigned& mac = exchange.bootstrap.unsignedPart;
    const PairingPhoneResponseUnsigned& phone = exchange.phoneResponse.unsignedPart;
    // Both ends have to list the same values in the same order, as beginPhonePairing does; a swap
    // on one side alone would give them different transcripts.
    const RemoteApprovalPairingTranscript transcript{mac.generationID,
                                                     mac.challengeID,
                                                     mac.macDeviceID,
                                                     phone.iphoneDeviceID,
                                                     mac.macSigningPublicKeyX963,
                                                     phone.iphoneSigningPublicKeyX963,
                                                     mac.macEphemeralPublicKeyX963,
                                                     phone.iphoneEphemeralPublicKeyX963,
                                                     mac.nonce};
    // An optional, so that it can be filled inside the try and used after it. Whatever derive
    // throws becomes invalidPairingPayload, since the phone's keys are part of that payload.
    std::optional<RemoteApprovalCryptoContext> context;
    try {
        context = RemoteApprovalCryptoContext::derive(RemoteApprovalRole::mac, *copy.ephemeral, transcript);
    } catch (...) {
        throw RemoteApprovalServiceError(ErrorCode::invalidPairingPayload);
    }
    expectStep(*context, *record.payload,
               stepMetadata(record.id, context->routingTag(), mac.expiresAtMilliseconds, RemoteApprovalRole::iPhone),
               PairingMessageKind::phoneReady);

    // Prepared now but stored only in completeMacCommit. Local and peer are seen from this end:
    // the local label is the Mac's and the peer label the phone's, while the phone stores the two
    // the other way round.
    RemoteApprovalStoredPairing pairing;
    pairing.generationID = mac.generationID;
    pairing.macDeviceID = mac.macDeviceID;
    pairing.iphoneDeviceID = phone.iphoneDeviceID;
    pairing.macSigningKeyFingerprint = crypto::sha256(mac.macSigningPublicKeyX963);
    pairing.iphoneSigningKeyFingerprint = crypto::sha256(phone.iphoneSigningPublicKeyX963);
    pairing.localLabel = mac.macLabel;
    pairing.peerLabel = phone.iphoneLabel;
    pairing.macSigningPublicKeyX963 = mac.macSigningPublicKeyX963;
    pairing.iphoneSigningPublicKeyX963 = phone.iphoneSigningPublicKeyX963;
    pairing.transcriptDigest = context->transcriptDigest();
    pairing.routingTag = context->routingTag();
    pairing.macToIPhoneRoot = context->macToIPhoneRoot();
    pairing.iphoneToMacRoot = context->iphoneToMacRoot();

    // Ties the candidate to this exact version of the record; confirmMacPairing refuses with stale
    // once the tag has changed.
    copy.recordChangeTag = record.changeTag;
    const QString code = context->confirmationCode();
    copy.candidate = MacPairingCandidate{*record.bootstrap, *context, pairing};
    requireCurrentMacSession(copy);
    m_macSession = copy;
    m_pairingStatus = RemoteApprovalPairingStatus::verification(code, mac.expiresAtMilliseconds);
}

// Last step on the Mac. It needs macConfirmed, which confirmMacPairing sets after its write, so a
// record that claims phoneCommitted before the user confirmed is refused.
void RemoteApprovalService::completeMacCommit(MacPairingSession copy, const RemoteApprovalPairingRecord& record)
{
    if (!copy.macConfirmed || !copy.candidate)
        throw RemoteApprovalServiceError(ErrorCode::invalidPairingPayload);
    if (!record.payload || record.bootstrap != copy.candidate->exchangeBytes)
        throw RemoteApprovalServiceError(ErrorCode::invalidPairingPayload);
    const RemoteApprovalCryptoContext& context = copy.candidate->context;
    expectStep(context, *record.payload,
               stepMetadata(record.id, context.routingTag(), copy.bootstrap.unsignedPart.expiresAtMilliseconds,
                            RemoteApprovalRole::iPhone),
               PairingMessageKind::phoneCommitted);
    requireCurrentMacSession(copy);
    // Saved before the status changes and the session goes: if saveItem throws, the session with
    // its candidate is still there and the next poll can try again.
    m_identityStore->saveItem(copy.candidate->pairing.toJson(),
                              QString::fromLatin1(RemoteApprovalIdentityStore::kActivePairingAccount));
    m_pairingStatus = RemoteApprovalPairingStatus::paired(peerOf(copy.candidate->pairing));
    m_macSession.reset();
}

// Writes the user's yes into the record. A candidate exists only after verifyPhoneReady succeeded.
// The record is fetched again first, since it may have changed while the user compared the codes.
void RemoteApprovalService::confirmMacPairing(Completion completion)
{
    if (m_role != RemoteApprovalRole::mac || !m_macSession || !m_macSession->candidate) {
        deliver(std::move(completion), serviceError(ErrorCode::invalidState));
        return;
    }
    const MacPairingSession copy = *m_macSession;
    if (refuseExpired(copy, completion))
        return;
    const auto self = shared_from_this();
    m_transport->fetchPairingRecord(
        copy.bootstrap.unsignedPart.recordID,
        [self, copy, completion](RemoteApprovalTransportOutcome<RemoteApprovalPairingRecord> fetched) {
            std::optional<RemoteApprovalPairingRecord> confirmed;
            try {
                if (!fetched.ok())
                    throw fetched.error();
                self->requireCurrentMacSession(copy);
                const RemoteApprovalPairingRecord& record = fetched.value();
                // For example, a candidate verified at tag A and a record now at tag B give stale,
                // even if the state is still phoneReady: the user's yes was for what was verified
                // at A.
                if (record.state != PairingState::phoneReady || record.changeTag != copy.recordChangeTag ||
                    record.bootstrap != copy.candidate->exchangeBytes)
                    throw RemoteApprovalServiceError(ErrorCode::stale);
                const RemoteApprovalCryptoContext& context = copy.candidate->context;
                // Keeps id, expiry and exchange bytes and changes only the state and the sealed
                // payload, now with the Mac as sender.
                confirmed = RemoteApprovalPairingRecord{
                    record.id,
                    PairingState::macConfirmed,
                    record.expiresAtMilliseconds,
                    sealStep(context,
                             stepMetadata(record.id, context.routingTag(), record.expiresAtMilliseconds,
                                          RemoteApprovalRole::mac),
                             PairingMessageKind::macConfirmed),
                    copy.candidate->exchangeBytes,
                    record.changeTag};
            } catch (...) {
                completion(std::current_exception());
                return;
            }
            self->m_transport->updatePairingRecord(
                *confirmed, confirmed->changeTag,
                [self, copy, completion](RemoteApprovalTransportOutcome<RemoteApprovalPairingRecord> updated) {
                    try {
                        if (!updated.ok())
                            throw RemoteApprovalServiceError(ErrorCode::stale);
                        self->requireCurrentMacSession(copy);
                    } catch (const RemoteApprovalServiceError&) {
                        completion(serviceError(ErrorCode::stale));
                        return;
                    }
                    // The confirmation is noted only after the write was accepted. The status
                    // stays at verification until the phone's commit is polled.
                    MacPairingSession next = copy;
                    next.recordChangeTag = updated.value().changeTag;
                    next.macConfirmed = true;
                    self->m_macSession = next;
                    completion(nullptr);
                });
        });
}

// The stored pairing goes first: if its deletion fails, the running attempt and the status are
// left alone and the error is reported. There is no role check, so either end can call it.
void RemoteApprovalService::forgetPairing(Completion completion)
{
    try {
        deleteStoredPairing();
    } catch (...) {
        deliver(std::move(completion), std::current_exception());
        return;
    }
    // The attempt's record goes with it, so a phone cannot go on with an abandoned attempt.
    if (m_macSession)
        removePairingRecord(m_macSession->bootstrap.unsignedPart.recordID);
    // Comes after the removal above, which still needs the record ID held in m_macSession.
    resetPairingState();
    deliver(std::move(completion));
}

} // namespace kestrow
