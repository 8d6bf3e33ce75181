#pragma once

#include "remote/transport/RemoteApprovalStoreError.h"
#include "remote/transport/RemoteApprovalStoreRecord.h"
#include "remote/transport/RemoteApprovalStoreSubscription.h"
#include "remote/transport/RemoteApprovalTransportResult.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace kestrow {

// Which records a page walk visits: one record type, and fields that must hold exactly these
// values (none: every record of the type).
struct RemoteApprovalStoreQuery {
    QString recordType;
    QMap<QString, RemoteApprovalStoreValue> equalFields;

    bool operator==(const RemoteApprovalStoreQuery&) const = default;

    bool matches(const RemoteApprovalStoreRecord& record) const
    {
        if (record.recordType != recordType)
            return false;
        for (auto wanted = equalFields.constBegin(); wanted != equalFields.constEnd(); ++wanted) {
            const auto found = record.fields.constFind(wanted.key());
            if (found == record.fields.constEnd() || *found != wanted.value())
                return false;
        }
        return true;
    }
};

template <typename T>
using RemoteApprovalStoreOutcome = RemoteApprovalOutcome<T, RemoteApprovalStoreError>;

template <typename T>
using RemoteApprovalStoreCompletion = std::function<void(RemoteApprovalStoreOutcome<T>)>;

// One record's own result inside a page or a batch.
using RemoteApprovalStoreRecordResult = RemoteApprovalStoreOutcome<RemoteApprovalStoreRecord>;

// One page: (record name, stored record or that record's error) pairs. Absent: no further page.
using RemoteApprovalStorePage = std::optional<QList<QPair<QString, RemoteApprovalStoreRecordResult>>>;

// A page walk: each call returns the next page. The query of the first call that carries one
// starts the walk; later queries are ignored. A first call without a query returns no page and
// leaves the walk unstarted.
using RemoteApprovalStorePageFetcher =
    std::function<void(std::optional<RemoteApprovalStoreQuery>, RemoteApprovalStoreCompletion<RemoteApprovalStorePage>)>;

// The record store under the transport: one zone of typed records with change tags, per-record
// results and conditional writes. A save of a record with an empty change tag creates it and
// fails with serverRecordChanged when the name is taken; a save with a change tag replaces the
// stored version only while it still has that tag. Completions run on the thread the store
// lives on, never inside the call that started them. Errors are the store's own; the transport
// maps them.
class RemoteApprovalRecordStore {
public:
    virtual ~RemoteApprovalRecordStore() = default;

    // Creates the zone unless it exists.
    virtual void ensureZone(RemoteApprovalStoreCompletion<std::monostate> completion) = 0;
    // unknownItem when there is no such record.
    virtual void fetchRecord(const QString& recordName,
                             RemoteApprovalStoreCompletion<RemoteApprovalStoreRecord> completion) = 0;
    // Returns the record as stored, with its new change tag.
    virtual void saveRecord(const RemoteApprovalStoreRecord& record,
                            RemoteApprovalStoreCompletion<RemoteApprovalStoreRecord> completion) = 0;
    // An empty change tag deletes whatever is stored; another only the version with that tag.
    // A record that does not exist is deleted already.
    virtual void deleteRecord(const QString& recordName, const QString& changeTag,
                              RemoteApprovalStoreCompletion<std::monostate> completion) = 0;

    // A new page walk over the zone.
    virtual RemoteApprovalStorePageFetcher makePendingRecordPageFetcher() = 0;
    // Deletes every named record, all or none; the first record's failure in argument order is
    // the answer.
    virtual void deleteMalformedRecords(const QStringList& recordNames,
                                        RemoteApprovalStoreCompletion<std::monostate> completion) = 0;
    virtual void fetchSubscription(const QString& subscriptionID,
                                   RemoteApprovalStoreCompletion<RemoteApprovalStoreSubscription> completion) = 0;
    virtual void saveSubscription(const RemoteApprovalStoreSubscription& subscription,
                                  RemoteApprovalStoreCompletion<RemoteApprovalStoreSubscription> completion) = 0;
    virtual void deleteSubscription(const QString& subscriptionID,
                                    RemoteApprovalStoreCompletion<std::monostate> completion) = 0;
    // Saves the records (each created or conditionally replaced as saveRecord does). With
    // `atomically`, no reader ever sees some of them stored and others not: either all are
    // stored or none. The map holds each record's own result by name.
    virtual void saveApprovalBatch(
        const QList<RemoteApprovalStoreRecord>& records, bool atomically,
        RemoteApprovalStoreCompletion<QMap<QString, RemoteApprovalStoreRecordResult>> completion) = 0;
};

} // namespace kestrow
