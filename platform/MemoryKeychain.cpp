/*
 * Keeps keychain items in a vector and answers calls from it. add, update, copyMatching and remove
 * share one course: lock, let takeFault() answer if a scripted fault applies, otherwise work on
 * m_items, then record() the outcome, faulted or not. presence() goes through copyMatching() for
 * each account, and transaction() snapshots the items around a body that may call back into the
 * same object. One recursive mutex guards the items, faults and call log, which is what lets those
 * nested calls lock again.
 */
#include "platform/MemoryKeychain.h"

#include <algorithm>

namespace kestrow {

void MemoryKeychain::injectFault(Fault fault)
{
    std::lock_guard lock(m_mutex);
    m_faults.push_back(std::move(fault));
}

void MemoryKeychain::failOn(KeychainOperation operation, KeychainNamespace keychain, OSStatus status, int times)
{
    injectFault(
        Fault{operation, [keychain](const KeychainQuery& query) { return query.keychain == keychain; }, status, times});
}

void MemoryKeychain::clearFaults()
{
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

std::vector<MemoryKeychain::Call> MemoryKeychain::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

void MemoryKeychain::clearCalls()
{
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

std::vector<KeychainItem> MemoryKeychain::items() const
{
    std::lock_guard lock(m_mutex);
    return m_items;
}

void MemoryKeychain::put(const KeychainItem& item)
{
    std::lock_guard lock(m_mutex);
    // Identity is unique in m_items: kept here by overwriting in place, which leaves the item's
    // position alone, and in add() by refusing the duplicate.
    const auto existing = std::find_if(m_items.begin(), m_items.end(),
                                       [&](const KeychainItem& stored) { return stored.identity == item.identity; });
    if (existing != m_items.end())
        *existing = item;
    else
        m_items.push_back(item);
}

std::optional<OSStatus> MemoryKeychain::takeFault(KeychainOperation operation, const KeychainQuery& query)
{
    // Faults are tried in the order they were injected and the first match wins, so an earlier one
    // hides a later one until it is used up. An empty matches function fits any query.
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (it->operation != operation || (it->matches && !it->matches(query)))
            continue;
        // Read before the erase below, which destroys the fault. With times 2, the first call
        // leaves 1 and the second reaches 0 and removes it; a negative count is never lowered.
        const OSStatus status = it->status;
        if (it->times > 0 && --it->times == 0)
            m_faults.erase(it);
        return status;
    }
    return std::nullopt;
}

void MemoryKeychain::record(KeychainOperation operation, const KeychainQuery& query, OSStatus status,
                            std::optional<QByteArray> data)
{
    m_calls.push_back(Call{operation, query, status, std::move(data)});
}

OSStatus MemoryKeychain::add(const KeychainItem& item)
{
    std::lock_guard lock(m_mutex);
    const KeychainQuery query = KeychainQuery::exactly(item.identity);
    OSStatus status = errSecSuccess;
    if (const auto fault = takeFault(KeychainOperation::add, query)) {
        status = *fault;
    } else if (std::any_of(m_items.begin(), m_items.end(),
                           [&](const KeychainItem& stored) { return stored.identity == item.identity; })) {
        status = errSecDuplicateItem;
    } else {
        m_items.push_back(item);
    }
    record(KeychainOperation::add, query, status, item.data);
    return status;
}

OSStatus MemoryKeychain::update(const KeychainQuery& query, const KeychainUpdate& changes)
{
    std::lock_guard lock(m_mutex);
    // Stays when nothing matches; one matching item is enough for success, and all matching items
    // are changed.
    OSStatus status = errSecItemNotFound;
    if (const auto fault = takeFault(KeychainOperation::update, query)) {
        status = *fault;
    } else {
        for (KeychainItem& item : m_items) {
            if (!query.matches(item.identity))
                continue;
            if (changes.data)
                item.data = *changes.data;
            if (changes.accessible)
                item.accessible = *changes.accessible;
            status = errSecSuccess;
        }
    }
    record(KeychainOperation::update, query, status, changes.data);
    return status;
}

KeychainCopyResult MemoryKeychain::copyMatching(const KeychainQuery& query, KeychainReturn what,
                                                KeychainMatchLimit limit)
{
    std::lock_guard lock(m_mutex);
    KeychainCopyResult result;
    if (const auto fault = takeFault(KeychainOperation::copyMatching, query)) {
        result.status = *fault;
        // A successful lookup in the branch below holds at least one match, so a faked success
        // supplies one too.
        if (result.status == errSecSuccess)
            result.matches.push_back(KeychainMatch{});
    } else {
        for (const KeychainItem& item : m_items) {
            if (!query.matches(item.identity))
                continue;
            KeychainMatch match;
            if (what.attributes)
                match.attributes = KeychainAttributes{item.identity, item.accessible};
            if (what.data)
                match.data = item.data;
            result.matches.push_back(std::move(match));
            // Items are scanned in stored order, so a limit of one yields the earliest match.
            if (limit == KeychainMatchLimit::one)
                break;
        }
        result.status = result.matches.empty() ? errSecItemNotFound : errSecSuccess;
    }
    record(KeychainOperation::copyMatching, query, result.status);
    return result;
}

std::vector<OSStatus> MemoryKeychain::presence(const KeychainQuery& query, const QStringList& accounts)
{
    // Held over the whole batch, so no other thread changes items between two accounts.
    std::lock_guard lock(m_mutex);
    std::vector<OSStatus> statuses;
    statuses.reserve(std::size_t(accounts.size()));
    KeychainQuery one = query;
    for (const QString& account : accounts) {
        one.account = account;
        // Statuses line up with accounts by position. A fault with times 1 that fits them all hits
        // the first account and leaves the rest to the stored items.
        statuses.push_back(copyMatching(one, KeychainReturn{}, KeychainMatchLimit::one).status);
    }
    return statuses;
}

OSStatus MemoryKeychain::remove(const KeychainQuery& query)
{
    std::lock_guard lock(m_mutex);
    OSStatus status = errSecItemNotFound;
    if (const auto fault = takeFault(KeychainOperation::remove, query)) {
        status = *fault;
    } else {
        const auto removed = std::remove_if(m_items.begin(), m_items.end(),
                                            [&](const KeychainItem& item) { return query.matches(item.identity); });
        if (removed != m_items.end())
            status = errSecSuccess;
        m_items.erase(removed, m_items.end());
    }
    record(KeychainOperation::remove, query, status);
    return status;
}

OSStatus MemoryKeychain::transaction(const std::function<void()>& body)
{
    // The recursive lock keeps other threads out for the whole body and lets its own calls in.
    std::lock_guard lock(m_mutex);
    // The body does not run when a fault applies, even one with errSecSuccess.
    if (const auto fault = takeFault(KeychainOperation::transaction, KeychainQuery{})) {
        record(KeychainOperation::transaction, KeychainQuery{}, *fault);
        return *fault;
    }
    // A body that throws leaves nothing of itself behind, as in the database store.
    std::vector<KeychainItem> before = m_items;
    try {
        body();
    } catch (...) {
        // Puts back the items alone: recorded calls and spent faults stay as the body left them.
        // Failed statuses inside the body undo nothing; only an exception does.
        m_items = std::move(before);
        throw;
    }
    return errSecSuccess;
}

} // namespace kestrow
