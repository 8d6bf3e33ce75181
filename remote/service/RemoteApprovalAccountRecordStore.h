#pragma once

#include "remote/transport/RemoteApprovalRecordStore.h"
#include "remote/transport/RemoteApprovalWebDAVAccount.h"

#include <functional>
#include <memory>
#include <optional>

namespace kestrow {

// The record store of whatever WebDAV account is set now: the account is read on every call, so
// one set or changed in the settings window reaches a process that was started before it. With
// no account set every call fails with notAuthenticated, and the service reports its failure as
// it would for a refused login. Lives on one thread, as the WebDAV store does.
class RemoteApprovalAccountRecordStore final : public RemoteApprovalRecordStore {
public:
    using AccountProvider = std::function<std::optional<RemoteApprovalWebDAVAccount>()>;
    using PasswordProvider = std::function<std::optional<QString>()>;
    using StoreFactory = std::function<std::shared_ptr<RemoteApprovalRecordStore>(const RemoteApprovalWebDAVAccount&)>;

    RemoteApprovalAccountRecordStore(AccountProvider account, StoreFactory makeStore);
    // The WebDAV store over the account, with the password read for each of its requests.
    static std::shared_ptr<RemoteApprovalAccountRecordStore> overWebDAV(AccountProvider account,
                                                                        PasswordProvider password);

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

private:
    // The store of the current account; null (and `refuse` run) when none is set.
    template <typename T>
    std::shared_ptr<RemoteApprovalRecordStore> current(const RemoteApprovalStoreCompletion<T>& refuse);

    AccountProvider m_account;
    StoreFactory m_makeStore;
    std::optional<RemoteApprovalWebDAVAccount> m_storeAccount;
    std::shared_ptr<RemoteApprovalRecordStore> m_store;
};

} // namespace kestrow
