// The transport's calls that take more than one store round: the push subscription and the
// walk over pending approval records.
#include "remote/transport/RemoteApprovalCloudTransport.h"

#include <QStringList>

#include <memory>

namespace kestrow {
namespace {

using Code = RemoteApprovalStoreErrorCode;

// Decides whether ensurePendingApprovalSubscription may leave the stored subscription alone. The
// predicate, its arguments and the alert texts are not compared, so a stored subscription that
// differs only there counts as a match and is not written again. A stored collapse key is a
// mismatch; having no notification info at all is accepted.
bool matchesWanted(const RemoteApprovalStoreSubscription& stored, const RemoteApprovalStoreSubscription& wanted)
{
    return stored.isQuerySubscription && stored.recordType == wanted.recordType &&
           stored.firesOnRecordCreation == wanted.firesOnRecordCreation &&
           stored.firesOnRecordUpdate == wanted.firesOnRecordUpdate &&
           stored.firesOnRecordDeletion == wanted.firesOnRecordDeletion && stored.zoneName == wanted.zoneName &&
           (!stored.notificationInfo || !stored.notificationInfo->collapseKey);
}

bool isUnknownItem(const RemoteApprovalStoreError& error)
{
    return error.code() == Code::unknownItem;
}

} // namespace

// Builds the one wanted form, which serves both as the value to save and as the measure in
// matchesWanted. Only creation is switched on here; update and deletion keep the struct's
// defaults, and matchesWanted compares those too.
RemoteApprovalStoreSubscription RemoteApprovalCloudTransport::makePendingApprovalSubscription()
{
    RemoteApprovalStoreSubscription subscription;
    subscription.subscriptionID = pendingApprovalSubscriptionID;
    subscription.recordType = approvalRecordType;
    subscription.predicateFormat = QStringLiteral("transportState == %@ AND notify == 1");
    subscription.predicateArguments = {QStringLiteral("pending")};
    subscription.firesOnRecordCreation = true;
    subscription.zoneName = zoneName;
    // Filled by position, so the values must stay in the order in which the struct declares its
    // members.
    subscription.notificationInfo =
        RemoteApprovalStoreNotificationInfo{QStringLiteral("Kestrow Approval Request"),
                                            QStringLiteral("Open Kestrow to review the pending request."),
                                            QStringLiteral("KESTROW_REMOTE_JIT_REVIEW"),
                                            QStringLiteral("default"),
                                            {},
                                            false,
                                            std::nullopt};
    return subscription;
}

// Deletes the two old subscriptions one after the other. An absent one counts as deleted, so the
// call can be repeated. Another error ends the chain at once: if the first delete fails, the
// second is not tried.
void RemoteApprovalCloudTransport::deleteLegacySubscriptions(
    std::function<void(std::optional<RemoteApprovalStoreError>)> done)
{
    auto store = m_store;
    store->deleteSubscription(legacySubscriptionIDV1, [store, done](RemoteApprovalStoreOutcome<std::monostate> first) {
        if (!first.ok() && !isUnknownItem(first.error()))
            return done(first.error());
        store->deleteSubscription(legacySubscriptionIDV3, [done](RemoteApprovalStoreOutcome<std::monostate> second) {
            if (!second.ok() && !isUnknownItem(second.error()))
                return done(second.error());
            done(std::nullopt);
        });
    });
}

// Starts over without looking at what is stored. It reports a failure instead of going back to
// ensurePendingApprovalSubscription, so a store that keeps answering unknownItem cannot send the
// two round in a loop.
void RemoteApprovalCloudTransport::recoverSubscription(RemoteApprovalTransportCompletion<std::monostate> completion)
{
    auto store = m_store;
    deleteLegacySubscriptions([store, completion](std::optional<RemoteApprovalStoreError> failure) {
        if (failure)
            return completion(mapError(*failure));
        store->saveSubscription(makePendingApprovalSubscription(),
                                [completion](RemoteApprovalStoreOutcome<RemoteApprovalStoreSubscription> saved) {
                                    if (!saved.ok())
                                        return completion(mapError(saved.error()));
                                    completion(std::monostate{});
                                });
    });
}

// Fetches the subscription, removes the old ones, and saves only if the stored one differs. A
// match costs three store calls (one fetch, two deletes) and a mismatch adds a save. An absent
// subscription also takes four, through recoverSubscription.
void RemoteApprovalCloudTransport::ensurePendingApprovalSubscription(
    RemoteApprovalTransportCompletion<std::monostate> completion)
{
    auto store = m_store;
    // The later rounds may run after this transport is gone; the transport holds nothing but its
    // store, so a twin over the same store carries them.
    auto self = std::make_shared<RemoteApprovalCloudTransport>(store);
    store->fetchSubscription(
        pendingApprovalSubscriptionID,
        [self, store, completion](RemoteApprovalStoreOutcome<RemoteApprovalStoreSubscription> fetched) {
            if (!fetched.ok()) {
                if (isUnknownItem(fetched.error()))
                    return self->recoverSubscription(completion);
                return completion(mapError(fetched.error()));
            }
            // Copied out because it is compared only after both deletes have answered, when this
            // outcome may be gone.
            const RemoteApprovalStoreSubscription stored = fetched.value();
            self->deleteLegacySubscriptions(
                [self, store, stored, completion](std::optional<RemoteApprovalStoreError> failure) {
                    if (failure) {
                        if (isUnknownItem(*failure))
                            return self->recoverSubscription(completion);
                        return completion(mapError(*failure));
                    }
                    const RemoteApprovalStoreSubscription wanted = makePendingApprovalSubscription();
                    if (matchesWanted(stored, wanted))
                        return completion(std::monostate{});
                    store->saveSubscription(
                        wanted, [self, completion](RemoteApprovalStoreOutcome<RemoteApprovalStoreSubscription> saved) {
                            if (!saved.ok()) {
                                if (isUnknownItem(saved.error()))
                                    return self->recoverSubscription(completion);
                                return completion(mapError(saved.error()));
                            }
                            completion(std::monostate{});
                        });
                });
        });
}

namespace {

// One walk over the pending approval records: pages are read until none is left, records that
// break the format are set aside for deletion.
struct PendingWalk : std::enable_shared_from_this<PendingWalk> {
    std::shared_ptr<RemoteApprovalRecordStore> store;
    RemoteApprovalStorePageFetcher fetchPage;
    RemoteApprovalTransportCompletion<QList<RemoteApprovalTransportRecord>> completion;
    QList<RemoteApprovalTransportRecord> found;
    QStringList malformed;

    // Reads one page and then calls itself for the next. The first call carries the query; later
    // ones pass nullopt, which means go on from where the fetcher stands. Each walk therefore
    // needs a fetcher of its own.
    void next(std::optional<RemoteApprovalStoreQuery> query)
    {
        // The callback's share is what keeps the walk alive: fetchPendingApprovalRecords gives up
        // its own pointer on return.
        auto self = shared_from_this();
        fetchPage(std::move(query), [self](RemoteApprovalStoreOutcome<RemoteApprovalStorePage> page) {
            if (!page.ok())
                return self->completion(RemoteApprovalCloudTransport::mapError(page.error()));
            // No page at all ends the walk; a page with an empty list does not, and the next one
            // is asked for.
            if (!page.value())
                return self->finish();
            for (const auto& [name, result] : *page.value()) {
                if (!result.ok()) {
                    // invalidResource concerns this one record, so the walk goes on. Another error
                    // ends it, and the records found so far are dropped rather than passed off as
                    // the full list.
                    if (result.error().code() != Code::invalidResource)
                        return self->completion(RemoteApprovalCloudTransport::mapError(result.error()));
                    self->malformed.append(name);
                    continue;
                }
                try {
                    self->found.append(RemoteApprovalCloudTransport::decodeApprovalRecord(result.value()));
                } catch (const RemoteApprovalTransportError&) {
                    self->malformed.append(name);
                }
            }
            self->next(std::nullopt);
        });
    }

    void finish()
    {
        // Nothing to clear, so the answer needs no further store round. With one bad record among
        // three, the other two are delivered after the delete has answered.
        if (malformed.isEmpty())
            return completion(found);
        auto self = shared_from_this();
        // Clearing them out is housekeeping: the records found are the answer either way.
        store->deleteMalformedRecords(
            malformed, [self](RemoteApprovalStoreOutcome<std::monostate>) { self->completion(self->found); });
    }
};

} // namespace

void RemoteApprovalCloudTransport::fetchPendingApprovalRecords(
    RemoteApprovalTransportCompletion<QList<RemoteApprovalTransportRecord>> completion)
{
    auto walk = std::make_shared<PendingWalk>();
    walk->store = m_store;
    walk->fetchPage = m_store->makePendingRecordPageFetcher();
    walk->completion = std::move(completion);
    RemoteApprovalStoreQuery query{approvalRecordType, {}};
    // Matches on transportState alone: unlike the subscription's predicate it does not ask for
    // notify, so pending records that raise no notification are found as well.
    query.equalFields.insert(QStringLiteral("transportState"), QStringLiteral("pending"));
    walk->next(query);
}

} // namespace kestrow
