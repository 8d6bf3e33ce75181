#pragma once

#include "remote/transport/RemoteApprovalRecordStore.h"
#include "remote/transport/RemoteApprovalWebDAVAccount.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace kestrow {

// The record store over a WebDAV collection (Nextcloud, ownCloud, a NAS, Apache's mod_dav),
// through Qt Network. The zone is the collection "RemoteJITApprovalsV1/" under the account's
// URL; each record is one resource named by its record name, holding its typed fields as strict
// JSON; its change tag is the resource's strong ETag. A create is PUT with If-None-Match: *, an
// update PUT with If-Match, a delete DELETE with If-Match. A batch written atomically becomes
// visible through one final conditional write: its records are written first, each marked with
// the batch, and are invisible to every reader until the batch's manifest
// "RemoteJITApprovalsV1/batches/<batch>" exists. WebDAV has no push: the subscription calls
// only make sure the collection exists, and the phone polls.
//
// Lives on the thread that built it; every completion runs there. Every request is bounded by
// a transfer timeout. The password is asked of `password` for each request and never logged.
class RemoteApprovalWebDAVStore final : public RemoteApprovalRecordStore,
                                        public std::enable_shared_from_this<RemoteApprovalWebDAVStore> {
public:
    using PasswordProvider = std::function<std::optional<QString>()>;
    // Sees every request before it goes out (the method and the URL, never a header): tests stop
    // the server or change a resource at a chosen point with it.
    using RequestObserver = std::function<void(const QByteArray& method, const QUrl& url)>;

    static constexpr int kTransferTimeoutMilliseconds = 20'000;
    static constexpr int kRecordsPerPage = 100;

    static std::shared_ptr<RemoteApprovalWebDAVStore> create(RemoteApprovalWebDAVAccount account,
                                                             PasswordProvider password);
    ~RemoteApprovalWebDAVStore() override;

    void setRequestObserver(RequestObserver observer);
    // How many listed names one page of a walk covers (kRecordsPerPage unless set; at least 1).
    void setRecordsPerPage(int count);

    void ensureZone(RemoteApprovalStoreCompletion<std::monostate> completion) override;
    void fetchRecord(const QString& recordName,
                     RemoteApprovalStoreCompletion<RemoteApprovalStoreRecord> completion) override;
    void saveRecord(const RemoteApprovalStoreRecord& record,
                    RemoteApprovalStoreCompletion<RemoteApprovalStoreRecord> completion) override;
    void deleteRecord(const QString& recordName, const QString& changeTag,
                      RemoteApprovalStoreCompletion<std::monostate> completion) override;
    RemoteApprovalStorePageFetcher makePendingRecordPageFetcher() override;
    void deleteMalformedRecords(const QStringList& recordNames,
                                RemoteApprovalStoreCompletion<std::monostate> completion) override;
    void fetchSubscription(const QString& subscriptionID,
                           RemoteApprovalStoreCompletion<RemoteApprovalStoreSubscription> completion) override;
    void saveSubscription(const RemoteApprovalStoreSubscription& subscription,
                          RemoteApprovalStoreCompletion<RemoteApprovalStoreSubscription> completion) override;
    void deleteSubscription(const QString& subscriptionID,
                            RemoteApprovalStoreCompletion<std::monostate> completion) override;
    void saveApprovalBatch(
        const QList<RemoteApprovalStoreRecord>& records, bool atomically,
        RemoteApprovalStoreCompletion<QMap<QString, RemoteApprovalStoreRecordResult>> completion) override;

    class Impl;

private:
    RemoteApprovalWebDAVStore(RemoteApprovalWebDAVAccount account, PasswordProvider password);

    std::shared_ptr<Impl> m_impl;
};

} // namespace kestrow
