/*
 * Keeps approval records as resources on a WebDAV server, with ETags as change tags and
 * conditional requests to detect conflicts. A plain save is a PUT followed by a GET that learns
 * the new tag. An atomic batch goes through writeNext, commit and readBack: its records are
 * written under a batch id, then a manifest named by that id, and readers treat the records as
 * unknown until the manifest exists. The work runs as chains of callbacks on the one client inside
 * the shared Impl. Subscriptions are answered locally once the zone is in place.
 */
#include "remote/transport/RemoteApprovalWebDAVStore.h"

#include "remote/transport/RemoteApprovalCloudTransport.h"
#include "remote/transport/internal/WebDAVClient.h"
#include "remote/transport/internal/WebDAVResource.h"

#include <QSet>
#include <QTimer>
#include <QUuid>

#include <algorithm>

namespace kestrow {

using Code = RemoteApprovalStoreErrorCode;
using webdav::Response;

namespace {

// How long a just-written resource may keep a weak ETag: mod_dav_fs calls the tag of a file
// changed within the last second weak, and refuses every If-Match until it is older.
constexpr int kFreshRetryDelayMilliseconds = 300;
// Eight pauses of 300 ms make 2.4 s, well past the one second a tag stays weak. Counting the first
// try, a request is sent at most nine times.
constexpr int kFreshRetryAttempts = 8;

QString newID()
{
    // Serves as write id and as batch id; a batch id also names the manifest's URL.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QByteArray ifMatch(const QString& changeTag)
{
    return changeTag.toLatin1();
}

template <typename T>
void answerLater(const RemoteApprovalStoreCompletion<T>& completion, RemoteApprovalStoreOutcome<T> outcome)
{
    // The zero timer runs the completion from the event loop, so an answer known at once still
    // arrives after the call has returned.
    QTimer::singleShot(0, [completion, outcome] { completion(outcome); });
}

} // namespace

// Held by shared_ptr because a callback that has to send a further request captures `self`; that
// keeps the client alive between the steps of a chain even when the store object is gone.
class RemoteApprovalWebDAVStore::Impl final : public std::enable_shared_from_this<Impl> {
public:
    Impl(RemoteApprovalWebDAVAccount account, PasswordProvider password)
        : client(std::move(account), std::move(password), kTransferTimeoutMilliseconds)
    {}

    webdav::Client client;
    // Counts names visited per page, not records returned: names that vanished or do not match
    // leave a page shorter.
    int recordsPerPage = kRecordsPerPage;

    using ResponseDone = std::function<void(Response)>;

    // A conditional request on `url`. mod_dav_fs refuses If-Match against a resource younger
    // than a second because its tag is weak then, even though it is still the version the caller
    // holds. So a 412 is checked: while the resource's current tag is the caller's (weak or by
    // now strong) the request is sent again, after a pause while the tag is still weak, a bounded
    // number of times; a resource with another tag, or gone, makes the 412 the answer.
    void sendIfMatch(const QByteArray& method, const QUrl& url, const QString& changeTag, const QByteArray& body,
                     ResponseDone done, int attempt = 0)
    {
        auto self = shared_from_this();
        client.send(method, url, {{"If-Match", ifMatch(changeTag)}}, body,
                    [self, method, url, changeTag, body, done, attempt](Response response) {
                        // Every status but 412 is final here, success and failure alike; after the
                        // last attempt the 412 itself is the answer.
                        if (response.status != 412 || attempt >= kFreshRetryAttempts)
                            return done(response);
                        self->client.send(
                            "HEAD", url, {}, {},
                            [self, method, url, changeTag, body, done, attempt, response](Response head) {
                                // The first 412 is handed on, not the HEAD's status, so the caller
                                // sees a refused condition even when the resource turns out to be
                                // gone.
                                if (head.status != 200 || webdav::changeTagOf(head.etag) != changeTag)
                                    return done(response);
                                // A tag that has become strong needs no wait. Such a resend still
                                // uses up an attempt, so a server that keeps refusing cannot hold
                                // the loop open.
                                const int pause = webdav::isWeakETag(head.etag) ? kFreshRetryDelayMilliseconds : 0;
                                QTimer::singleShot(pause, [self, method, url, changeTag, body, done, attempt] {
                                    self->sendIfMatch(method, url, changeTag, body, done, attempt + 1);
                                });
                            });
                    });
    }

    // The change tag of the version this writer just wrote: read back and recognised by its
    // write id. Empty when it cannot be told (another writer came in between, or the read
    // failed): a later conditional update then loses, as it must.
    void learnChangeTag(const QString& recordName, const QString& writeID, std::function<void(QString)> done)
    {
        client.send("GET", client.recordURL(recordName), {}, {}, [recordName, writeID, done](Response response) {
            if (response.status != 200)
                return done(QString());
            const auto resource = webdav::decodeResource(response.body, recordName);
            // Comparing write ids ties the ETag to this write. Taking the tag of whatever is there
            // now could hand the caller another writer's version as its own and let a later update
            // overwrite it.
            done(resource && resource->writeID == writeID ? webdav::changeTagOf(response.etag) : QString());
        });
    }

    // Writes `record` (a create when it has no change tag) and answers with its new change tag.
    void write(const RemoteApprovalStoreRecord& record, std::function<void(RemoteApprovalStoreOutcome<QString>)> done)
    {
        const QString writeID = newID();
        // Written without a batch id, so the record is visible at once. Updating a record that
        // came from a batch drops its batch id too, and it no longer depends on the manifest.
        const QByteArray body = webdav::encodeResource({record, writeID, std::nullopt});
        const QUrl url = client.recordURL(record.recordName);
        auto self = shared_from_this();
        auto written = [self, record, writeID, done](Response response) {
            if (!webdav::succeeded(response))
                return done(webdav::errorFor(response));
            // The save has succeeded at this point: a failed read-back gives an empty tag, not an
            // error.
            self->learnChangeTag(record.recordName, writeID, [done](QString tag) { done(tag); });
        };
        // An empty tag means create, and If-None-Match with * refuses a name that is taken. This
        // is also how a record whose tag could not be learned loses its next save.
        if (record.changeTag.isEmpty())
            client.send("PUT", url, {{"If-None-Match", "*"}}, body, written);
        else
            sendIfMatch("PUT", url, record.changeTag, body, written);
    }

    // Reads one resource; a record of a batch not yet committed does not exist for a reader.
    void read(const QString& recordName,
              std::function<void(RemoteApprovalStoreOutcome<RemoteApprovalStoreRecord>)> done,
              std::optional<QSet<QString>> committedBatches = std::nullopt)
    {
        // A record that carries a batch id needs proof that the batch was committed. A caller
        // reading many records passes the set of committed batches; without it, one HEAD on the
        // manifest decides.
        auto self = shared_from_this();
        client.send("GET", client.recordURL(recordName), {}, {},
                    [self, recordName, done, committedBatches](Response response) {
                        if (!webdav::succeeded(response))
                            return done(webdav::errorFor(response));
                        auto resource = webdav::decodeResource(response.body, recordName);
                        if (!resource)
                            return done(RemoteApprovalStoreError(Code::invalidResource));
                        RemoteApprovalStoreRecord record = resource->record;
                        // The tag comes from the response's ETag; the body does not supply it.
                        record.changeTag = webdav::changeTagOf(response.etag);
                        if (!resource->batchID)
                            return done(record);
                        if (committedBatches) {
                            if (!committedBatches->contains(*resource->batchID))
                                return done(RemoteApprovalStoreError(Code::unknownItem));
                            return done(record);
                        }
                        self->client.send("HEAD", self->client.manifestURL(*resource->batchID), {}, {},
                                          [done, record](Response head) {
                                              // No manifest means the batch is not committed, so
                                              // the record is reported as unknown. Other failures
                                              // of the HEAD leave the question open and are passed
                                              // on as errors.
                                              if (head.status == 404)
                                                  return done(RemoteApprovalStoreError(Code::unknownItem));
                                              if (!webdav::succeeded(head))
                                                  return done(webdav::errorFor(head));
                                              done(record);
                                          });
                    });
    }

    // The batches whose manifests exist.
    void committedBatches(std::function<void(RemoteApprovalStoreOutcome<QSet<QString>>)> done)
    {
        client.send("PROPFIND", client.batchesURL(), {{"Depth", "1"}}, webdav::propfindBody(),
                    [done](Response response) {
                        // Without the collection no manifest can exist, so the answer is an empty
                        // set, not a failure.
                        if (response.status == 404)
                            return done(QSet<QString>());
                        if (!webdav::succeeded(response))
                            return done(webdav::errorFor(response, Code::zoneNotFound));
                        const auto members = webdav::parseMultistatus(response.body);
                        if (!members)
                            return done(RemoteApprovalStoreError(Code::other));
                        QSet<QString> names;
                        for (const auto& member : *members) {
                            // A Depth 1 listing includes the collection itself, which the
                            // isCollection test drops.
                            if (!member.isCollection && webdav::isRecordName(member.name))
                                names.insert(member.name);
                        }
                        done(names);
                    });
    }

    // MKCOL of one collection: created, or already there.
    void makeCollection(const QUrl& url, std::function<void(std::optional<RemoteApprovalStoreError>)> done)
    {
        client.send("MKCOL", url, {}, {}, [done](Response response) {
            // WebDAV answers MKCOL with 405 when the URL is already in use, which counts as
            // success and makes the call repeatable.
            if (webdav::succeeded(response) || response.status == 405)
                return done(std::nullopt);
            done(webdav::errorFor(response, Code::zoneNotFound));
        });
    }

    void ensureZone(std::function<void(std::optional<RemoteApprovalStoreError>)> done)
    {
        auto self = shared_from_this();
        // The batches collection is tried only after the zone succeeded; the first failure is the
        // answer.
        makeCollection(client.zoneURL(), [self, done](std::optional<RemoteApprovalStoreError> failure) {
            if (failure)
                return done(failure);
            self->makeCollection(self->client.batchesURL(), done);
        });
    }

    void saveAtomically(const QList<RemoteApprovalStoreRecord>& records,
                        RemoteApprovalStoreCompletion<QMap<QString, RemoteApprovalStoreRecordResult>> completion);
    void deleteEach(const QStringList& names, std::function<void(std::optional<RemoteApprovalStoreError>)> done);
};

namespace {

using Results = QMap<QString, RemoteApprovalStoreRecordResult>;

// One atomic batch on its way: the records written so far, unreferenced until the manifest.
struct Batch {
    // Keeps the Impl alive for as long as a step of the batch is pending.
    std::shared_ptr<RemoteApprovalWebDAVStore::Impl> store;
    QList<RemoteApprovalStoreRecord> records;
    QString batchID = newID();
    // `written`, `writeIDs` and `records` run in parallel: entry i of each belongs to the same
    // record. The size of `written` is also the index of the next record to write.
    QStringList written;
    QStringList writeIDs;
    Results results;
    RemoteApprovalStoreCompletion<Results> completion;
};

// Every record but `failed` fails with batchRequestFailed; `failed` with `error`.
Results failedBatch(const QList<RemoteApprovalStoreRecord>& records, const QString& failed,
                    const RemoteApprovalStoreError& error)
{
    Results results;
    for (const auto& record : records) {
        // With records a, b and c and `failed` b, b gets `error` while a and c get
        // batchRequestFailed. An empty `failed` blames no single record, so each one gets `error`.
        results.insert(record.recordName, failed.isEmpty() || record.recordName == failed
                                              ? error
                                              : RemoteApprovalStoreError(Code::batchRequestFailed));
    }
    return results;
}

void rollBack(const std::shared_ptr<Batch>& batch)
{
    // Unreferenced records are invisible already; removing them is tidying, and a server gone
    // away leaves them invisible all the same.
    for (const QString& name : std::as_const(batch->written))
        batch->store->client.send("DELETE", batch->store->client.recordURL(name), {}, {}, [](Response) {});
}

// A refusal of one record is that record's result; anything else (the server went away, the
// account was refused) fails the whole call.
void fail(const std::shared_ptr<Batch>& batch, const QString& failed, const RemoteApprovalStoreError& error)
{
    // A conflict on the manifest comes with an empty name and therefore fails the whole call,
    // since no single record caused it.
    if (error.code() == Code::serverRecordChanged && !failed.isEmpty())
        batch->completion(failedBatch(batch->records, failed, error));
    else
        batch->completion(error);
    // Removes just the names in `written`. The record that was refused is not among them, so
    // another writer's resource under that name stays.
    rollBack(batch);
}

// Learns the new change tags one record after the other, once the batch is committed. There is no
// way back to `fail` from here: a tag that cannot be learned is stored empty and the record still
// counts as saved.
void readBack(const std::shared_ptr<Batch>& batch, qsizetype index)
{
    if (index == batch->records.size())
        return batch->completion(batch->results);
    RemoteApprovalStoreRecord record = batch->records[index];
    batch->store->learnChangeTag(record.recordName, batch->writeIDs[index],
                                 [batch, index, record](QString tag) mutable {
                                     record.changeTag = tag;
                                     batch->results.insert(record.recordName, record);
                                     readBack(batch, index + 1);
                                 });
}

// The PUT of the manifest is the moment the batch becomes visible, all records at once. It must
// come after the last record is written, or a reader could see part of the batch.
void commit(const std::shared_ptr<Batch>& batch, bool madeCollection = false)
{
    auto& client = batch->store->client;
    client.send("PUT", client.manifestURL(batch->batchID), {{"If-None-Match", "*"}},
                webdav::encodeBatchManifest(batch->written), [batch, madeCollection](Response response) {
                    // A PUT answers 409 when its parent collection is missing. The collection is
                    // then made and the commit tried once more; `madeCollection` stops a second
                    // 409 from starting the same round again.
                    if (response.status == 409 && !madeCollection) {
                        return batch->store->makeCollection(batch->store->client.batchesURL(),
                                                            [batch](std::optional<RemoteApprovalStoreError> failure) {
                                                                if (failure)
                                                                    return fail(batch, QString(), *failure);
                                                                commit(batch, true);
                                                            });
                    }
                    if (!webdav::succeeded(response))
                        return fail(batch, QString(), webdav::errorFor(response));
                    readBack(batch, 0);
                });
}

void writeNext(const std::shared_ptr<Batch>& batch);

void written(const std::shared_ptr<Batch>& batch, const QString& recordName, const QString& writeID)
{
    // Both lists must grow before writeNext runs, because it takes its position from the size of
    // `written`.
    batch->written.append(recordName);
    batch->writeIDs.append(writeID);
    writeNext(batch);
}

// A create refused because the name is taken may still go ahead over the leftover of a batch
// that never became visible (a retry after a failed publish reuses its ids).
void reclaimOrphan(const std::shared_ptr<Batch>& batch, const RemoteApprovalStoreRecord& record, const QString& writeID)
{
    auto& client = batch->store->client;
    client.send("GET", client.recordURL(record.recordName), {}, {}, [batch, record, writeID](Response response) {
        const auto resource =
            response.status == 200 ? webdav::decodeResource(response.body, record.recordName) : std::nullopt;
        // A resource without a batch id is a visible record of its own, so the name is really
        // taken. A failed or unreadable GET is treated the same way, and nothing is overwritten.
        if (!resource || !resource->batchID)
            return fail(batch, record.recordName, RemoteApprovalStoreError(Code::serverRecordChanged));
        const QString tag = webdav::changeTagOf(response.etag);
        auto& batchClient = batch->store->client;
        batchClient.send(
            "HEAD", batchClient.manifestURL(*resource->batchID), {}, {}, [batch, record, tag, writeID](Response head) {
                // Only a clear 404 shows that the batch was not committed. When the manifest
                // exists, or the server gives another answer, the create is refused.
                if (head.status != 404)
                    return fail(batch, record.recordName, RemoteApprovalStoreError(Code::serverRecordChanged));
                const QByteArray body = webdav::encodeResource({record, writeID, batch->batchID});
                // The condition is the tag read together with the old batch id, so the PUT
                // replaces exactly the version that was examined; if the resource changed since,
                // the 412 becomes this record's conflict.
                batch->store->sendIfMatch("PUT", batch->store->client.recordURL(record.recordName), tag, body,
                                          [batch, record, writeID](Response replaced) {
                                              if (!webdav::succeeded(replaced))
                                                  return fail(batch, record.recordName, webdav::errorFor(replaced));
                                              written(batch, record.recordName, writeID);
                                          });
            });
    });
}

void writeNext(const std::shared_ptr<Batch>& batch)
{
    // With two of three records written the index is 2, the third record; at 3 the manifest
    // follows. An empty list goes straight to the commit.
    const qsizetype index = batch->written.size();
    if (index == batch->records.size())
        return commit(batch);
    const RemoteApprovalStoreRecord& record = batch->records[index];
    const QString writeID = newID();
    auto& client = batch->store->client;
    client.send("PUT", client.recordURL(record.recordName), {{"If-None-Match", "*"}},
                webdav::encodeResource({record, writeID, batch->batchID}), [batch, record, writeID](Response response) {
                    // The name exists already, which may be a true conflict or an uncommitted
                    // leftover; reclaimOrphan finds out which and either continues the batch or
                    // fails it.
                    if (response.status == 412)
                        return reclaimOrphan(batch, record, writeID);
                    if (!webdav::succeeded(response))
                        return fail(batch, record.recordName, webdav::errorFor(response));
                    written(batch, record.recordName, writeID);
                });
}

} // namespace

void RemoteApprovalWebDAVStore::Impl::saveAtomically(const QList<RemoteApprovalStoreRecord>& records,
                                                     RemoteApprovalStoreCompletion<Results> completion)
{
    // Only new records can wait unseen for their manifest: replacing a visible record would hide
    // it until then.
    for (const auto& record : records) {
        // Checked for the whole list before the first request, so a refusal leaves the server
        // untouched. The record with a tag gets `other`, the rest batchRequestFailed.
        if (!record.changeTag.isEmpty())
            return answerLater(completion, RemoteApprovalStoreOutcome<Results>(failedBatch(
                                               records, record.recordName, RemoteApprovalStoreError(Code::other))));
    }
    auto batch = std::make_shared<Batch>();
    batch->store = shared_from_this();
    batch->records = records;
    batch->completion = std::move(completion);
    writeNext(batch);
}

void RemoteApprovalWebDAVStore::Impl::deleteEach(const QStringList& names,
                                                 std::function<void(std::optional<RemoteApprovalStoreError>)> done)
{
    if (names.isEmpty())
        return done(std::nullopt);
    auto self = shared_from_this();
    client.send("DELETE", client.recordURL(names.first()), {}, {}, [self, names, done](Response response) {
        std::optional<RemoteApprovalStoreError> failure;
        // A record that is already gone counts as deleted.
        if (!webdav::succeeded(response) && response.status != 404)
            failure = webdav::errorFor(response);
        // The next name is tried even after a failure, so one stubborn record does not keep the
        // others.
        self->deleteEach(names.mid(1), [failure, done](std::optional<RemoteApprovalStoreError> later) {
            // The earliest failure wins: if the first and third of three deletes fail, the first
            // one's error is reported.
            done(failure ? failure : later);
        });
    });
}

std::shared_ptr<RemoteApprovalWebDAVStore> RemoteApprovalWebDAVStore::create(RemoteApprovalWebDAVAccount account,
                                                                             PasswordProvider password)
{
    // The object must be owned by a shared_ptr, since saveApprovalBatch calls shared_from_this on
    // it.
    return std::shared_ptr<RemoteApprovalWebDAVStore>(
        new RemoteApprovalWebDAVStore(std::move(account), std::move(password)));
}

RemoteApprovalWebDAVStore::RemoteApprovalWebDAVStore(RemoteApprovalWebDAVAccount account, PasswordProvider password)
    : m_impl(std::make_shared<Impl>(std::move(account), std::move(password)))
{}

RemoteApprovalWebDAVStore::~RemoteApprovalWebDAVStore() = default;

void RemoteApprovalWebDAVStore::setRequestObserver(RequestObserver observer)
{
    m_impl->client.setObserver(std::move(observer));
}

void RemoteApprovalWebDAVStore::setRecordsPerPage(int count)
{
    // At least one name per page: a size of 0 would take nothing from the cursor, and the walk
    // would not move forward.
    m_impl->recordsPerPage = std::max(count, 1);
}

void RemoteApprovalWebDAVStore::ensureZone(RemoteApprovalStoreCompletion<std::monostate> completion)
{
    m_impl->ensureZone([completion](std::optional<RemoteApprovalStoreError> failure) {
        if (failure)
            return completion(*failure);
        completion(std::monostate{});
    });
}

void RemoteApprovalWebDAVStore::fetchRecord(const QString& recordName,
                                            RemoteApprovalStoreCompletion<RemoteApprovalStoreRecord> completion)
{
    // A name that does not pass isRecordName is answered without a request: unknown for a fetch,
    // an error for a save, and already gone for a delete.
    if (!webdav::isRecordName(recordName))
        return answerLater(completion, RemoteApprovalStoreOutcome<RemoteApprovalStoreRecord>(
                                           RemoteApprovalStoreError(Code::unknownItem)));
    m_impl->read(recordName, completion);
}

void RemoteApprovalWebDAVStore::saveRecord(const RemoteApprovalStoreRecord& record,
                                           RemoteApprovalStoreCompletion<RemoteApprovalStoreRecord> completion)
{
    if (!webdav::isRecordName(record.recordName))
        return answerLater(
            completion, RemoteApprovalStoreOutcome<RemoteApprovalStoreRecord>(RemoteApprovalStoreError(Code::other)));
    m_impl->write(record, [record, completion](RemoteApprovalStoreOutcome<QString> written) {
        if (!written.ok())
            return completion(written.error());
        RemoteApprovalStoreRecord stored = record;
        // The caller gets its own record back with the new tag, which is empty when the read-back
        // could not recognise the write.
        stored.changeTag = written.value();
        completion(stored);
    });
}

void RemoteApprovalWebDAVStore::deleteRecord(const QString& recordName, const QString& changeTag,
                                             RemoteApprovalStoreCompletion<std::monostate> completion)
{
    if (!webdav::isRecordName(recordName))
        return answerLater(completion, RemoteApprovalStoreOutcome<std::monostate>(std::monostate{}));
    auto done = [completion](Response response) {
        if (webdav::succeeded(response) || response.status == 404)
            return completion(std::monostate{});
        completion(webdav::errorFor(response));
    };
    const QUrl url = m_impl->client.recordURL(recordName);
    // Without a tag the delete is unconditional and removes whatever version is there; with one, a
    // changed record is kept and the delete fails.
    if (changeTag.isEmpty())
        m_impl->client.send("DELETE", url, {}, {}, done);
    else
        m_impl->sendIfMatch("DELETE", url, changeTag, {}, done);
}

// The returned function is called once per page. The first call needs a query and lists the zone;
// later calls go on from the saved cursor and use the query of the first.
RemoteApprovalStorePageFetcher RemoteApprovalWebDAVStore::makePendingRecordPageFetcher()
{
    // The walk's state: one listing of the zone, visited a page at a time.
    struct Walk {
        bool started = false;
        std::optional<RemoteApprovalStoreQuery> query;
        // Names still to visit. Absent before the listing has arrived and again once the walk has
        // ended or failed.
        std::optional<QStringList> cursor;
    };
    auto walk = std::make_shared<Walk>();
    // The fetcher does not keep the store alive; once the Impl is gone, its calls get an empty
    // page.
    std::weak_ptr<Impl> weak = m_impl;
    return [weak, walk](std::optional<RemoteApprovalStoreQuery> query,
                        RemoteApprovalStoreCompletion<RemoteApprovalStorePage> completion) {
        auto impl = weak.lock();
        // An empty page also answers a first call without a query and a call on a walk that has no
        // names left.
        if (!impl || (!walk->started && !query) || (walk->started && !walk->cursor))
            return answerLater(completion,
                               RemoteApprovalStoreOutcome<RemoteApprovalStorePage>(RemoteApprovalStorePage()));
        auto readPage = [impl, walk, completion] {
            // The committed batches are listed again for each page, before its records are read. A
            // batch committed after that listing is still unknown to the page, so its records are
            // left out as a whole.
            impl->committedBatches([impl, walk, completion](RemoteApprovalStoreOutcome<QSet<QString>> committed) {
                if (!committed.ok()) {
                    // Clearing the cursor ends the walk: the error is reported once and later
                    // calls get an empty page.
                    walk->cursor.reset();
                    return completion(committed.error());
                }
                // Five names at two per page are taken as 2, 2 and 1; the third page empties the
                // cursor and clears it. Names leave the cursor before they are read, so a record
                // that fails to read is not visited again.
                QStringList names = walk->cursor->mid(0, impl->recordsPerPage);
                *walk->cursor = walk->cursor->mid(names.size());
                if (walk->cursor->isEmpty())
                    walk->cursor.reset();
                auto page = std::make_shared<QList<QPair<QString, RemoteApprovalStoreRecordResult>>>();
                // Reads the page's records one after another, in name order. The function sits
                // behind a shared_ptr because the callback of each read has to call it again after
                // this scope has ended.
                auto next = std::make_shared<std::function<void(qsizetype)>>();
                *next = [impl, walk, completion, names, page, next, batches = committed.value()](qsizetype index) {
                    if (index == names.size()) {
                        completion(RemoteApprovalStorePage(*page));
                        *next = nullptr; // ends the cycle the function holds on itself
                        return;
                    }
                    impl->read(
                        names[index],
                        [walk, names, page, next,
                         index](RemoteApprovalStoreOutcome<RemoteApprovalStoreRecord> outcome) {
                            if (outcome.ok()) {
                                // The query is applied here, to the decoded record, because the
                                // listing yields just names. Records that do not match are dropped
                                // without a trace in the page.
                                if (walk->query->matches(outcome.value()))
                                    page->append({names[index], outcome.value()});
                            } else if (outcome.error().code() != Code::unknownItem) {
                                // Other errors, such as invalidResource, stay in the page under
                                // their name, so the caller can tell which records are malformed.
                                // An unknown item was deleted meanwhile or belongs to an
                                // uncommitted batch, and is skipped.
                                page->append({names[index], outcome.error()});
                            }
                            (*next)(index + 1);
                        },
                        batches);
                };
                (*next)(0);
            });
        };
        if (walk->started)
            return readPage();
        // Set before the request goes out: if the listing fails, the walk counts as started
        // without a cursor, and the next call gets an empty page instead of listing again.
        walk->started = true;
        walk->query = query;
        impl->client.send("PROPFIND", impl->client.zoneURL(), {{"Depth", "1"}}, webdav::propfindBody(),
                          [walk, completion, readPage](Response response) {
                              if (!webdav::succeeded(response))
                                  return completion(webdav::errorFor(response, Code::zoneNotFound));
                              const auto members = webdav::parseMultistatus(response.body);
                              if (!members)
                                  return completion(RemoteApprovalStoreError(Code::other));
                              QStringList names;
                              for (const auto& member : *members) {
                                  if (!member.isCollection && webdav::isRecordName(member.name))
                                      names.append(member.name);
                              }
                              // Gives the walk a fixed order that does not depend on how the
                              // server lists its members.
                              std::sort(names.begin(), names.end());
                              walk->cursor = names;
                              readPage();
                          });
    };
}

void RemoteApprovalWebDAVStore::deleteMalformedRecords(const QStringList& recordNames,
                                                       RemoteApprovalStoreCompletion<std::monostate> completion)
{
    QStringList names;
    for (const QString& name : recordNames) {
        // Names that fail the check are dropped silently and do not turn the call into a failure.
        if (webdav::isRecordName(name))
            names.append(name);
    }
    m_impl->deleteEach(names, [completion](std::optional<RemoteApprovalStoreError> failure) {
        if (failure)
            return completion(*failure);
        completion(std::monostate{});
    });
}

namespace {

// WebDAV has no push: the subscription that would alert the phone is always "as wanted", and
// the phone finds new records by polling.
RemoteApprovalStoreSubscription standingSubscription(const QString& subscriptionID)
{
    // Built from constants and the id asked for; nothing about it is read from the server.
    RemoteApprovalStoreSubscription subscription;
    subscription.subscriptionID = subscriptionID;
    subscription.recordType = RemoteApprovalCloudTransport::approvalRecordType;
    subscription.firesOnRecordCreation = true;
    subscription.zoneName = RemoteApprovalCloudTransport::zoneName;
    return subscription;
}

} // namespace

void RemoteApprovalWebDAVStore::fetchSubscription(
    const QString& subscriptionID, RemoteApprovalStoreCompletion<RemoteApprovalStoreSubscription> completion)
{
    // Making sure the zone exists is the only server work here, so a failure means that the zone
    // could not be reached or created, not that a subscription is missing.
    m_impl->ensureZone([subscriptionID, completion](std::optional<RemoteApprovalStoreError> failure) {
        if (failure)
            return completion(*failure);
        completion(standingSubscription(subscriptionID));
    });
}

void RemoteApprovalWebDAVStore::saveSubscription(
    const RemoteApprovalStoreSubscription& subscription,
    RemoteApprovalStoreCompletion<RemoteApprovalStoreSubscription> completion)
{
    m_impl->ensureZone([subscription, completion](std::optional<RemoteApprovalStoreError> failure) {
        if (failure)
            return completion(*failure);
        // The subscription is echoed back and not stored; a later fetch builds its answer from the
        // id alone.
        completion(subscription);
    });
}

void RemoteApprovalWebDAVStore::deleteSubscription(const QString&,
                                                   RemoteApprovalStoreCompletion<std::monostate> completion)
{
    // There is nothing to remove, yet the zone is still ensured, so an unreachable server fails
    // this call like the other two.
    m_impl->ensureZone([completion](std::optional<RemoteApprovalStoreError> failure) {
        if (failure)
            return completion(*failure);
        completion(std::monostate{});
    });
}

void RemoteApprovalWebDAVStore::saveApprovalBatch(const QList<RemoteApprovalStoreRecord>& records, bool atomically,
                                                  RemoteApprovalStoreCompletion<Results> completion)
{
    // One bad name refuses the whole list before anything is sent, in both modes.
    for (const auto& record : records) {
        if (!webdav::isRecordName(record.recordName))
            return answerLater(completion, RemoteApprovalStoreOutcome<Results>(failedBatch(
                                               records, record.recordName, RemoteApprovalStoreError(Code::other))));
    }
    if (atomically)
        return m_impl->saveAtomically(records, std::move(completion));
    // One by one, each with its own result.
    auto results = std::make_shared<Results>();
    // The closure holds the store until the last record is answered, since each step calls
    // saveRecord on it.
    auto self = shared_from_this();
    auto next = std::make_shared<std::function<void(qsizetype)>>();
    *next = [self, records, results, completion, next](qsizetype index) {
        // The end of the list is the only exit. Resetting the function breaks the cycle it forms
        // with the pointer it captured; without that, the closure and the store it holds would not
        // be released.
        if (index == records.size()) {
            completion(*results);
            *next = nullptr;
            return;
        }
        self->saveRecord(records[index], [records, results, next,
                                          index](RemoteApprovalStoreOutcome<RemoteApprovalStoreRecord> saved) {
            // A failed record is noted and the next one is still saved. Unlike in an atomic batch,
            // a record with a change tag is accepted here and becomes a conditional update.
            results->insert(records[index].recordName, saved.ok() ? RemoteApprovalStoreRecordResult(saved.value())
                                                                  : RemoteApprovalStoreRecordResult(saved.error()));
            (*next)(index + 1);
        });
    };
    (*next)(0);
}

} // namespace kestrow
