/*
 * Keeps records and subscriptions in maps and answers the store's asynchronous calls from them. A
 * call is counted at once and its work queued through later(), so an event loop must run on the
 * calling thread before a completion arrives. The queued work first passes enter(), where the hook
 * may refuse it or change the maps, and only then reads or writes them. Conditional record writes
 * go through checkWrite() and then store(), which gives the record a new change tag; the caller
 * needs that tag for its next write. The direct accessors skip the queue, the hook and the
 * counters, so a hook can use them without calling itself.
 */
#include "remote/transport/RemoteApprovalMemoryRecordStore.h"

#include <QTimer>

#include <utility>

namespace kestrow {
namespace {

using Code = RemoteApprovalStoreErrorCode;

} // namespace

// The constructor is private, which std::make_shared cannot reach, hence the plain new. Shared
// ownership is required because later() calls shared_from_this().
std::shared_ptr<RemoteApprovalMemoryRecordStore> RemoteApprovalMemoryRecordStore::create()
{
    return std::shared_ptr<RemoteApprovalMemoryRecordStore>(new RemoteApprovalMemoryRecordStore());
}

// The timer holds only a weak pointer. If the store is destroyed before the timer fires, the work
// is dropped and its completion is not called.
void RemoteApprovalMemoryRecordStore::later(std::function<void(RemoteApprovalMemoryRecordStore&)> work)
{
    std::weak_ptr<RemoteApprovalMemoryRecordStore> weak = shared_from_this();
    QTimer::singleShot(0, [weak, work = std::move(work)] {
        if (auto self = weak.lock())
            work(*self);
    });
}

// Callers must do this before they look at the maps, since the hook may have just changed them.
std::optional<RemoteApprovalStoreError> RemoteApprovalMemoryRecordStore::enter(Operation operation,
                                                                               const QString& recordName)
{
    if (m_hook) {
        if (auto failure = m_hook(operation, recordName))
            return failure;
    }
    return std::nullopt;
}

// The counter is raised first, so the first tag is "tag-1", with the quotation marks as part of
// the text. One counter serves all records, so a record that is removed and created again does not
// get its old tag back.
QString RemoteApprovalMemoryRecordStore::nextChangeTag()
{
    return QStringLiteral("\"tag-%1\"").arg(++m_tagCounter);
}

// Overwrites whatever tag came in and replaces a record of the same name without a check;
// conditional writers must call checkWrite first.
RemoteApprovalStoreRecord RemoteApprovalMemoryRecordStore::store(RemoteApprovalStoreRecord record)
{
    record.changeTag = nextChangeTag();
    m_records.insert(record.recordName, record);
    return record;
}

// Example: a record saved with an empty tag is stored as "tag-1", and saving it again with that
// tag makes it "tag-2". Another save with "tag-1", or with an empty tag, is then refused with
// serverRecordChanged. A tagged record that has since been removed is refused the same way.
std::optional<RemoteApprovalStoreError> RemoteApprovalMemoryRecordStore::checkWrite(
    const RemoteApprovalStoreRecord& record) const
{
    if (!m_zoneExists)
        return RemoteApprovalStoreError(Code::zoneNotFound);
    const auto stored = m_records.constFind(record.recordName);
    // A new record may not take a stored name; a fetched one must still be the stored version.
    if (record.changeTag.isEmpty() ? stored != m_records.constEnd()
                                   : (stored == m_records.constEnd() || stored->changeTag != record.changeTag))
        return RemoteApprovalStoreError(Code::serverRecordChanged);
    return std::nullopt;
}

std::optional<RemoteApprovalStoreRecord> RemoteApprovalMemoryRecordStore::storedRecord(const QString& recordName) const
{
    const auto found = m_records.constFind(recordName);
    if (found == m_records.constEnd())
        return std::nullopt;
    return *found;
}

QList<RemoteApprovalStoreRecord> RemoteApprovalMemoryRecordStore::storedRecords() const
{
    return m_records.values();
}

QString RemoteApprovalMemoryRecordStore::putStoredRecord(RemoteApprovalStoreRecord record)
{
    return store(std::move(record)).changeTag;
}

// An absent name is ignored. After the removal a writer still holding the old tag is refused,
// while a save without a tag creates the record anew.
void RemoteApprovalMemoryRecordStore::removeStoredRecord(const QString& recordName)
{
    m_records.remove(recordName);
}

std::optional<RemoteApprovalStoreSubscription> RemoteApprovalMemoryRecordStore::storedSubscription(
    const QString& subscriptionID) const
{
    const auto found = m_subscriptions.constFind(subscriptionID);
    if (found == m_subscriptions.constEnd())
        return std::nullopt;
    return *found;
}

// Subscriptions carry no change tag here: the last write under an ID wins.
void RemoteApprovalMemoryRecordStore::putStoredSubscription(const RemoteApprovalStoreSubscription& subscription)
{
    m_subscriptions.insert(subscription.subscriptionID, subscription);
}

void RemoteApprovalMemoryRecordStore::ensureZone(RemoteApprovalStoreCompletion<std::monostate> completion)
{
    // Counted when the call is made, not when it is carried out, so calls that the hook refuses
    // are included.
    ++m_calls[Operation::ensureZone];
    later([completion](RemoteApprovalMemoryRecordStore& self) {
        if (auto failure = self.enter(Operation::ensureZone, {}))
            return completion(*failure);
        self.m_zoneExists = true;
        completion(std::monostate{});
    });
}

void RemoteApprovalMemoryRecordStore::fetchRecord(const QString& recordName,
                                                  RemoteApprovalStoreCompletion<RemoteApprovalStoreRecord> completion)
{
    ++m_calls[Operation::fetchRecord];
    later([recordName, completion](RemoteApprovalMemoryRecordStore& self) {
        if (auto failure = self.enter(Operation::fetchRecord, recordName))
            return completion(*failure);
        if (!self.m_zoneExists)
            return completion(RemoteApprovalStoreError(Code::zoneNotFound));
        const auto stored = self.storedRecord(recordName);
        if (!stored)
            return completion(RemoteApprovalStoreError(Code::unknownItem));
        completion(*stored);
    });
}

void RemoteApprovalMemoryRecordStore::saveRecord(const RemoteApprovalStoreRecord& record,
                                                 RemoteApprovalStoreCompletion<RemoteApprovalStoreRecord> completion)
{
    ++m_calls[Operation::saveRecord];
    later([record, completion](RemoteApprovalMemoryRecordStore& self) {
        if (auto failure = self.enter(Operation::saveRecord, record.recordName))
            return completion(*failure);
        if (auto refused = self.checkWrite(record))
            return completion(*refused);
        completion(self.store(record));
    });
}

// Deletes only the version the caller knows. An empty tag deletes whatever version is stored, and
// a record that is already gone counts as success whatever the tag.
void RemoteApprovalMemoryRecordStore::deleteRecord(const QString& recordName, const QString& changeTag,
                                                   RemoteApprovalStoreCompletion<std::monostate> completion)
{
    ++m_calls[Operation::deleteRecord];
    later([recordName, changeTag, completion](RemoteApprovalMemoryRecordStore& self) {
        if (auto failure = self.enter(Operation::deleteRecord, recordName))
            return completion(*failure);
        if (!self.m_zoneExists)
            return completion(RemoteApprovalStoreError(Code::zoneNotFound));
        const auto stored = self.storedRecord(recordName);
        if (stored && !changeTag.isEmpty() && stored->changeTag != changeTag)
            return completion(RemoteApprovalStoreError(Code::serverRecordChanged));
        self.m_records.remove(recordName);
        completion(std::monostate{});
    });
}

// Returns a function that hands out one page per call. The matching names are fixed on the first
// page, but each record is read only when its turn comes, so later pages show changes made in
// between. Records added after the first page are not visited.
RemoteApprovalStorePageFetcher RemoteApprovalMemoryRecordStore::makePendingRecordPageFetcher()
{
    struct Walk {
        bool started = false;
        std::optional<QStringList> cursor; // the names still to visit
    };
    // Shared because the returned function can be copied: its copies and the queued work must all
    // advance the same walk. Started without a cursor means finished.
    auto walk = std::make_shared<Walk>();
    std::weak_ptr<RemoteApprovalMemoryRecordStore> weak = shared_from_this();
    return [weak, walk](std::optional<RemoteApprovalStoreQuery> query,
                        RemoteApprovalStoreCompletion<RemoteApprovalStorePage> completion) {
        // The fetcher does not keep the store alive. Once the store is gone, a call returns
        // without answering.
        auto self = weak.lock();
        if (!self)
            return;
        ++self->m_calls[Operation::fetchPage];
        self->later([walk, query, completion](RemoteApprovalMemoryRecordStore& store) {
            if (!walk->started) {
                // Without a query there is nothing to start. The answer is "no page", and the walk
                // can still be started by a later call.
                if (!query)
                    return completion(RemoteApprovalStorePage());
                walk->started = true;
            } else if (!walk->cursor) {
                return completion(RemoteApprovalStorePage());
            }
            if (auto failure = store.enter(Operation::fetchPage, {})) {
                // A refused page ends the walk for good: it counts as started and has no cursor,
                // so the next call answers "no page".
                walk->cursor.reset();
                return completion(*failure);
            }
            // Reached without a cursor only on the first page, which is also why the query is
            // known to be present here.
            if (!walk->cursor) {
                QStringList names;
                for (const auto& record : std::as_const(store.m_records)) {
                    if (query->matches(record))
                        names.append(record.recordName);
                }
                walk->cursor = names;
            }
            QList<QPair<QString, RemoteApprovalStoreRecordResult>> page;
            // With a page size of 2 and the names a, b and c, the first page holds a and b, the
            // second c, and the third call answers "no page". If nothing matches, the first page
            // is an empty list.
            while (!walk->cursor->isEmpty() && page.size() < store.m_pageSize) {
                const QString name = walk->cursor->takeFirst();
                // A refusal for one record becomes that record's entry and the page goes on. A
                // record removed since the first page is left out and does not count towards the
                // page size.
                if (auto failure = store.enter(Operation::fetchRecord, name))
                    page.append({name, *failure});
                else if (auto stored = store.storedRecord(name))
                    page.append({name, *stored});
            }
            // Marks the end of the walk. With an empty cursor left in place, later calls would
            // return empty lists without end, and a reader that waits for "no page" would not
            // stop.
            if (walk->cursor->isEmpty())
                walk->cursor.reset();
            completion(RemoteApprovalStorePage(page));
        });
    };
}

void RemoteApprovalMemoryRecordStore::deleteMalformedRecords(const QStringList& recordNames,
                                                             RemoteApprovalStoreCompletion<std::monostate> completion)
{
    ++m_calls[Operation::deleteMalformedRecords];
    later([recordNames, completion](RemoteApprovalMemoryRecordStore& self) {
        // Every name is put to the hook before the first removal, so a refusal for one leaves them
        // all stored.
        for (const QString& name : recordNames) {
            if (auto failure = self.enter(Operation::deleteMalformedRecords, name))
                return completion(*failure);
        }
        for (const QString& name : recordNames)
            self.m_records.remove(name);
        completion(std::monostate{});
    });
}

void RemoteApprovalMemoryRecordStore::fetchSubscription(
    const QString& subscriptionID, RemoteApprovalStoreCompletion<RemoteApprovalStoreSubscription> completion)
{
    ++m_calls[Operation::fetchSubscription];
    later([subscriptionID, completion](RemoteApprovalMemoryRecordStore& self) {
        if (auto failure = self.enter(Operation::fetchSubscription, {}))
            return completion(*failure);
        const auto stored = self.storedSubscription(subscriptionID);
        if (!stored)
            return completion(RemoteApprovalStoreError(Code::unknownItem));
        completion(*stored);
    });
}

void RemoteApprovalMemoryRecordStore::saveSubscription(
    const RemoteApprovalStoreSubscription& subscription,
    RemoteApprovalStoreCompletion<RemoteApprovalStoreSubscription> completion)
{
    ++m_calls[Operation::saveSubscription];
    later([subscription, completion](RemoteApprovalMemoryRecordStore& self) {
        if (auto failure = self.enter(Operation::saveSubscription, {}))
            return completion(*failure);
        self.putStoredSubscription(subscription);
        completion(subscription);
    });
}

void RemoteApprovalMemoryRecordStore::deleteSubscription(const QString& subscriptionID,
                                                         RemoteApprovalStoreCompletion<std::monostate> completion)
{
    ++m_calls[Operation::deleteSubscription];
    later([subscriptionID, completion](RemoteApprovalMemoryRecordStore& self) {
        if (auto failure = self.enter(Operation::deleteSubscription, {}))
            return completion(*failure);
        // remove() tells how many entries went; zero means the ID was unknown. The transport's
        // clean-up of old subscriptions takes that answer as done.
        if (!self.m_subscriptions.remove(subscriptionID))
            return completion(RemoteApprovalStoreError(Code::unknownItem));
        completion(std::monostate{});
    });
}

// Judges all records before storing the first, as an atomic batch must know of a refusal in time.
// Example: of A, B and C, B has an outdated tag. Atomically, B gets serverRecordChanged, A and C
// get batchRequestFailed, and nothing is stored. Otherwise A and C are stored with new tags and
// only B is refused.
void RemoteApprovalMemoryRecordStore::saveApprovalBatch(
    const QList<RemoteApprovalStoreRecord>& records, bool atomically,
    RemoteApprovalStoreCompletion<QMap<QString, RemoteApprovalStoreRecordResult>> completion)
{
    ++m_calls[Operation::saveApprovalBatch];
    later([records, atomically, completion](RemoteApprovalMemoryRecordStore& self) {
        QMap<QString, RemoteApprovalStoreRecordResult> results;
        QMap<QString, RemoteApprovalStoreError> refused;
        for (const auto& record : records) {
            // Checking goes on after a refusal, so each refused record is answered with its own
            // error.
            auto failure = self.enter(Operation::saveApprovalBatch, record.recordName);
            if (!failure)
                failure = self.checkWrite(record);
            if (failure)
                refused.insert(record.recordName, *failure);
        }
        for (const auto& record : records) {
            if (refused.contains(record.recordName))
                results.insert(record.recordName, *refused.constFind(record.recordName));
            else if (atomically && !refused.isEmpty())
                results.insert(record.recordName, RemoteApprovalStoreError(Code::batchRequestFailed));
            else
                results.insert(record.recordName, self.store(record));
        }
        completion(results);
    });
}

} // namespace kestrow
