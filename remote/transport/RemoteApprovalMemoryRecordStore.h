#pragma once

#include "remote/transport/RemoteApprovalRecordStore.h"

#include <QHash>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kestrow {

// A record store held in memory, for tests: the same conditional writes, per-record results
// and atomic batches as the WebDAV store, with a hook that can fail any call or change the
// store in between (another writer), and direct access to what is stored. Completions are
// queued on the calling thread's event loop, so nothing answers inside the call. Not thread-safe.
class RemoteApprovalMemoryRecordStore final : public RemoteApprovalRecordStore,
                                              public std::enable_shared_from_this<RemoteApprovalMemoryRecordStore> {
public:
    enum class Operation {
        ensureZone,
        fetchRecord,
        saveRecord,
        deleteRecord,
        fetchPage,
        deleteMalformedRecords,
        fetchSubscription,
        saveSubscription,
        deleteSubscription,
        saveApprovalBatch,
    };

    // Runs when a call is carried out, before it touches the store, once per record for the
    // record calls and batches (with the record's name; empty for the others). An error makes
    // that record's (or the call's) answer; the hook may also change the store through the
    // methods below, as another writer would.
    using Hook = std::function<std::optional<RemoteApprovalStoreError>(Operation, const QString& recordName)>;

    static std::shared_ptr<RemoteApprovalMemoryRecordStore> create();

    void setHook(Hook hook) { m_hook = std::move(hook); }
    // How many records one page holds (at least 1).
    void setPageSize(int size) { m_pageSize = size < 1 ? 1 : size; }
    // Without a zone every record call fails with zoneNotFound until ensureZone.
    void setZoneExists(bool exists) { m_zoneExists = exists; }
    bool zoneExists() const { return m_zoneExists; }

    // What is stored now; changeTag filled in.
    std::optional<RemoteApprovalStoreRecord> storedRecord(const QString& recordName) const;
    QList<RemoteApprovalStoreRecord> storedRecords() const;
    // Writes as another writer would: stored unconditionally, with a fresh change tag (returned).
    QString putStoredRecord(RemoteApprovalStoreRecord record);
    void removeStoredRecord(const QString& recordName);
    std::optional<RemoteApprovalStoreSubscription> storedSubscription(const QString& subscriptionID) const;
    void putStoredSubscription(const RemoteApprovalStoreSubscription& subscription);
    // How often each call was made.
    int callCount(Operation operation) const { return m_calls.value(operation); }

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
    RemoteApprovalMemoryRecordStore() = default;

    // Queues `work` on the event loop; it runs only while this store lives.
    void later(std::function<void(RemoteApprovalMemoryRecordStore&)> work);
    std::optional<RemoteApprovalStoreError> enter(Operation operation, const QString& recordName);
    std::optional<RemoteApprovalStoreError> checkWrite(const RemoteApprovalStoreRecord& record) const;
    RemoteApprovalStoreRecord store(RemoteApprovalStoreRecord record);
    QString nextChangeTag();

    Hook m_hook;
    int m_pageSize = 200;
    bool m_zoneExists = true;
    quint64 m_tagCounter = 0;
    QMap<QString, RemoteApprovalStoreRecord> m_records;
    QMap<QString, RemoteApprovalStoreSubscription> m_subscriptions;
    QHash<Operation, int> m_calls;
};

} // namespace kestrow
