#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace kestrow {

// The status a keychain call answers. The numbers are the ones the macOS keychain calls give, so
// the stores above this layer handle each answer exactly as they would there.
using OSStatus = std::int32_t;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecDuplicateItem = -25299;         // add: the item already exists
inline constexpr OSStatus errSecItemNotFound = -25300;          // nothing matches the query
inline constexpr OSStatus errSecMissingEntitlement = -34018;    // data-protection keychain refused
inline constexpr OSStatus errSecInteractionNotAllowed = -25308; // the store is locked right now
inline constexpr OSStatus errSecAuthFailed = -25293;            // the master key does not fit
inline constexpr OSStatus errSecUserCanceled = -128;
// Answers of our own store that have a macOS counterpart:
inline constexpr OSStatus errSecParam = -50;           // a query or item the store cannot take
inline constexpr OSStatus errSecIO = -36;              // the database could not be read or written
inline constexpr OSStatus errSecNotAvailable = -25291; // the master key cannot be found
inline constexpr OSStatus errSecDecode = -26275;       // a stored value failed to open (damaged, moved)

// Which of the two keychains an item lives in: the data-protection keychain (the macOS query flag
// kSecUseDataProtectionKeychain) or the file-based keychain, which a query without the flag reaches.
enum class KeychainNamespace { file, dataProtection };

// kSecAttrAccessible. Stored and returned as given; this store has no lock screen of its own.
enum class KeychainAccessibility {
    whenUnlocked,
    afterFirstUnlock,
    whenUnlockedThisDeviceOnly,
    afterFirstUnlockThisDeviceOnly,
};

// The access group every vault keychain item carries, from the build setting
// KESTROW_KEYCHAIN_ACCESS_GROUP; on macOS this list comes from the entitlement
// "keychain-access-groups". Empty when the setting is empty.
QStringList keychainAccessGroupEntitlement();

// What identifies one generic-password item: two items never share all five.
struct KeychainItemIdentity {
    QString service;
    QString account;
    QString accessGroup; // empty: no group
    bool synchronizable = false;
    KeychainNamespace keychain = KeychainNamespace::file;

    bool operator==(const KeychainItemIdentity&) const = default;
};

// An item to add (SecItemAdd's dictionary).
struct KeychainItem {
    KeychainItemIdentity identity;
    KeychainAccessibility accessible = KeychainAccessibility::whenUnlocked;
    QByteArray data; // secret: the caller wipes its copy
};

// Which items a call addresses. An absent field matches every value; synchronizable and the
// keychain always narrow the match, as on macOS (no "any" form is needed by our callers).
struct KeychainQuery {
    std::optional<QString> service;
    std::optional<QString> account;
    std::optional<QString> accessGroup;
    bool synchronizable = false;
    KeychainNamespace keychain = KeychainNamespace::file;

    bool matches(const KeychainItemIdentity& identity) const;
    // The query that addresses exactly this item.
    static KeychainQuery exactly(const KeychainItemIdentity& identity);
    bool operator==(const KeychainQuery&) const = default;
};

// SecItemUpdate's changes: an absent field is left as it is.
struct KeychainUpdate {
    std::optional<QByteArray> data;
    std::optional<KeychainAccessibility> accessible;
};

// kSecReturnData / kSecReturnAttributes, and kSecMatchLimit.
struct KeychainReturn {
    bool data = false;
    bool attributes = false;
};
enum class KeychainMatchLimit { one, all };

struct KeychainAttributes {
    KeychainItemIdentity identity;
    KeychainAccessibility accessible = KeychainAccessibility::whenUnlocked;

    bool operator==(const KeychainAttributes&) const = default;
};

// One item found. Holds what the call asked for; a store may answer success with a match that
// lacks the data asked for, which callers treat as unexpected data (as on macOS).
struct KeychainMatch {
    std::optional<KeychainAttributes> attributes;
    std::optional<QByteArray> data;
};

struct KeychainCopyResult {
    OSStatus status = errSecItemNotFound;
    std::vector<KeychainMatch> matches; // empty unless status is errSecSuccess
};

enum class KeychainOperation { add, update, copyMatching, remove, transaction };

// Generic-password keychain items with the macOS call semantics:
//   add          errSecDuplicateItem when an item with the same identity exists;
//   update       every matching item; errSecItemNotFound when none matches;
//   copyMatching the first match (in the order items were added) or all of them;
//                errSecItemNotFound when none matches;
//   remove       every matching item; errSecItemNotFound when none matches.
// Every call is safe from any thread. Implementations never throw for a keychain answer.
class Keychain {
public:
    virtual ~Keychain() = default;

    virtual OSStatus add(const KeychainItem& item) = 0;
    virtual OSStatus update(const KeychainQuery& query, const KeychainUpdate& changes) = 0;
    virtual KeychainCopyResult copyMatching(const KeychainQuery& query, KeychainReturn what,
                                            KeychainMatchLimit limit) = 0;
    virtual OSStatus remove(const KeychainQuery& query) = 0;

    // For each of `accounts`, in order, the status copyMatching would answer for `query` narrowed
    // to that account, returning nothing with a limit of one: errSecSuccess when such an item
    // exists, errSecItemNotFound when none does, or the store's refusal. `query.account` is not
    // looked at. A store may answer every account with one lookup; this default asks one by one.
    virtual std::vector<OSStatus> presence(const KeychainQuery& query, const QStringList& accounts);

    // For each of `accounts`, in order, what copyMatching would answer for `query` narrowed to
    // that account, returning its data with a limit of one. `query.account` is not looked at. A
    // store may answer every account with one lookup; this default asks one by one.
    virtual std::vector<KeychainCopyResult> dataFor(const KeychainQuery& query, const QStringList& accounts);
    // What forEachValue hands over for each item: its account as stored, in UTF-8, valid only
    // during the call (null where the store answered a match without attributes), and its
    // opened value, which the call may take (none where the match came without it).
    using EachValue = std::function<void(QByteArrayView account, std::optional<QByteArray>& value)>;
    // Every item `query` matches, in the order they were added, handed to `each` one at a time:
    // what copyMatching answers for all matches with their data and attributes, without the
    // rest of each item's attributes, so a walk over thousands of items makes no strings for
    // them. Answers the status copyMatching would. After a failure nothing more is handed over,
    // and what was is the caller's to drop. This default asks copyMatching.
    virtual OSStatus forEachValue(const KeychainQuery& query, const EachValue& each);
    // Adds `items` in order, each as add would answer it, until one is not added: the statuses
    // of the items tried, in order, the last of which may be errSecDuplicateItem or a failure;
    // the items after it were not tried. The items before it stay added whatever happens to it.
    // A store may add them in one write; this default adds one by one.
    virtual std::vector<OSStatus> addMany(std::span<const KeychainItem> items);

    // Runs `body` so that no other writer, in this process or another, changes the keychain
    // between the calls `body` makes on this thread: a read-modify-write inside it cannot lose
    // another writer's change. Calls from other threads wait until it ends. When `body` throws,
    // every write it made is undone (a change that failed midway is never stored half-done) and
    // the exception is passed on. A nested call joins the outer transaction; when its body
    // throws, only its own writes are undone.
    // Answers errSecSuccess, or the status that kept the transaction from starting (then `body`
    // did not run) or from being stored (then its writes are lost).
    virtual OSStatus transaction(const std::function<void()>& body) = 0;

    // A number that differs from the one answered before whenever the keychain may have changed
    // since, by this instance or any other writer; nullopt when the store cannot tell (then a
    // caller must read afresh every time). Lets a reader keep what it decoded while nothing changed.
    virtual std::optional<std::uint64_t> changeCounter() { return std::nullopt; }
    // The same for the items of one service: it differs from the one answered before whenever
    // an item of `service` may have changed since, and may stay put while only other services'
    // items changed. A store that cannot tell answers changeCounter().
    virtual std::optional<std::uint64_t> serviceChangeCounter(const QString& service)
    {
        (void)service;
        return changeCounter();
    }

    // Runs `body`, whose commits are seen by every reader as usual but may leave the sync that
    // makes them durable to the store's next commit, which then makes both durable with one
    // sync, or to syncDeferred(): for a change that is answered only after a second commit (its
    // audit record). A store that has no such sync runs `body` as it is. Passes on what `body`
    // throws.
    virtual void deferringSync(const std::function<void()>& body) { body(); }
    // Makes durable what a commit under deferringSync left unsynced, unless a later commit did.
    virtual OSStatus syncDeferred() { return errSecSuccess; }
};

} // namespace kestrow
