/*
 * Passes each record-store call on to a store built for the account that is signed in at that
 * moment. current() asks the account provider, reuses the cached store while the account stays
 * equal, builds another when it changes and drops it when there is none. In that last case it
 * answers the completion itself and returns null, so the forwarding methods do nothing more. The
 * page fetcher chooses its store once, when it is made. The cached store and its account have no
 * lock, so calls must not overlap across threads.
 */
#include "remote/service/RemoteApprovalAccountRecordStore.h"

#include "remote/transport/RemoteApprovalStoreError.h"
#include "remote/transport/RemoteApprovalWebDAVStore.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace kestrow {

RemoteApprovalAccountRecordStore::RemoteApprovalAccountRecordStore(AccountProvider account, StoreFactory makeStore)
    : m_account(std::move(account)), m_makeStore(std::move(makeStore))
{}

std::shared_ptr<RemoteApprovalAccountRecordStore> RemoteApprovalAccountRecordStore::overWebDAV(
    AccountProvider account, PasswordProvider password)
{
    // The lambda keeps the password provider and hands it to each store it creates. Moving it out
    // in the call would leave nothing for the store of the next account.
    return std::make_shared<RemoteApprovalAccountRecordStore>(
        std::move(account), [password = std::move(password)](const RemoteApprovalWebDAVAccount& current) {
            return RemoteApprovalWebDAVStore::create(current, password);
        });
}

// On the signed-out path null means the refusal is already queued; a caller that also ran the
// completion would answer twice.
template <typename T>
std::shared_ptr<RemoteApprovalRecordStore> RemoteApprovalAccountRecordStore::current(
    const RemoteApprovalStoreCompletion<T>& refuse)
{
    // An empty provider function counts as signed out instead of throwing std::bad_function_call.
    const std::optional<RemoteApprovalWebDAVAccount> account = m_account ? m_account() : std::nullopt;
    if (!account) {
        m_store.reset();
        m_storeAccount.reset();
        // Never inside the call, as every store answers.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [refuse] { refuse(RemoteApprovalStoreError(RemoteApprovalStoreErrorCode::notAuthenticated)); },
            Qt::QueuedConnection);
        return nullptr;
    }
    // Only the latest store is kept: calls made under account A, then B, then A again build three
    // stores.
    if (!m_store || m_storeAccount != account) {
        // Built before the account is noted: if the factory throws, the old pair stays and the
        // next call tries again.
        m_store = m_makeStore(*account);
        m_storeAccount = account;
    }
    return m_store;
}

void RemoteApprovalAccountRecordStore::ensureZone(RemoteApprovalStoreCompletion<std::monostate> completion)
{
    // current() only copies the completion, and only to refuse, so it is still whole for the move.
    // The local pointer keeps the store alive through the call even if the cache is replaced
    // meanwhile.
    if (const auto store = current(completion))
        store->ensureZone(std::move(completion));
}

void RemoteApprovalAccountRecordStore::fetchRecord(const QString& recordName,
                                                   RemoteApprovalStoreCompletion<RemoteApprovalStoreRecord> completion)
{
    if (const auto store = current(completion))
        store->fetchRecord(recordName, std::move(completion));
}

void RemoteApprovalAccountRecordStore::saveRecord(const RemoteApprovalStoreRecord& record,
                                                  RemoteApprovalStoreCompletion<RemoteApprovalStoreRecord> completion)
{
    // The account is asked afresh, so a save can reach another store than the fetch before it if
    // the account changed in between.
    if (const auto store = current(completion))
        store->saveRecord(record, std::move(completion));
}

void RemoteApprovalAccountRecordStore::deleteRecord(const QString& recordName, const QString& changeTag,
                                                    RemoteApprovalStoreCompletion<std::monostate> completion)
{
    if (const auto store = current(completion))
        store->deleteRecord(recordName, changeTag, std::move(completion));
}

RemoteApprovalStorePageFetcher RemoteApprovalAccountRecordStore::makePendingRecordPageFetcher()
{
    // The walk stays on the store of the account it started with.
    std::shared_ptr<RemoteApprovalRecordStore> store;
    // There is no completion yet to refuse with, so current() cannot be used and its lookup is
    // repeated here.
    if (const auto account = m_account ? m_account() : std::nullopt) {
        if (!m_store || m_storeAccount != account) {
            m_store = m_makeStore(*account);
            m_storeAccount = account;
        }
        store = m_store;
    }
    if (store)
        return store->makePendingRecordPageFetcher();
    // A walk started while signed out stays refused: this fetcher answers notAuthenticated even
    // after a later sign-in, and a new one has to be made.
    return
        [](std::optional<RemoteApprovalStoreQuery>, RemoteApprovalStoreCompletion<RemoteApprovalStorePage> completion) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [completion] { completion(RemoteApprovalStoreError(RemoteApprovalStoreErrorCode::notAuthenticated)); },
                Qt::QueuedConnection);
        };
}

void RemoteApprovalAccountRecordStore::deleteMalformedRecords(const QStringList& recordNames,
                                                              RemoteApprovalStoreCompletion<std::monostate> completion)
{
    if (const auto store = current(completion))
        store->deleteMalformedRecords(recordNames, std::move(completion));
}

void RemoteApprovalAccountRecordStore::fetchSubscription(
    const QString& subscriptionID, RemoteApprovalStoreCompletion<RemoteApprovalStoreSubscription> completion)
{
    if (const auto store = current(completion))
        store->fetchSubscription(subscriptionID, std::move(completion));
}

void RemoteApprovalAccountRecordStore::saveSubscription(
    const RemoteApprovalStoreSubscription& subscription,
    RemoteApprovalStoreCompletion<RemoteApprovalStoreSubscription> completion)
{
    if (const auto store = current(completion))
        store->saveSubscription(subscription, std::move(completion));
}

void RemoteApprovalAccountRecordStore::deleteSubscription(const QString& subscriptionID,
                                                          RemoteApprovalStoreCompletion<std::monostate> completion)
{
    if (const auto store = current(completion))
        store->deleteSubscription(subscriptionID, std::move(completion));
}

void RemoteApprovalAccountRecordStore::saveApprovalBatch(
    const QList<RemoteApprovalStoreRecord>& records, bool atomically,
    RemoteApprovalStoreCompletion<QMap<QString, RemoteApprovalStoreRecordResult>> completion)
{
    // The account is asked once for the whole list, so the records of a batch go to a single
    // store.
    if (const auto store = current(completion))
        store->saveApprovalBatch(records, atomically, std::move(completion));
}

} // namespace kestrow
