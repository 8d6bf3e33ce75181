/*
 * Carries pairing, approval and revocation operations to a record store and turns the store's
 * answers into transport results. A create is checked and encoded before the store is asked, and a
 * bad input answers through failLater, never by an exception. An update goes through updateOnTag:
 * fetch, compare the change tag, check the step, then save. Answers from the store pass through
 * mapError when they are failures and through a decoder when they are records. The callbacks
 * capture what they need by value and not the transport object itself, so they don't depend on it
 * still existing when the store answers.
 */
#include "remote/transport/RemoteApprovalCloudTransport.h"

#include <QMetaObject>
#include <QSet>
#include <QTimer>

#include <utility>

namespace kestrow {
namespace {

using Store = RemoteApprovalStoreError;
using Code = RemoteApprovalStoreErrorCode;
using PairingState = RemoteApprovalPairingRecord::State;
using EnvelopeState = RemoteApprovalTransportEnvelope::State;

// A failure found before the store is asked still answers after the call returned, as every
// other answer does.
template <typename T>
void failLater(const RemoteApprovalTransportCompletion<T>& completion, RemoteApprovalTransportError error)
{
    // A zero timer runs on a later pass of the calling thread's event loop, so that thread must
    // have one or the completion is never called. The completion and the error are held in the
    // lambda because the caller's references are gone by then.
    QTimer::singleShot(0, [completion, error = std::move(error)] { completion(error); });
}

// A decoder reports a bad record by throwing RemoteApprovalTransportError, and the two adapters
// below catch only that type. Callers name T explicitly, since it can't be deduced from a plain
// function passed as a Decode.
template <typename T>
using Decode = std::function<T(const RemoteApprovalStoreRecord&)>;

// A fetched record, decoded; a failure passes on mapped.
template <typename T>
auto decodedFetch(RemoteApprovalTransportCompletion<T> completion, Decode<T> decode)
{
    // Both captures are copies because the store may answer after the frame that built this lambda
    // has ended.
    return [completion, decode](RemoteApprovalStoreOutcome<RemoteApprovalStoreRecord> outcome) {
        if (!outcome.ok())
            return completion(RemoteApprovalCloudTransport::mapError(outcome.error()));
        try {
            completion(decode(outcome.value()));
        } catch (const RemoteApprovalTransportError& error) {
            // A fetch has nothing to fall back on, so an undecodable record is an error here,
            // unlike in decodedWrite.
            completion(error);
        }
    };
}

// The store's answer to a write, decoded. The write happened either way: an answer that does not
// decode still reports it done, as `written` with the change tag the store gave it.
template <typename T>
auto decodedWrite(RemoteApprovalTransportCompletion<T> completion, Decode<T> decode,
                  std::function<T(const QString& changeTag)> written)
{
    // Only a failure from the store becomes an error. A good answer gives the decoded record, and
    // an undecodable one gives what `written` builds from the tag.
    return [completion, decode, written](RemoteApprovalStoreOutcome<RemoteApprovalStoreRecord> outcome) {
        if (!outcome.ok())
            return completion(RemoteApprovalCloudTransport::mapError(outcome.error()));
        try {
            completion(decode(outcome.value()));
        } catch (const RemoteApprovalTransportError&) {
            // Reporting an error here would invite the caller to repeat a write that has already
            // been done. The tag still comes from the store, so the caller can use the result for
            // its next update.
            completion(written(outcome.value().changeTag));
        }
    };
}

// An optimistic update: the stored record is fetched, must still carry the tag the caller last
// saw, and `rewrite` checks the step and puts the new fields on it (throwing conflict or
// malformedRecord); saving it is conditional on that same tag, so another writer in between wins.
template <typename T>
void updateOnTag(const std::shared_ptr<RemoteApprovalRecordStore>& store, const QString& name,
                 const QString& lastSeenChangeTag, std::function<void(RemoteApprovalStoreRecord&)> rewrite,
                 std::function<void(RemoteApprovalStoreOutcome<RemoteApprovalStoreRecord>)> saved,
                 RemoteApprovalTransportCompletion<T> completion)
{
    // The lambda holds its own shared pointer, which keeps the store alive for the save that
    // follows the fetch.
    store->fetchRecord(name, [store, lastSeenChangeTag, rewrite, saved,
                              completion](RemoteApprovalStoreOutcome<RemoteApprovalStoreRecord> fetched) {
        if (!fetched.ok())
            return completion(RemoteApprovalCloudTransport::mapError(fetched.error()));
        // The copy keeps the fetched name and change tag. Only its fields are to be rewritten,
        // because the save depends on that tag.
        RemoteApprovalStoreRecord target = fetched.value();
        // The empty test comes first because an empty last seen tag would otherwise match a record
        // without a tag, leaving the save no version to depend on. With "b" stored and "a" last
        // seen, the caller gets a conflict and nothing is written.
        if (target.changeTag.isEmpty() || target.changeTag != lastSeenChangeTag)
            return completion(RemoteApprovalTransportError::conflict());
        try {
            rewrite(target);
        } catch (const RemoteApprovalTransportError& error) {
            // Whatever `rewrite` throws ends the update before the save, so a refused step leaves
            // the stored record as it was.
            return completion(error);
        }
        // From here the answer comes through `saved`, which the callers build around the same
        // completion, so nothing after this line may call it again.
        store->saveRecord(target, saved);
    });
}

// Pairing moves one step at a time: pending, phoneReady, macConfirmed, phoneCommitted. Pending to
// macConfirmed is refused, and so are a step back and a repeat of the same state. Nothing leads
// out of phoneCommitted.
bool pairingStepAllowed(PairingState stored, PairingState next)
{
    return (stored == PairingState::pending && next == PairingState::phoneReady) ||
           (stored == PairingState::phoneReady && next == PairingState::macConfirmed) ||
           (stored == PairingState::macConfirmed && next == PairingState::phoneCommitted);
}

// An approval may close with or without a response, and closed is final. Responded to responded is
// refused, so a second response can't replace the first.
bool envelopeStepAllowed(EnvelopeState stored, EnvelopeState next)
{
    return (stored == EnvelopeState::pending && (next == EnvelopeState::responded || next == EnvelopeState::closed)) ||
           (stored == EnvelopeState::responded && next == EnvelopeState::closed);
}

} // namespace

RemoteApprovalCloudTransport::RemoteApprovalCloudTransport(std::shared_ptr<RemoteApprovalRecordStore> store)
    : m_store(std::move(store))
{}

// Reduces the store's codes to what a caller can act on: try again, give way to another writer,
// treat as absent, treat as malformed, or give up. It is static so that the free helpers and the
// callbacks can use it without an object.
RemoteApprovalTransportError RemoteApprovalCloudTransport::mapError(const RemoteApprovalStoreError& error)
{
    switch (error.code()) {
    case Code::networkUnavailable:
    case Code::networkFailure:
    case Code::serviceUnavailable:
    case Code::requestRateLimited:
    case Code::zoneBusy:
        // Only this group passes on the store's suggested delay.
        return RemoteApprovalTransportError::retryable(error.retryAfterSeconds());
    case Code::serverRecordChanged:
    // A failed batch counts as a conflict, just like a record that someone else changed.
    case Code::batchRequestFailed:
        return RemoteApprovalTransportError::conflict();
    case Code::unknownItem:
    case Code::zoneNotFound:
        // fetchRevocationRecords relies on this code to tell an absent notice from a real failure,
        // so moving a case in or out of this group changes its answer too.
        return RemoteApprovalTransportError::notFound();
    case Code::invalidResource:
        return RemoteApprovalTransportError::malformedRecord();
    case Code::notAuthenticated:
    case Code::other:
        // The switch has no default, so a compiler can warn when a new code isn't listed. Such a
        // code would end as unavailable, as these two do.
        break;
    }
    return RemoteApprovalTransportError::unavailable();
}

void RemoteApprovalCloudTransport::ensureZone(RemoteApprovalTransportCompletion<std::monostate> completion)
{
    m_store->ensureZone([completion](RemoteApprovalStoreOutcome<std::monostate> outcome) {
        if (!outcome.ok())
            return completion(mapError(outcome.error()));
        completion(std::monostate{});
    });
}

// Creates a pairing, so only the first state is accepted; later states go through
// updatePairingRecord, which checks the step. The encoder also refuses a pending record that
// already has a payload.
void RemoteApprovalCloudTransport::savePairingRecord(
    const RemoteApprovalPairingRecord& record,
    RemoteApprovalTransportCompletion<RemoteApprovalPairingRecord> completion)
{
    if (record.state != PairingState::pending)
        return failLater(completion, RemoteApprovalTransportError::conflict());
    RemoteApprovalStoreRecord encoded;
    try {
        encoded = encodePairingRecord(record);
    } catch (const RemoteApprovalTransportError& error) {
        // Rules broken by the caller's own record surface here as a late answer, before the store
        // has been touched.
        return failLater(completion, error);
    }
    m_store->saveRecord(encoded, decodedWrite<RemoteApprovalPairingRecord>(completion, decodePairingRecord,
                                                                           [record](const QString& tag) {
                                                                               // The fallback is the caller's record with the new
                                                                               // tag, which the caller must hand back as
                                                                               // lastSeenChangeTag to update it.
                                                                               auto stored = record;
                                                                               stored.changeTag = tag;
                                                                               return stored;
                                                                           }));
}

void RemoteApprovalCloudTransport::fetchPairingRecord(
    const QUuid& pairingID, RemoteApprovalTransportCompletion<RemoteApprovalPairingRecord> completion)
{
    // No clock is consulted: the decoder only wants a positive expiry, so a pairing past its
    // expiry is still returned and the caller must judge it.
    m_store->fetchRecord(recordName(pairingID),
                         decodedFetch<RemoteApprovalPairingRecord>(completion, decodePairingRecord));
}

void RemoteApprovalCloudTransport::updatePairingRecord(
    const RemoteApprovalPairingRecord& record, const QString& lastSeenChangeTag,
    RemoteApprovalTransportCompletion<RemoteApprovalPairingRecord> completion)
{
    // Runs inside the try block of updateOnTag, so a throw from decoding, encoding or copying also
    // reaches the completion. With phoneReady stored, macConfirmed passes and phoneCommitted is a
    // conflict.
    auto rewrite = [record](RemoteApprovalStoreRecord& target) {
        if (!pairingStepAllowed(decodePairingRecord(target).state, record.state))
            throw RemoteApprovalTransportError::conflict();
        copyRecordFields(encodePairingRecord(record), target);
    };
    auto saved =
        decodedWrite<RemoteApprovalPairingRecord>(completion, decodePairingRecord, [record](const QString& tag) {
            auto stored = record;
            stored.changeTag = tag;
            return stored;
        });
    updateOnTag(m_store, recordName(record.id), lastSeenChangeTag, rewrite, saved, completion);
}

// Checks and encodes the whole batch before the store is asked, so one bad envelope stops all of
// them. The answer is either the full list, in the order given, or a single error.
void RemoteApprovalCloudTransport::saveApprovalRecords(
    const QList<RemoteApprovalTransportEnvelope>& envelopes,
    RemoteApprovalTransportCompletion<QList<RemoteApprovalTransportRecord>> completion)
{
    QSet<QUuid> ids;
    for (const auto& envelope : envelopes) {
        // Envelopes with the same id would share one record name, and the results are keyed by
        // name, so one result would stand for both. A batch of A, B, A fails at its third
        // envelope.
        if (envelope.state != EnvelopeState::pending || ids.contains(envelope.approvalID))
            return failLater(completion, RemoteApprovalTransportError::conflict());
        ids.insert(envelope.approvalID);
    }
    // An empty batch is answered as a conflict, not as a success with an empty list.
    if (envelopes.isEmpty())
        return failLater(completion, RemoteApprovalTransportError::conflict());
    QList<RemoteApprovalStoreRecord> records;
    try {
        // Only the first record notifies, so one batch raises one alert.
        for (qsizetype index = 0; index < envelopes.size(); ++index)
            records.append(encodeApprovalRecord(envelopes[index], index == 0));
    } catch (const RemoteApprovalTransportError& error) {
        return failLater(completion, error);
    }
    m_store->saveApprovalBatch(records, true,
                               [envelopes, records, completion](
                                   RemoteApprovalStoreOutcome<QMap<QString, RemoteApprovalStoreRecordResult>> outcome) {
                                   if (!outcome.ok())
                                       return completion(mapError(outcome.error()));
                                   QList<RemoteApprovalTransportRecord> saved;
                                   // The results come in a map ordered by name, so walking the
                                   // request instead keeps the caller's order. It also keeps
                                   // records[index] and envelopes[index] the same approval.
                                   for (qsizetype index = 0; index < records.size(); ++index) {
                                       // A name the store left out can't be reported as saved, so
                                       // the whole answer becomes malformedRecord.
                                       const auto found = outcome.value().constFind(records[index].recordName);
                                       if (found == outcome.value().constEnd())
                                           return completion(RemoteApprovalTransportError::malformedRecord());
                                       // The first failed record in request order answers for the
                                       // batch, and the results gathered so far are dropped.
                                       if (!found->ok())
                                           return completion(mapError(found->error()));
                                       try {
                                           saved.append(decodeApprovalRecord(found->value()));
                                       } catch (const RemoteApprovalTransportError&) {
                                           // As in decodedWrite, the record was written, so the
                                           // envelope sent is returned with its new tag.
                                           saved.append({envelopes[index], found->value().changeTag});
                                       }
                                   }
                                   completion(saved);
                               });
}

void RemoteApprovalCloudTransport::fetchApprovalRecords(
    const QUuid& approvalID, RemoteApprovalTransportCompletion<RemoteApprovalTransportRecord> completion)
{
    m_store->fetchRecord(recordName(approvalID),
                         decodedFetch<RemoteApprovalTransportRecord>(completion, decodeApprovalRecord));
}

void RemoteApprovalCloudTransport::updateApprovalRecord(
    const RemoteApprovalTransportEnvelope& envelope, const QString& lastSeenChangeTag,
    RemoteApprovalTransportCompletion<RemoteApprovalTransportRecord> completion)
{
    auto rewrite = [envelope](RemoteApprovalStoreRecord& target) {
        // An update may bring a new state and payload, but the id, routing tag and expiry must
        // equal the stored ones. An attempt to extend the expiry is therefore a conflict even when
        // the state step is allowed.
        const RemoteApprovalTransportEnvelope stored = decodeApprovalRecord(target).envelope;
        if (stored.approvalID != envelope.approvalID || stored.routingTag != envelope.routingTag ||
            stored.expiresAtMilliseconds != envelope.expiresAtMilliseconds ||
            !envelopeStepAllowed(stored.state, envelope.state))
            throw RemoteApprovalTransportError::conflict();
        // The update writes notify as 0, dropping the flag that the first record of a batch was
        // created with.
        copyRecordFields(encodeApprovalRecord(envelope, false), target);
    };
    auto saved =
        decodedWrite<RemoteApprovalTransportRecord>(completion, decodeApprovalRecord, [envelope](const QString& tag) {
            return RemoteApprovalTransportRecord{envelope, tag};
        });
    updateOnTag(m_store, recordName(envelope.approvalID), lastSeenChangeTag, rewrite, saved, completion);
}

// Serves the three public deletes. The record is found by its id alone, and neither its type nor
// its state is looked at. An unknown item is passed on as notFound, not as success.
void RemoteApprovalCloudTransport::deleteRecord(const QUuid& id,
                                                RemoteApprovalTransportCompletion<std::monostate> completion)
{
    m_store->deleteRecord(recordName(id), QString(), [completion](RemoteApprovalStoreOutcome<std::monostate> outcome) {
        if (!outcome.ok())
            return completion(mapError(outcome.error()));
        completion(std::monostate{});
    });
}

void RemoteApprovalCloudTransport::deletePairingRecord(const QUuid& pairingID,
                                                       RemoteApprovalTransportCompletion<std::monostate> completion)
{
    deleteRecord(pairingID, std::move(completion));
}

void RemoteApprovalCloudTransport::deleteApprovalRecords(const QUuid& approvalID,
                                                         RemoteApprovalTransportCompletion<std::monostate> completion)
{
    deleteRecord(approvalID, std::move(completion));
}

void RemoteApprovalCloudTransport::deleteRevocationRecords(const QUuid& noticeID,
                                                           RemoteApprovalTransportCompletion<std::monostate> completion)
{
    deleteRecord(noticeID, std::move(completion));
}

void RemoteApprovalCloudTransport::fetchRevocationRecords(
    const QUuid& noticeID, RemoteApprovalTransportCompletion<std::optional<RemoteApprovalRevocationRecord>> completion)
{
    m_store->fetchRecord(recordName(noticeID),
                         [completion](RemoteApprovalStoreOutcome<RemoteApprovalStoreRecord> outcome) {
                             if (!outcome.ok()) {
                                 const RemoteApprovalTransportError error = mapError(outcome.error());
                                 // Having no notice is a normal answer, so it becomes an empty
                                 // optional. A missing zone maps to the same code and so also
                                 // reads as no notice; other failures stay errors.
                                 if (error.code() == RemoteApprovalTransportErrorCode::notFound)
                                     return completion(std::optional<RemoteApprovalRevocationRecord>());
                                 return completion(error);
                             }
                             try {
                                 completion(std::optional(decodeRevocationRecord(outcome.value())));
                             } catch (const RemoteApprovalTransportError& error) {
                                 completion(error);
                             }
                         });
}

// The envelope's state isn't checked as it is for pairings and approvals, because the encoder
// always writes pending.
void RemoteApprovalCloudTransport::saveRevocationRecord(
    const RemoteApprovalRevocationEnvelope& envelope,
    RemoteApprovalTransportCompletion<RemoteApprovalRevocationRecord> completion)
{
    RemoteApprovalStoreRecord encoded;
    try {
        encoded = encodeRevocationRecord(envelope);
    } catch (const RemoteApprovalTransportError& error) {
        return failLater(completion, error);
    }
    m_store->saveRecord(encoded, decodedWrite<RemoteApprovalRevocationRecord>(
                                     completion, decodeRevocationRecord, [envelope](const QString& tag) {
                                         return RemoteApprovalRevocationRecord{envelope, tag};
                                     }));
}

} // namespace kestrow
