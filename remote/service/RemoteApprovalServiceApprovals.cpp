// The approval exchange of the Mac end: publish a batch for the paired phone, read its sealed
// decisions back, close what was published, and honour the phone's revocation of the pairing.
#include "remote/service/RemoteApprovalService.h"

#include "remote/RemoteJITApprovalCanonicalCoding.h"
#include "remote/RemoteJITApprovalVerification.h"

namespace kestrow {

namespace {

using Metadata = RemoteApprovalTransportMetadata;
using ErrorCode = RemoteApprovalServiceErrorCode;

// For paths that report an error through a completion without throwing it.
std::exception_ptr serviceError(ErrorCode code)
{
    return std::make_exception_ptr(RemoteApprovalServiceError(code));
}

// Describes what the Mac sends to the phone. The caller picks the state: pending when publishing,
// closed for the closing note. Expiry comes from the request, the same value the envelope carries.
Metadata requestMetadata(const RemoteJITApprovalRequest& request, const QByteArray& routingTag, Metadata::State state)
{
    return Metadata{state,
                    RemoteApprovalRole::mac,
                    RemoteApprovalRole::iPhone,
                    request.descriptor.approvalID,
                    routingTag,
                    request.descriptor.requestExpiresAtMilliseconds};
}

// Built from the envelope's own fields, since opening comes before any comparison with the
// request. openDecision therefore still has to check the expiry and routing tag against the
// request and pairing.
Metadata decisionMetadata(const RemoteApprovalTransportEnvelope& envelope)
{
    return Metadata{Metadata::State::responded, RemoteApprovalRole::iPhone, RemoteApprovalRole::mac,
                    envelope.approvalID,        envelope.routingTag,        envelope.expiresAtMilliseconds};
}

// The notice ID stands where the approval ID goes in the other two, as a revocation belongs to no
// single request.
Metadata revocationMetadata(const RemoteApprovalRevocationEnvelope& envelope)
{
    return Metadata{Metadata::State::revocationPending,
                    RemoteApprovalRole::iPhone,
                    RemoteApprovalRole::mac,
                    envelope.noticeID,
                    envelope.routingTag,
                    envelope.expiresAtMilliseconds};
}

// The generation is part of the match, so a request made for an earlier pairing of the same two
// devices is refused.
bool isBoundTo(const RemoteJITApprovalDescriptor& descriptor, const RemoteApprovalStoredPairing& pairing)
{
    return descriptor.pairingGenerationID == pairing.generationID && descriptor.macDeviceID == pairing.macDeviceID &&
           descriptor.iphoneDeviceID == pairing.iphoneDeviceID;
}

} // namespace

// Runs in four steps: check the batch locally, honour any revocation, check the pairing again,
// then seal and save. Failures of the first step go through deliver because nothing has been
// waited for yet; later ones call the completion directly, as they already run in a transport
// callback.
void RemoteApprovalService::publishApprovalRequests(const QList<RemoteJITApprovalRequest>& requests,
                                                    Completion completion)
{
    std::optional<RemoteApprovalStoredPairing> pairing;
    try {
        if (m_role != RemoteApprovalRole::mac)
            throw RemoteApprovalServiceError(ErrorCode::notPaired);
        pairing = m_identityStore->loadActivePairing();
        // An empty batch is refused with the same code as a missing pairing.
        if (!pairing || requests.isEmpty())
            throw RemoteApprovalServiceError(ErrorCode::notPaired);
        for (const RemoteJITApprovalRequest& request : requests) {
            // One unsuitable request refuses the whole batch. Expiry is inclusive: at time 1000 a
            // request expiring at 1000 is refused, while one expiring at 1001 passes.
            if (!isBoundTo(request.descriptor, *pairing) ||
                request.descriptor.requestExpiresAtMilliseconds <= m_nowMilliseconds())
                throw RemoteApprovalServiceError(ErrorCode::notPaired);
        }
    } catch (...) {
        deliver(std::move(completion), std::current_exception());
        return;
    }
    const auto self = shared_from_this();
    // An honoured revocation also arrives here as an error, notPaired, so publishing goes on only
    // when there was no revocation to handle.
    processRevocations(*pairing, [self, requests, pairing = *pairing, completion](std::exception_ptr error) {
        if (error) {
            completion(error);
            return;
        }
        try {
            // A forget or another revocation may have run meanwhile: publish only for the pairing
            // that was checked.
            const std::optional<RemoteApprovalStoredPairing> again = self->m_identityStore->loadActivePairing();
            // The whole pairing is compared, not just its presence; otherwise a phone paired
            // during the wait would let a batch bound to the earlier pairing through.
            if (!again || !(*again == pairing))
                throw RemoteApprovalServiceError(ErrorCode::notPaired);
        } catch (...) {
            completion(std::current_exception());
            return;
        }
        self->sealAndSaveBatch(requests, pairing, completion);
    });
}

// Expects requests already checked against this pairing. A failure to seal any one of them ends
// the batch before the transport is touched, so no part of it is written.
void RemoteApprovalService::sealAndSaveBatch(const QList<RemoteJITApprovalRequest>& requests,
                                             const RemoteApprovalStoredPairing& pairing, Completion completion)
{
    QList<RemoteApprovalTransportEnvelope> envelopes;
    try {
        const auto context = RemoteApprovalCryptoContext::restore(RemoteApprovalRole::mac, pairing);
        // Every request is sealed before anything is written.
        for (const RemoteJITApprovalRequest& request : requests) {
            const QByteArray plaintext = RemoteJITApprovalCanonicalCoding::encodeRequestEnvelope(request);
            const Metadata metadata = requestMetadata(request, pairing.routingTag, Metadata::State::pending);
            envelopes.append(RemoteApprovalTransportEnvelope{
                request.descriptor.approvalID, pairing.routingTag, request.descriptor.requestExpiresAtMilliseconds,
                RemoteApprovalTransportEnvelope::State::pending, context.seal(plaintext, metadata)});
        }
    } catch (...) {
        completion(std::current_exception());
        return;
    }
    const auto self = shared_from_this();
    // The subscription comes before the save, and a failure here leaves nothing stored.
    m_transport->ensurePendingApprovalSubscription(
        [self, envelopes, completion](RemoteApprovalTransportOutcome<std::monostate> ensured) {
            if (!ensured.ok()) {
                completion(std::make_exception_ptr(ensured.error()));
                return;
            }
            self->m_transport->saveApprovalRecords(
                envelopes, [completion](RemoteApprovalTransportOutcome<QList<RemoteApprovalTransportRecord>> saved) {
                    completion(saved.ok() ? nullptr : std::make_exception_ptr(saved.error()));
                });
        });
}

// One call makes one fetch and does not repeat itself; the caller polls again while it gets
// neither an outcome nor an error.
void RemoteApprovalService::pollDecision(const RemoteJITApprovalRequest& request, DecisionCompletion completion)
{
    std::optional<RemoteApprovalStoredPairing> pairing;
    try {
        // An approval whose decision was already delivered is stale at once, without a fetch.
        if (m_role != RemoteApprovalRole::mac || m_consumedDecisionIDs.contains(request.descriptor.approvalID))
            throw RemoteApprovalServiceError(ErrorCode::stale);
        pairing = m_identityStore->loadActivePairing();
        // Only the generation is compared here; the device IDs and key fingerprints enter through
        // the binding that openDecision verifies against.
        if (!pairing || pairing->generationID != request.descriptor.pairingGenerationID)
            throw RemoteApprovalServiceError(ErrorCode::stale);
    } catch (...) {
        deliverDecision(std::move(completion), std::nullopt, std::current_exception());
        return;
    }
    const auto self = shared_from_this();
    m_transport->fetchApprovalRecords(
        request.descriptor.approvalID, [self, request, pairing = *pairing, completion](
                                           RemoteApprovalTransportOutcome<RemoteApprovalTransportRecord> fetched) {
            if (!fetched.ok()) {
                completion(std::nullopt, std::make_exception_ptr(fetched.error()));
                return;
            }
            try {
                // An empty result passes through as not answered yet, and a throw from
                // openDecision becomes the error below.
                completion(self->openDecision(request, pairing, fetched.value()), nullptr);
            } catch (...) {
                completion(std::nullopt, std::current_exception());
            }
        });
}

// Passes the record through its gates in order: state, opening, verification, envelope fields,
// then first delivery. A throw at any gate leaves the approval ID unconsumed by this call, so a
// rejected record does not use up the one delivery.
std::optional<RemoteJITApprovalOutcome> RemoteApprovalService::openDecision(const RemoteJITApprovalRequest& request,
                                                                            const RemoteApprovalStoredPairing& pairing,
                                                                            const RemoteApprovalTransportRecord& record)
{
    const RemoteApprovalTransportEnvelope& envelope = record.envelope;
    // Every state but responded, closed included, reads as no answer yet and is not an error.
    if (envelope.state != RemoteApprovalTransportEnvelope::State::responded)
        return std::nullopt;
    RemoteJITApprovalDecision decision;
    try {
        const auto context = RemoteApprovalCryptoContext::restore(RemoteApprovalRole::mac, pairing);
        decision = RemoteJITApprovalCanonicalCoding::decodeDecision(
            context.open(envelope.payload, decisionMetadata(envelope)));
    } catch (...) {
        // Failures to restore the context, open the payload or decode it all become
        // invalidRequest, whatever was thrown.
        throw RemoteApprovalServiceError(ErrorCode::invalidRequest);
    }
    // Built from the stored pairing, not from the decision, so the decision is held to the devices
    // and keys agreed at pairing.
    const auto binding =
        RemoteJITApprovalPairingBinding::make(pairing.generationID, pairing.macDeviceID, pairing.iphoneDeviceID,
                                              pairing.macSigningKeyFingerprint, pairing.iphoneSigningKeyFingerprint);
    const RemoteJITApprovalVerificationResult result = RemoteJITApprovalVerification::verifyDecision(
        decision, request, pairing.iphoneSigningPublicKeyX963, binding, m_nowMilliseconds());
    // Expiry keeps its own code so the caller can tell a late answer from an invalid one; the
    // other failures share invalidRequest.
    if (!result.isValid())
        throw RemoteApprovalServiceError(result.failure() == RemoteJITApprovalVerificationFailure::expired
                                             ? ErrorCode::expired
                                             : ErrorCode::invalidRequest);
    // The envelope's fields supplied the metadata for opening, so they are matched here with what
    // the request and pairing say they must be.
    if (envelope.expiresAtMilliseconds != request.descriptor.requestExpiresAtMilliseconds ||
        envelope.routingTag != pairing.routingTag)
        throw RemoteApprovalServiceError(ErrorCode::invalidRequest);
    const auto source =
        RemoteJITApprovalPairedIPhoneSource::make(pairing.generationID, pairing.iphoneSigningKeyFingerprint);
    // Of two polls of one answered approval that overlapped, only the first to get here delivers.
    if (m_consumedDecisionIDs.contains(request.descriptor.approvalID))
        throw RemoteApprovalServiceError(ErrorCode::stale);
    // Recorded only after every check has passed. The set lasts until resetPairingState clears it.
    m_consumedDecisionIDs.insert(request.descriptor.approvalID);
    const auto by = RemoteJITApprovalSource::iPhone(source);
    // Only an explicit approve gives an approval; any other value is a denial.
    return decision.payload.value == RemoteJITApprovalDecisionValue::approve ? RemoteJITApprovalOutcome::approved(by)
                                                                             : RemoteJITApprovalOutcome::denied(by);
}

// Fetches the record, replaces its content with a sealed closing note, then deletes it. There is
// no completion, so a failure on the way is not reported but skips ahead to the deletion. Without
// a usable pairing no note can be sealed, and the record is deleted straight away.
void RemoteApprovalService::closeApprovalRequest(const RemoteJITApprovalRequest& request,
                                                 std::shared_ptr<const RemoteApprovalCancellation> cancellation)
{
    const std::optional<RemoteApprovalStoredPairing> pairing = macPairingOrNothing();
    if (!pairing) {
        deleteApprovalRecord(request.descriptor.approvalID, std::move(cancellation));
        return;
    }
    const auto self = shared_from_this();
    m_transport->fetchApprovalRecords(
        request.descriptor.approvalID, [self, request, pairing = *pairing, cancellation](
                                           RemoteApprovalTransportOutcome<RemoteApprovalTransportRecord> fetched) {
            // The flag is read again after each wait, here and in deleteApprovalRecord. A null
            // cancellation means the close cannot be cancelled.
            if (cancellation && cancellation->isCancelled())
                return;
            if (!fetched.ok()) {
                // Without the fetched record there is no change tag for an update, so only the
                // deletion is left.
                self->deleteApprovalRecord(request.descriptor.approvalID, cancellation);
                return;
            }
            // Optional so that a failed seal can be told apart and handled outside the try block.
            std::optional<RemoteApprovalSealedPayload> note;
            try {
                const auto context = RemoteApprovalCryptoContext::restore(RemoteApprovalRole::mac, pairing);
                note = context.seal(QByteArrayLiteral("closed"),
                                    requestMetadata(request, pairing.routingTag, Metadata::State::closed));
            } catch (...) {
                note.reset();
            }
            if (!note) {
                self->deleteApprovalRecord(request.descriptor.approvalID, cancellation);
                return;
            }
            const RemoteApprovalTransportEnvelope closed{request.descriptor.approvalID, pairing.routingTag,
                                                         request.descriptor.requestExpiresAtMilliseconds,
                                                         RemoteApprovalTransportEnvelope::State::closed, *note};
            // The update carries the change tag of the record just fetched. Its result is ignored,
            // since the record is deleted whether or not the note was written.
            self->m_transport->updateApprovalRecord(
                closed, fetched.value().changeTag,
                [self, request, cancellation](RemoteApprovalTransportOutcome<RemoteApprovalTransportRecord>) {
                    self->deleteApprovalRecord(request.descriptor.approvalID, cancellation);
                });
        });
}

void RemoteApprovalService::deleteApprovalRecord(const QUuid& approvalID,
                                                 std::shared_ptr<const RemoteApprovalCancellation> cancellation)
{
    // Checked here so that each path of a close honours a cancellation right before its last step.
    if (cancellation && cancellation->isCancelled())
        return;
    m_transport->deleteApprovalRecords(approvalID, [](RemoteApprovalTransportOutcome<std::monostate>) {});
}

// For callers with no use for the reason: a wrong role, an empty store and a failed read all give
// nullopt.
std::optional<RemoteApprovalStoredPairing> RemoteApprovalService::macPairingOrNothing() const
{
    try {
        if (m_role == RemoteApprovalRole::mac)
            return m_identityStore->loadActivePairing();
    } catch (...) {
        // Best-effort callers treat an unreadable keychain as no pairing.
    }
    return std::nullopt;
}

// Shares processRevocations with publishing, so asking can itself end the pairing when the notice
// is valid. In that case the error is notPaired and the answer is false.
void RemoteApprovalService::checkStuckRevocation(std::function<void(bool stuck)> completion)
{
    const std::optional<RemoteApprovalStoredPairing> pairing = macPairingOrNothing();
    if (!pairing) {
        // Nothing is waited for on this path, so the answer is queued to keep the completion from
        // running inside the call.
        deliver([completion](std::exception_ptr) { completion(false); });
        return;
    }
    processRevocations(*pairing, [completion](std::exception_ptr error) {
        bool stuck = false;
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const RemoteApprovalServiceError& serviceError) {
                // Only invalidRequest counts as stuck. A failed fetch, for example, gives false,
                // because it says nothing about the revocation itself.
                stuck = serviceError.code() == ErrorCode::invalidRequest;
            } catch (...) {}
        }
        completion(stuck);
    });
}

// The completion gets null when there is no revocation and work may go on, notPaired when one was
// honoured and the pairing is gone, and invalidRequest when one is there but cannot be honoured.
// Transport and keychain errors pass through as they are. Callers must have a loaded pairing, and
// must not use it after an error.
void RemoteApprovalService::processRevocations(const RemoteApprovalStoredPairing& pairing, Completion completion)
{
    const auto self = shared_from_this();
    m_transport->fetchRevocationRecords(
        pairing.generationID,
        [self, pairing,
         completion](RemoteApprovalTransportOutcome<std::optional<RemoteApprovalRevocationRecord>> fetched) {
            if (!fetched.ok()) {
                completion(std::make_exception_ptr(fetched.error()));
                return;
            }
            if (!fetched.value()) {
                completion(nullptr);
                return;
            }
            const RemoteApprovalRevocationEnvelope envelope = fetched.value()->envelope;
            try {
                const auto context = RemoteApprovalCryptoContext::restore(RemoteApprovalRole::mac, pairing);
                QByteArray plaintext;
                // The inner try turns only a failed open into invalidRequest. A failure to restore
                // the context keeps its own error, so it is not taken for a bad notice.
                try {
                    plaintext = context.open(envelope.payload, revocationMetadata(envelope));
                } catch (...) {
                    throw RemoteApprovalServiceError(ErrorCode::invalidRequest);
                }
                const auto notice = RemoteApprovalPairingMessages::decodeCanonicalJSON<RemoteApprovalRevocationNotice>(
                    plaintext, RemoteApprovalServiceError(ErrorCode::invalidRequest));
                // All three IDs must match, so a notice that opens but names another generation or
                // device does not end this pairing.
                if (notice.generationID != pairing.generationID || notice.macDeviceID != pairing.macDeviceID ||
                    notice.iphoneDeviceID != pairing.iphoneDeviceID)
                    throw RemoteApprovalServiceError(ErrorCode::invalidRequest);
                // The stored pairing goes first. If this throws, the memory state and the
                // revocation record are both untouched, and the next call finds the notice again.
                self->deleteStoredPairing();
            } catch (...) {
                completion(std::current_exception());
                return;
            }
            // Also bumps the generation, so pairing steps still waiting on the transport turn
            // stale.
            self->resetPairingState();
            self->m_transport->deleteRevocationRecords(envelope.noticeID,
                                                       [](RemoteApprovalTransportOutcome<std::monostate>) {});
            // Success is reported as an error on purpose: the pairing the caller passed in no
            // longer exists, so a publish must stop here.
            completion(serviceError(ErrorCode::notPaired));
        });
}

} // namespace kestrow
