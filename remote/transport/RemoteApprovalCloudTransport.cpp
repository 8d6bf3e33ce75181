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
    QTimer::singleShot(0, [completion, error = std::move(error)] { completion(error); });
}

bool pairingStepAllowed(PairingState stored, PairingState next)
{
    return (stored == PairingState::pending && next == PairingState::phoneReady)
           || (stored == PairingState::phoneReady && next == PairingState::macConfirmed)
           || (stored == PairingState::macConfirmed && next == PairingState::phoneCommitted);
}

bool envelopeStepAllowed(EnvelopeState stored, EnvelopeState next)
{
    return (stored == EnvelopeState::pending && (next == EnvelopeState::responded || next == EnvelopeState::closed))
           || (stored == EnvelopeState::responded && next == EnvelopeState::closed);
}

} // namespace

RemoteApprovalCloudTransport::RemoteApprovalCloudTransport(std::shared_ptr<RemoteApprovalRecordStore> store)
    : m_store(std::move(store))
{
}

RemoteApprovalTransportError RemoteApprovalCloudTransport::mapError(const RemoteApprovalStoreError& error)
{
    switch (error.code()) {
    case Code::networkUnavailable:
    case Code::networkFailure:
    case Code::serviceUnavailable:
    case Code::requestRateLimited:
    case Code::zoneBusy:
        return RemoteApprovalTransportError::retryable(error.retryAfterSeconds());
    case Code::serverRecordChanged:
    case Code::batchRequestFailed:
        return RemoteApprovalTransportError::conflict();
    case Code::unknownItem:
    case Code::zoneNotFound:
        return RemoteApprovalTransportError::notFound();
    case Code::invalidResource:
        return RemoteApprovalTransportError::malformedRecord();
    case Code::notAuthenticated:
    case Code::other:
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

void RemoteApprovalCloudTransport::savePairingRecord(const RemoteApprovalPairingRecord& record,
                                                     RemoteApprovalTransportCompletion<RemoteApprovalPairingRecord> completion)
{
    if (record.state != PairingState::pending)
        return failLater(completion, RemoteApprovalTransportError::conflict());
    RemoteApprovalStoreRecord encoded;
    try {
        encoded = encodePairingRecord(record);
    } catch (const RemoteApprovalTransportError& error) {
        return failLater(completion, error);
    }
    m_store->saveRecord(encoded, [completion, record](RemoteApprovalStoreOutcome<RemoteApprovalStoreRecord> outcome) {
        if (!outcome.ok())
            return completion(mapError(outcome.error()));
        // The write happened: an answer that fails to decode still reports the record stored,
        // with the change tag the store gave it.
        try {
            completion(decodePairingRecord(outcome.value()));
        } catch (const RemoteApprovalTransportError&) {
            RemoteApprovalPairingRecord stored = record;
            stored.changeTag = outcome.value().changeTag;
            completion(stored);
        }
    });
}

void RemoteApprovalCloudTransport::fetchPairingRecord(const QUuid& pairingID,
                                                      RemoteApprovalTransportCompletion<RemoteApprovalPairingRecord> completion)
{
    m_store->fetchRecord(recordName(pairingID), [completion](RemoteApprovalStoreOutcome<RemoteApprovalStoreRecord> outcome) {
        if (!outcome.ok())
            return completion(mapError(outcome.error()));
        try {
            completion(decodePairingRecord(outcome.value()));
        } catch (const RemoteApprovalTransportError& error) {
            completion(error);
        }
    });
}

void RemoteApprovalCloudTransport::updatePairingRecord(const RemoteApprovalPairingRecord& record,
                                                       const QString& lastSeenChangeTag,
                                                       RemoteApprovalTransportCompletion<RemoteApprovalPairingRecord> completion)
{
    auto store = m_store;
    store->fetchRecord(recordName(record.id), [store, record, lastSeenChangeTag,
                                               completion](RemoteApprovalStoreOutcome<RemoteApprovalStoreRecord> fetched) {
        if (!fetched.ok())
            return completion(mapError(fetched.error()));
        RemoteApprovalStoreRecord target = fetched.value();
        if (target.changeTag.isEmpty() || target.changeTag != lastSeenChangeTag)
            return completion(RemoteApprovalTransportError::conflict());
        try {
            const RemoteApprovalPairingRecord stored = decodePairingRecord(target);
            if (!pairingStepAllowed(stored.state, record.state))
                return completion(RemoteApprovalTransportError::conflict());
            copyRecordFields(encodePairingRecord(record), target);
        } catch (const RemoteApprovalTransportError& error) {
            return completion(error);
        }
        store->saveRecord(target, [record, completion](RemoteApprovalStoreOutcome<RemoteApprovalStoreRecord> saved) {
            if (!saved.ok())
                return completion(mapError(saved.error()));
            try {
                completion(decodePairingRecord(saved.value()));
            } catch (const RemoteApprovalTransportError&) {
                RemoteApprovalPairingRecord stored = record;
                stored.changeTag = saved.value().changeTag;
                completion(stored);
            }
        });
    });
}

void RemoteApprovalCloudTransport::saveApprovalRecords(const QList<RemoteApprovalTransportEnvelope>& envelopes,
                                                       RemoteApprovalTransportCompletion<QList<RemoteApprovalTransportRecord>> completion)
{
    QSet<QUuid> ids;
    for (const auto& envelope : envelopes) {
        if (envelope.state != EnvelopeState::pending || ids.contains(envelope.approvalID))
            return failLater(completion, RemoteApprovalTransportError::conflict());
        ids.insert(envelope.approvalID);
    }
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
    m_store->saveApprovalBatch(records, true, [envelopes, records, completion](
                                                  RemoteApprovalStoreOutcome<QMap<QString, RemoteApprovalStoreRecordResult>> outcome) {
        if (!outcome.ok())
            return completion(mapError(outcome.error()));
        QList<RemoteApprovalTransportRecord> saved;
        for (qsizetype index = 0; index < records.size(); ++index) {
            const auto found = outcome.value().constFind(records[index].recordName);
            if (found == outcome.value().constEnd())
                return completion(RemoteApprovalTransportError::malformedRecord());
            if (!found->ok())
                return completion(mapError(found->error()));
            try {
                saved.append(decodeApprovalRecord(found->value()));
            } catch (const RemoteApprovalTransportError&) {
                saved.append({envelopes[index], found->value().changeTag});
            }
        }
        completion(saved);
    });
}

void RemoteApprovalCloudTransport::fetchApprovalRecords(const QUuid& approvalID,
                                                        RemoteApprovalTransportCompletion<RemoteApprovalTransportRecord> completion)
{
    m_store->fetchRecord(recordName(approvalID), [completion](RemoteApprovalStoreOutcome<RemoteApprovalStoreRecord> outcome) {
        if (!outcome.ok())
            return completion(mapError(outcome.error()));
        try {
            completion(decodeApprovalRecord(outcome.value()));
        } catch (const RemoteApprovalTransportError& error) {
            completion(error);
        }
    });
}

void RemoteApprovalCloudTransport::updateApprovalRecord(const RemoteApprovalTransportEnvelope& envelope,
                                                        const QString& lastSeenChangeTag,
                                                        RemoteApprovalTransportCompletion<RemoteApprovalTransportRecord> completion)
{
    auto store = m_store;
    store->fetchRecord(recordName(envelope.approvalID), [store, envelope, lastSeenChangeTag,
                                                         completion](RemoteApprovalStoreOutcome<RemoteApprovalStoreRecord> fetched) {
        if (!fetched.ok())
            return completion(mapError(fetched.error()));
        RemoteApprovalStoreRecord target = fetched.value();
        if (target.changeTag.isEmpty() || target.changeTag != lastSeenChangeTag)
            return completion(RemoteApprovalTransportError::conflict());
        try {
            const RemoteApprovalTransportEnvelope stored = decodeApprovalRecord(target).envelope;
            if (stored.approvalID != envelope.approvalID || stored.routingTag != envelope.routingTag
                || stored.expiresAtMilliseconds != envelope.expiresAtMilliseconds
                || !envelopeStepAllowed(stored.state, envelope.state))
                return completion(RemoteApprovalTransportError::conflict());
            copyRecordFields(encodeApprovalRecord(envelope, false), target);
        } catch (const RemoteApprovalTransportError& error) {
            return completion(error);
        }
        store->saveRecord(target, [envelope, completion](RemoteApprovalStoreOutcome<RemoteApprovalStoreRecord> saved) {
            if (!saved.ok())
                return completion(mapError(saved.error()));
            try {
                completion(decodeApprovalRecord(saved.value()));
            } catch (const RemoteApprovalTransportError&) {
                completion(RemoteApprovalTransportRecord{envelope, saved.value().changeTag});
            }
        });
    });
}

void RemoteApprovalCloudTransport::deleteRecord(const QUuid& id, RemoteApprovalTransportCompletion<std::monostate> completion)
{
    m_store->deleteRecord(recordName(id), QString(), [completion](RemoteApprovalStoreOutcome<std::monostate> outcome) {
        if (!outcome.ok())
            return completion(mapError(outcome.error()));
        completion(std::monostate{});
    });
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
    m_store->fetchRecord(recordName(noticeID), [completion](RemoteApprovalStoreOutcome<RemoteApprovalStoreRecord> outcome) {
        if (!outcome.ok()) {
            const RemoteApprovalTransportError error = mapError(outcome.error());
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

void RemoteApprovalCloudTransport::saveRevocationRecord(const RemoteApprovalRevocationEnvelope& envelope,
                                                        RemoteApprovalTransportCompletion<RemoteApprovalRevocationRecord> completion)
{
    RemoteApprovalStoreRecord encoded;
    try {
        encoded = encodeRevocationRecord(envelope);
    } catch (const RemoteApprovalTransportError& error) {
        return failLater(completion, error);
    }
    m_store->saveRecord(encoded, [envelope, completion](RemoteApprovalStoreOutcome<RemoteApprovalStoreRecord> outcome) {
        if (!outcome.ok())
            return completion(mapError(outcome.error()));
        try {
            completion(decodeRevocationRecord(outcome.value()));
        } catch (const RemoteApprovalTransportError&) {
            completion(RemoteApprovalRevocationRecord{envelope, outcome.value().changeTag});
        }
    });
}

} // namespace kestrow
