#pragma once

#include "remote/transport/RemoteApprovalRecordStore.h"
#include "remote/transport/RemoteApprovalTransporting.h"

#include <QString>
#include <QUuid>

#include <memory>

namespace kestrow {

// The record transport: the record format, the allowed state steps and the change-tag checks
// over any RemoteApprovalRecordStore (the WebDAV collection in the product, the in-memory store
// in tests). It keeps no state of its own; every durable fact is in the store.
class RemoteApprovalCloudTransport final : public RemoteApprovalTransporting {
public:
    static inline const QString zoneName = QStringLiteral("RemoteJITApprovalsV1");
    static inline const QString pairingRecordType = QStringLiteral("RemoteJITPairingV1");
    static inline const QString approvalRecordType = QStringLiteral("RemoteJITApprovalV1");
    static inline const QString revocationRecordType = QStringLiteral("RemoteJITRevocationV1");
    static inline const QString pendingApprovalSubscriptionID =
        QStringLiteral("RemoteJITApprovalV1.pending-created.v2");
    static inline const QString legacySubscriptionIDV1 = QStringLiteral("RemoteJITApprovalV1.pending-created.v1");
    static inline const QString legacySubscriptionIDV3 = QStringLiteral("RemoteJITApprovalV1.pending-created.v3");

    explicit RemoteApprovalCloudTransport(std::shared_ptr<RemoteApprovalRecordStore> store);

    void ensureZone(RemoteApprovalTransportCompletion<std::monostate> completion) override;
    void ensurePendingApprovalSubscription(RemoteApprovalTransportCompletion<std::monostate> completion) override;
    void savePairingRecord(const RemoteApprovalPairingRecord& record,
                           RemoteApprovalTransportCompletion<RemoteApprovalPairingRecord> completion) override;
    void fetchPairingRecord(const QUuid& pairingID,
                            RemoteApprovalTransportCompletion<RemoteApprovalPairingRecord> completion) override;
    void updatePairingRecord(const RemoteApprovalPairingRecord& record, const QString& lastSeenChangeTag,
                             RemoteApprovalTransportCompletion<RemoteApprovalPairingRecord> completion) override;
    void deletePairingRecord(const QUuid& pairingID,
                             RemoteApprovalTransportCompletion<std::monostate> completion) override;
    void saveApprovalRecords(
        const QList<RemoteApprovalTransportEnvelope>& envelopes,
        RemoteApprovalTransportCompletion<QList<RemoteApprovalTransportRecord>> completion) override;
    void fetchApprovalRecords(const QUuid& approvalID,
                              RemoteApprovalTransportCompletion<RemoteApprovalTransportRecord> completion) override;
    void updateApprovalRecord(const RemoteApprovalTransportEnvelope& envelope, const QString& lastSeenChangeTag,
                              RemoteApprovalTransportCompletion<RemoteApprovalTransportRecord> completion) override;
    void deleteApprovalRecords(const QUuid& approvalID,
                               RemoteApprovalTransportCompletion<std::monostate> completion) override;
    void fetchRevocationRecords(
        const QUuid& noticeID,
        RemoteApprovalTransportCompletion<std::optional<RemoteApprovalRevocationRecord>> completion) override;
    void deleteRevocationRecords(const QUuid& noticeID,
                                 RemoteApprovalTransportCompletion<std::monostate> completion) override;
    void fetchPendingApprovalRecords(
        RemoteApprovalTransportCompletion<QList<RemoteApprovalTransportRecord>> completion) override;
    void saveRevocationRecord(const RemoteApprovalRevocationEnvelope& envelope,
                              RemoteApprovalTransportCompletion<RemoteApprovalRevocationRecord> completion) override;

    // The record format. Encoders and decoders throw RemoteApprovalTransportError
    // malformedRecord and nothing else; a decoder never returns a partly filled record.
    static RemoteApprovalStoreRecord encodePairingRecord(const RemoteApprovalPairingRecord& record);
    static RemoteApprovalStoreRecord encodeApprovalRecord(const RemoteApprovalTransportEnvelope& envelope, bool notify);
    static RemoteApprovalStoreRecord encodeRevocationRecord(const RemoteApprovalRevocationEnvelope& envelope);
    static RemoteApprovalPairingRecord decodePairingRecord(const RemoteApprovalStoreRecord& record);
    static RemoteApprovalTransportRecord decodeApprovalRecord(const RemoteApprovalStoreRecord& record);
    static RemoteApprovalRevocationRecord decodeRevocationRecord(const RemoteApprovalStoreRecord& record);
    // Replaces the fields of `target` (a record fetched from the store) by those of `source`
    // (freshly encoded); the target keeps its name and change tag, so saving it is a conditional
    // update of the version fetched.
    static void copyRecordFields(const RemoteApprovalStoreRecord& source, RemoteApprovalStoreRecord& target);
    // The record name of an id: its lowercase 8-4-4-4-12 text.
    static QString recordName(const QUuid& id);

    static RemoteApprovalTransportError mapError(const RemoteApprovalStoreError& error);
    static RemoteApprovalStoreSubscription makePendingApprovalSubscription();

private:
    void deleteLegacySubscriptions(std::function<void(std::optional<RemoteApprovalStoreError>)> done);
    void recoverSubscription(RemoteApprovalTransportCompletion<std::monostate> completion);
    void deleteRecord(const QUuid& id, RemoteApprovalTransportCompletion<std::monostate> completion);

    std::shared_ptr<RemoteApprovalRecordStore> m_store;
};

} // namespace kestrow
