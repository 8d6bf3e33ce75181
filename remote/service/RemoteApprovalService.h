#pragma once

#include "remote/RemoteApprovalCryptoContext.h"
#include "remote/RemoteApprovalIdentityStore.h"
#include "remote/RemoteApprovalPairingStatus.h"
#include "remote/service/RemoteApprovalDecisionSigning.h"
#include "remote/service/RemoteApprovalMacServicing.h"
#include "remote/service/RemoteApprovalServiceError.h"
#include "remote/service/RemoteApprovalServicing.h"
#include "remote/transport/RemoteApprovalPairingMessages.h"
#include "remote/transport/RemoteApprovalTransporting.h"

#include <QHash>
#include <QObject>
#include <QSet>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kestrow {

// The one owner of this end's remote approval pairing and the only caller of the record
// transport for it: Mac pairing (begin, poll, confirm, forget), the approval exchange (publish,
// poll a decision, close) with the phone's revocations, and the phone's end of pairing and of
// answering, which the tests' phone peer runs.
//
// Lives on one thread and is called only there; that thread's event loop is its serial
// executor. Every operation that waits for the transport may see others run meanwhile, so it
// re-checks its state after every wait before it writes any: the generation bumped by every
// reset, the token of the begin in flight, the identity of the pairing attempt, the set of
// delivered decisions. Keychain calls are synchronous. Completions always run from the event
// loop, never inside the call.
class RemoteApprovalService final : public RemoteApprovalServicing,
                                    public RemoteApprovalMacServicing,
                                    public std::enable_shared_from_this<RemoteApprovalService> {
public:
    using Completion = RemoteApprovalServicing::Completion;
    using Clock = std::function<std::int64_t()>;
    // The phone's choice for a request it was shown; nothing leaves the request unanswered.
    using Decide = std::function<std::optional<RemoteJITApprovalDecisionValue>(const RemoteJITApprovalRequest&)>;

    // An attempt lasts five minutes from its begin.
    static constexpr std::int64_t kPairingLifetimeMilliseconds = 300'000;
    // The widest label either end accepts, in UTF-8 bytes.
    static constexpr qsizetype kMaximumLabelBytes = 255;

    // The status starts from the keychain: paired with the stored peer, unpaired when nothing is
    // stored or the read fails. It is read when first needed, not here, so a process that builds
    // a service opens no keychain store until a request asks for one. `decisionSigner` is the phone's identity (iPhone
    // role only).
    static std::shared_ptr<RemoteApprovalService> create(RemoteApprovalRole role,
                                                         std::shared_ptr<RemoteApprovalTransporting> transport,
                                                         std::shared_ptr<RemoteApprovalIdentityStore> identityStore,
                                                         std::shared_ptr<RemoteApprovalDecisionSigning> decisionSigner,
                                                         Clock nowMilliseconds, QString localLabel);

    // The label as a bootstrap may carry it: cut to 255 UTF-8 bytes at a grapheme boundary;
    // empty when nothing printable is left.
    static QString pairingLabel(const QString& label);

    RemoteApprovalRole role() const override { return m_role; }
    RemoteApprovalSnapshot snapshot() const override;
    void reloadPairingStatus() override;

    // Mac pairing.
    void beginMacPairing(Completion completion) override;
    void pollMacPairing(Completion completion) override;
    void confirmMacPairing(Completion completion) override;
    // Any role: deletes the stored pairing and resets; a Mac attempt's pairing record is
    // deleted too, so the phone cannot go on with it.
    void forgetPairing(Completion completion) override;

    // The approval exchange (Mac role).
    void publishApprovalRequests(const QList<RemoteJITApprovalRequest>& requests, Completion completion) override;
    void pollDecision(const RemoteJITApprovalRequest& request, DecisionCompletion completion) override;
    void closeApprovalRequest(const RemoteJITApprovalRequest& request,
                              std::shared_ptr<const RemoteApprovalCancellation> cancellation) override;
    // Whether the phone left a revocation of the active pairing that cannot be honoured (it does
    // not open, or names another pairing): every publish then fails until the phone is
    // forgotten. A revocation that can be honoured is honoured on the way.
    void checkStuckRevocation(std::function<void(bool stuck)> completion);

    // The phone's end (iPhone role): answer a Mac's QR text, follow the record to the commit,
    // answer pending requests, and end the pairing with a revocation notice.
    void beginPhonePairing(const QString& qrText, Completion completion);
    void pollPhonePairing(Completion completion) override;
    void answerPendingApprovals(Decide decide, Completion completion);
    void revokePairing(Completion completion);

    std::uint64_t pairingGeneration() const { return m_pairingGeneration; }

private:
    struct MacPairingCandidate {
        QByteArray exchangeBytes;
        RemoteApprovalCryptoContext context;
        RemoteApprovalStoredPairing pairing;
    };
    struct MacPairingSession {
        std::uint64_t generation = 0;
        PairingMacBootstrap bootstrap;
        QByteArray bootstrapBytes;
        std::shared_ptr<const QByteArray> ephemeral; // the key-agreement scalar, wiped on its last release
        QString recordChangeTag;
        bool macConfirmed = false;
        std::optional<MacPairingCandidate> candidate;
    };
    struct PhonePairingSession {
        std::uint64_t generation = 0;
        PairingExchange exchange;
        QByteArray exchangeBytes;
        RemoteApprovalCryptoContext context;
        RemoteApprovalStoredPairing pairing;
        QString recordChangeTag;
    };
    struct PendingApproval {
        RemoteJITApprovalRequest request;
        QString changeTag;
    };

    RemoteApprovalService(RemoteApprovalRole role, std::shared_ptr<RemoteApprovalTransporting> transport,
                          std::shared_ptr<RemoteApprovalIdentityStore> identityStore,
                          std::shared_ptr<RemoteApprovalDecisionSigning> decisionSigner, Clock nowMilliseconds,
                          QString localLabel);

    // State.
    void resetPairingState();
    void validateBeginPairingToken(const QUuid& token, std::uint64_t generation) const;
    void requireCurrentMacSession(const MacPairingSession& copy) const;
    void requireCurrentPhoneSession(const PhonePairingSession& copy) const;
    void clearBeginPairingToken(const QUuid& token);
    RemoteApprovalPeer peerOf(const RemoteApprovalStoredPairing& pairing) const;
    void deleteStoredPairing();

    // Mac pairing steps.
    void saveBeginRecord(const QUuid& token, std::uint64_t generation, std::shared_ptr<MacPairingSession> session,
                         Completion completion);
    void verifyPhoneReady(MacPairingSession copy, const RemoteApprovalPairingRecord& record);
    // Fails `completion` with expired (and deletes the attempt's record) once the attempt is over.
    bool refuseExpired(const MacPairingSession& copy, Completion& completion);
    void completeMacCommit(MacPairingSession copy, const RemoteApprovalPairingRecord& record);

    // Phone pairing steps.
    void writePhoneCommit(PhonePairingSession copy, const RemoteApprovalPairingRecord& record, Completion completion);
    void storePhonePairing(const PhonePairingSession& copy);
    void answerOne(QList<RemoteApprovalTransportRecord> records, qsizetype index, Decide decide,
                   std::shared_ptr<const RemoteApprovalStoredPairing> pairing, Completion completion);

    // Approval steps.
    // The active pairing for the Mac role, or nothing (another role, none stored, or unreadable).
    std::optional<RemoteApprovalStoredPairing> macPairingOrNothing() const;
    void processRevocations(const RemoteApprovalStoredPairing& pairing, Completion completion);
    void sealAndSaveBatch(const QList<RemoteJITApprovalRequest>& requests, const RemoteApprovalStoredPairing& pairing,
                          Completion completion);
    void closeRecord(const RemoteJITApprovalRequest& request,
                     std::shared_ptr<const RemoteApprovalCancellation> cancellation);
    void deleteApprovalRecord(const QUuid& approvalID, std::shared_ptr<const RemoteApprovalCancellation> cancellation);
    std::optional<RemoteJITApprovalOutcome> openDecision(const RemoteJITApprovalRequest& request,
                                                         const RemoteApprovalStoredPairing& pairing,
                                                         const RemoteApprovalTransportRecord& record);

    // Deletes a pairing attempt's record, as a best effort that reports nothing: a record left
    // behind only lingers until it expires.
    void removePairingRecord(const QUuid& recordID);
    // Runs a completion from the event loop.
    void deliver(Completion completion, std::exception_ptr error = nullptr);
    void deliverDecision(DecisionCompletion completion, std::optional<RemoteJITApprovalOutcome> outcome,
                         std::exception_ptr error);

    const RemoteApprovalRole m_role;
    std::shared_ptr<RemoteApprovalTransporting> m_transport;
    std::shared_ptr<RemoteApprovalIdentityStore> m_identityStore;
    std::shared_ptr<RemoteApprovalDecisionSigning> m_decisionSigner;
    Clock m_nowMilliseconds;
    QString m_localLabel;

    void loadStatusIfNeeded() const;

    mutable RemoteApprovalPairingStatus m_pairingStatus = RemoteApprovalPairingStatus::unpaired();
    mutable bool m_statusLoaded = false;
    std::optional<MacPairingSession> m_macSession;
    std::optional<PhonePairingSession> m_phoneSession;
    QHash<QUuid, PendingApproval> m_pendingApprovals;
    QSet<QUuid> m_consumedDecisionIDs;
    std::uint64_t m_pairingGeneration = 0;
    std::optional<QUuid> m_beginPairingToken;

    QObject m_context;
};

} // namespace kestrow
