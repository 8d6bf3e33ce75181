/*
 * Builds the service and guards the pairing state that its asynchronous operations share. Status
 * is read from the identity store on first need or on an explicit reload, and afterwards served
 * from memory. An operation that waits takes a copy of its session, or its begin token and
 * generation, and passes it to the matching check before writing; a reset in between bumps the
 * generation, so the check throws stale. Results that are ready without a wait leave through the
 * two deliver methods, which queue them on the context object's event loop.
 */
#include "remote/service/RemoteApprovalService.h"

#include "platform/Crypto.h"

#include <QMetaObject>
#include <QTextBoundaryFinder>

namespace kestrow {

std::shared_ptr<RemoteApprovalService> RemoteApprovalService::create(
    RemoteApprovalRole role, std::shared_ptr<RemoteApprovalTransporting> transport,
    std::shared_ptr<RemoteApprovalIdentityStore> identityStore,
    std::shared_ptr<RemoteApprovalDecisionSigning> decisionSigner, Clock nowMilliseconds, QString localLabel)
{
    // The constructor is private, so make_shared cannot reach it. The object must be owned by a
    // shared_ptr from the start because deliver calls shared_from_this.
    return std::shared_ptr<RemoteApprovalService>(
        new RemoteApprovalService(role, std::move(transport), std::move(identityStore), std::move(decisionSigner),
                                  std::move(nowMilliseconds), std::move(localLabel)));
}

RemoteApprovalService::RemoteApprovalService(RemoteApprovalRole role,
                                             std::shared_ptr<RemoteApprovalTransporting> transport,
                                             std::shared_ptr<RemoteApprovalIdentityStore> identityStore,
                                             std::shared_ptr<RemoteApprovalDecisionSigning> decisionSigner,
                                             Clock nowMilliseconds, QString localLabel)
    : m_role(role),
      m_transport(std::move(transport)),
      m_identityStore(std::move(identityStore)),
      m_decisionSigner(std::move(decisionSigner)),
      m_nowMilliseconds(std::move(nowMilliseconds)),
      m_localLabel(std::move(localLabel))
{}

void RemoteApprovalService::loadStatusIfNeeded() const
{
    if (m_statusLoaded)
        return;
    // Set before the read, so a keychain that throws is asked once and not again on every
    // snapshot.
    m_statusLoaded = true;
    try {
        if (const std::optional<RemoteApprovalStoredPairing> pairing = m_identityStore->loadActivePairing())
            m_pairingStatus = RemoteApprovalPairingStatus::paired(peerOf(*pairing));
    } catch (...) {
        // A keychain that cannot be read shows as unpaired; a refresh reads it again.
    }
}

QString RemoteApprovalService::pairingLabel(const QString& label)
{
    const QString trimmed = label.trimmed();
    // The limit counts UTF-8 bytes while QString positions count UTF-16 units, so the size is
    // measured on the encoded text.
    if (trimmed.toUtf8().size() <= kMaximumLabelBytes)
        return trimmed;
    // Cut at the last grapheme boundary that still fits, so no character is split in two.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
    qsizetype cut = 0;
    for (qsizetype next = graphemes.toNextBoundary(); next != -1; next = graphemes.toNextBoundary()) {
        // With 100 euro signs of 3 bytes each, 85 signs make 255 bytes and fit; the 86th would
        // make 258, so cut stays at 85. If the first grapheme alone is too wide, cut stays 0 and
        // the label is empty.
        if (QStringView(trimmed).left(next).toUtf8().size() > kMaximumLabelBytes)
            break;
        cut = next;
    }
    // Trimmed again because the cut can leave a space at the end.
    return trimmed.left(cut).trimmed();
}

RemoteApprovalSnapshot RemoteApprovalService::snapshot() const
{
    loadStatusIfNeeded();
    RemoteApprovalSnapshot snapshot;
    snapshot.pairing = m_pairingStatus;
    QList<QUuid> ids = m_pendingApprovals.keys();
    // QHash gives its keys in no fixed order; sorting by the UUID text keeps the list the same
    // between snapshots of the same requests.
    std::sort(ids.begin(), ids.end(), [](const QUuid& a, const QUuid& b) {
        return a.toString(QUuid::WithoutBraces).toUpper() < b.toString(QUuid::WithoutBraces).toUpper();
    });
    for (const QUuid& id : ids)
        snapshot.pendingRequests.append(m_pendingApprovals.value(id).request);
    return snapshot;
}

void RemoteApprovalService::reloadPairingStatus()
{
    // An attempt under way owns the status until it ends.
    if (m_macSession || m_phoneSession || m_beginPairingToken)
        return;
    m_statusLoaded = true;
    try {
        if (const std::optional<RemoteApprovalStoredPairing> pairing = m_identityStore->loadActivePairing()) {
            m_pairingStatus = RemoteApprovalPairingStatus::paired(peerOf(*pairing));
            return;
        }
    } catch (...) {
        // A keychain that cannot be read shows as unpaired; the next reload tries again.
    }
    // Reached both when nothing is stored and when the read threw.
    m_pairingStatus = RemoteApprovalPairingStatus::unpaired();
}

RemoteApprovalPeer RemoteApprovalService::peerOf(const RemoteApprovalStoredPairing& pairing) const
{
    // The peer is the other end, so the phone reports the Mac's device and key, and the Mac
    // reports the phone's.
    if (m_role == RemoteApprovalRole::iPhone)
        return RemoteApprovalPeer{pairing.macDeviceID, pairing.peerLabel, pairing.macSigningKeyFingerprint};
    return RemoteApprovalPeer{pairing.iphoneDeviceID, pairing.peerLabel, pairing.iphoneSigningKeyFingerprint};
}

// Clears memory only; the stored pairing is deleted separately. Marking the status as loaded keeps
// a later snapshot from reading the keychain over the unpaired status set here. The generation
// goes up with each reset, which makes copies held by waiting operations stale.
void RemoteApprovalService::resetPairingState()
{
    m_statusLoaded = true;
    ++m_pairingGeneration;
    m_beginPairingToken.reset();
    m_pairingStatus = RemoteApprovalPairingStatus::unpaired();
    m_macSession.reset();
    m_phoneSession.reset();
    m_pendingApprovals.clear();
    m_consumedDecisionIDs.clear();
}

void RemoteApprovalService::validateBeginPairingToken(const QUuid& token, std::uint64_t generation) const
{
    // The token tells two begins of one generation apart, and the generation catches a reset
    // during the wait.
    if (!m_beginPairingToken || *m_beginPairingToken != token || m_pairingGeneration != generation)
        throw RemoteApprovalServiceError(RemoteApprovalServiceErrorCode::stale);
}

void RemoteApprovalService::requireCurrentMacSession(const MacPairingSession& copy) const
{
    // The record ID is compared too, because a new attempt can replace the session without the
    // generation changing.
    if (m_pairingGeneration != copy.generation || !m_macSession || m_macSession->generation != copy.generation ||
        m_macSession->bootstrap.unsignedPart.recordID != copy.bootstrap.unsignedPart.recordID)
        throw RemoteApprovalServiceError(RemoteApprovalServiceErrorCode::stale);
}

void RemoteApprovalService::requireCurrentPhoneSession(const PhonePairingSession& copy) const
{
    if (m_pairingGeneration != copy.generation || !m_phoneSession ||
        m_phoneSession->generation != m_pairingGeneration ||
        m_phoneSession->exchange.bootstrap.unsignedPart.recordID != copy.exchange.bootstrap.unsignedPart.recordID)
        throw RemoteApprovalServiceError(RemoteApprovalServiceErrorCode::stale);
}

void RemoteApprovalService::clearBeginPairingToken(const QUuid& token)
{
    // A begin that ends late must not release the token of a newer one, so only a matching token
    // is cleared.
    if (m_beginPairingToken && *m_beginPairingToken == token)
        m_beginPairingToken.reset();
}

void RemoteApprovalService::removePairingRecord(const QUuid& recordID)
{
    m_transport->deletePairingRecord(recordID, [](RemoteApprovalTransportOutcome<std::monostate>) {});
}

void RemoteApprovalService::deleteStoredPairing()
{
    m_identityStore->deleteActivePairing();
}

// The queued answer holds the service, so a caller that lets go of it still hears back.
void RemoteApprovalService::deliver(Completion completion, std::exception_ptr error)
{
    // This only posts an event, so the caller's remaining code runs before the completion does.
    QMetaObject::invokeMethod(
        &m_context, [self = shared_from_this(), completion = std::move(completion), error] { completion(error); },
        Qt::QueuedConnection);
}

void RemoteApprovalService::deliverDecision(DecisionCompletion completion,
                                            std::optional<RemoteJITApprovalOutcome> outcome, std::exception_ptr error)
{
    QMetaObject::invokeMethod(
        &m_context,
        [self = shared_from_this(), completion = std::move(completion), outcome, error] { completion(outcome, error); },
        Qt::QueuedConnection);
}

} // namespace kestrow
