#pragma once

#include "remote/transport/RemoteApprovalTransportError.h"
#include "remote/transport/RemoteApprovalTransportRecords.h"
#include "remote/transport/RemoteApprovalTransportResult.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <variant>

namespace kestrow {

template <typename T>
using RemoteApprovalTransportOutcome = RemoteApprovalOutcome<T, RemoteApprovalTransportError>;

template <typename T>
using RemoteApprovalTransportCompletion = std::function<void(RemoteApprovalTransportOutcome<T>)>;

// How the remote approval service stores and reads pairing, approval and revocation records.
// Every call is asynchronous: its completion runs exactly once, on the thread the transport
// lives on, never inside the call itself. Every failure is a RemoteApprovalTransportError.
// Updates are conditional on `lastSeenChangeTag`, the change tag of the record as the caller
// last fetched or saved it: a record that changed since fails with `conflict`.
class RemoteApprovalTransporting {
public:
    virtual ~RemoteApprovalTransporting() = default;

    virtual void ensureZone(RemoteApprovalTransportCompletion<std::monostate> completion) = 0;
    virtual void ensurePendingApprovalSubscription(RemoteApprovalTransportCompletion<std::monostate> completion) = 0;

    // Creates a pending pairing record; `conflict` for any other state or a taken id.
    virtual void savePairingRecord(const RemoteApprovalPairingRecord& record,
                                   RemoteApprovalTransportCompletion<RemoteApprovalPairingRecord> completion) = 0;
    virtual void fetchPairingRecord(const QUuid& pairingID,
                                    RemoteApprovalTransportCompletion<RemoteApprovalPairingRecord> completion) = 0;
    // One step forward: pending to phoneReady to macConfirmed to phoneCommitted.
    virtual void updatePairingRecord(const RemoteApprovalPairingRecord& record, const QString& lastSeenChangeTag,
                                     RemoteApprovalTransportCompletion<RemoteApprovalPairingRecord> completion) = 0;
    // Deletes a pairing record in whatever state it is; a record that is already gone counts as
    // deleted.
    virtual void deletePairingRecord(const QUuid& pairingID,
                                     RemoteApprovalTransportCompletion<std::monostate> completion) = 0;

    // One atomic batch of pending envelopes; the answer holds one record per envelope, in order.
    virtual void saveApprovalRecords(
        const QList<RemoteApprovalTransportEnvelope>& envelopes,
        RemoteApprovalTransportCompletion<QList<RemoteApprovalTransportRecord>> completion) = 0;
    virtual void fetchApprovalRecords(const QUuid& approvalID,
                                      RemoteApprovalTransportCompletion<RemoteApprovalTransportRecord> completion) = 0;
    // pending to responded or closed, responded to closed; id, routing tag and expiry fixed.
    virtual void updateApprovalRecord(const RemoteApprovalTransportEnvelope& envelope, const QString& lastSeenChangeTag,
                                      RemoteApprovalTransportCompletion<RemoteApprovalTransportRecord> completion) = 0;
    virtual void deleteApprovalRecords(const QUuid& approvalID,
                                       RemoteApprovalTransportCompletion<std::monostate> completion) = 0;

    // Absent when no such record exists.
    virtual void fetchRevocationRecords(
        const QUuid& noticeID,
        RemoteApprovalTransportCompletion<std::optional<RemoteApprovalRevocationRecord>> completion) = 0;
    virtual void deleteRevocationRecords(const QUuid& noticeID,
                                         RemoteApprovalTransportCompletion<std::monostate> completion) = 0;

    // The phone's side. Every pending approval record of the zone; records that break the
    // format are deleted on the way and left out.
    virtual void fetchPendingApprovalRecords(
        RemoteApprovalTransportCompletion<QList<RemoteApprovalTransportRecord>> completion) = 0;
    // Creates a revocation record; `conflict` when the id is taken.
    virtual void saveRevocationRecord(const RemoteApprovalRevocationEnvelope& envelope,
                                      RemoteApprovalTransportCompletion<RemoteApprovalRevocationRecord> completion) = 0;
};

} // namespace kestrow
