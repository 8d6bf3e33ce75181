#pragma once

#include "platform/Keychain.h"

#include <functional>
#include <mutex>
#include <vector>

namespace kestrow {

// A keychain in memory for tests. Besides storing items with the semantics of Keychain.h, it can
// be told to answer any status for any call, so every status path of a store is reachable, and it
// records every call it receives so a test can check which queries were made in which order.
class MemoryKeychain final : public Keychain {
public:
    // A scripted answer: a call of `operation` whose query `matches` answers `status` instead of
    // being carried out, `times` times (negative: every time). An add is matched by the query
    // that addresses exactly the item to add. Status errSecSuccess pretends success without doing
    // anything; for copyMatching it answers one match that holds neither data nor attributes.
    struct Fault {
        KeychainOperation operation = KeychainOperation::copyMatching;
        std::function<bool(const KeychainQuery&)> matches;
        OSStatus status = errSecSuccess;
        int times = -1;
    };

    struct Call {
        KeychainOperation operation;
        KeychainQuery query;
        OSStatus status;
        std::optional<QByteArray> data; // the data an add or update carried
    };

    void injectFault(Fault fault);
    // Shorthand: every call of `operation` on the keychain `keychain` answers `status`.
    void failOn(KeychainOperation operation, KeychainNamespace keychain, OSStatus status, int times = -1);
    void clearFaults();

    std::vector<Call> calls() const;
    void clearCalls();
    // The stored items, in the order they were added.
    std::vector<KeychainItem> items() const;
    // Stores an item as is, bypassing faults and the call log (test set-up).
    void put(const KeychainItem& item);

    OSStatus add(const KeychainItem& item) override;
    OSStatus update(const KeychainQuery& query, const KeychainUpdate& changes) override;
    KeychainCopyResult copyMatching(const KeychainQuery& query, KeychainReturn what, KeychainMatchLimit limit) override;
    OSStatus remove(const KeychainQuery& query) override;
    // Answers and records each account as the copyMatching of that one account would, injected
    // faults included, so a batch lookup meets exactly the statuses the single lookups meet.
    std::vector<OSStatus> presence(const KeychainQuery& query, const QStringList& accounts) override;
    OSStatus transaction(const std::function<void()>& body) override;

private:
    std::optional<OSStatus> takeFault(KeychainOperation operation, const KeychainQuery& query);
    void record(KeychainOperation operation, const KeychainQuery& query, OSStatus status,
                std::optional<QByteArray> data = std::nullopt);

    mutable std::recursive_mutex m_mutex;
    std::vector<KeychainItem> m_items;
    std::vector<Fault> m_faults;
    std::vector<Call> m_calls;
};

} // namespace kestrow
