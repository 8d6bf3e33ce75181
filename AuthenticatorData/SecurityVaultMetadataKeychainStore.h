#pragma once

#include "AuthenticatorData/KeychainAccessGroup.h"
#include "AuthenticatorData/KeychainSyncPolicy.h"
#include "AuthenticatorData/VaultMetadataKeychainStoring.h"

#include "platform/Keychain.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace kestrow {

// The vault's metadata blobs in the keychain, each as a synchronizable copy under
// "com.kestrow.vault.metadata" and a device-only copy under "com.kestrow.vault.metadata.local";
// the account is the blob key. Unlike the secret store it hands both copies back, so the caller
// can merge them and repair the one that fell behind.
//
// A list kept a row per record lives, per copy, under the copy's service followed by "/" and the
// list's key ("com.kestrow.vault.metadata.local/vault_passwords_metadata"): one row per record,
// its account the record's id, beside the manifest "#list", which every write of the copy
// replaces, and "#unreadable", the records no version could read so far. The device-only copy's
// rows live in the data-protection keychain, in the file keychain where that is refused.
class SecurityVaultMetadataKeychainStore final : public VaultMetadataKeychainStoring {
public:
    static constexpr const char* kSynchronizableService = "com.kestrow.vault.metadata";
    static constexpr const char* kDeviceOnlyService = "com.kestrow.vault.metadata.local";

    SecurityVaultMetadataKeychainStore(std::shared_ptr<Keychain> keychain, KeychainSyncPolicy syncPolicy,
                                       KeychainAccessGroupProvider accessGroup = defaultKeychainAccessGroupProvider());

    // Throws KeychainError::unknown with the status of the write that decided the outcome.
    void save(const QByteArray& data, const QString& key) override;
    std::optional<QByteArray> load(const QString& key) override;
    // Throws KeychainError; a copy refused for a missing entitlement is a candidate that is not
    // available, unless no copy holds data, which then fails with that status.
    QList<KeychainDataCandidate> loadCandidates(const QString& key) override;
    void transaction(const std::function<void()>& body) override;

    static constexpr const char* kManifestAccount = "#list";
    static constexpr const char* kUnreadableAccount = "#unreadable";
    static QString rowsService(const QString& key, bool synchronizable);

    bool keepsRows() const override { return true; }
    QList<KeychainRowsCopy> loadRowManifests(const QString& key) override;
    std::optional<KeychainRowsCopy> loadRows(const QString& key, bool synchronizable) override;
    std::optional<KeychainNamedRows> loadNamedRows(const QString& key, bool synchronizable,
                                                   const QStringList& accounts) override;
    QList<bool> saveRows(
        const QString& key,
        const std::function<std::optional<KeychainRowChanges>(bool synchronizable)>& changesFor) override;

    // The lookups of one copy: one for the synchronizable copy, four for the device-only one.
    QList<KeychainQuery> queries(const QString& key, bool synchronizable) const;

private:
    // A copy's blob, from what this transaction read before when it can be.
    std::optional<QByteArray> readCopy(const QString& key, bool synchronizable);
    std::optional<QByteArray> lookUpCopy(const QString& key, bool synchronizable);
    OSStatus writeItem(const QByteArray& data, const QString& key, bool synchronizable, bool useDataProtection);
    // The query of one row of a copy in a keychain; no account: every row of the copy.
    KeychainQuery rowQuery(const QString& key, bool synchronizable, KeychainNamespace keychain,
                           std::optional<QString> account) const;
    // The manifest of one copy and the keychain it was found in, or none; from what this
    // transaction read or wrote of it before when it can be.
    using ManifestRead = std::optional<std::pair<QByteArray, KeychainNamespace>>;
    ManifestRead readManifest(const QString& key, bool synchronizable);
    ManifestRead lookUpManifest(const QString& key, bool synchronizable);
    OSStatus writeRows(const QString& key, bool synchronizable, KeychainNamespace keychain,
                       const KeychainRowChanges& changes);

    // Whether the calling thread is inside a transaction of this store.
    bool inOwnTransaction() const { return m_transactionThread.load() == std::this_thread::get_id(); }
    void forgetCopies(const QString& key);
    // Everything read inside the transaction under way.
    void forgetReads();

    // The maps below are looked up several times in every change, under a key and a copy: ordered
    // by copy, then length, then the key's code units, most comparisons never reach the text.
    struct CopyOrder {
        bool operator()(const std::pair<QString, bool>& a, const std::pair<QString, bool>& b) const
        {
            if (a.second != b.second)
                return a.second < b.second;
            if (a.first.size() != b.first.size())
                return a.first.size() < b.first.size();
            return std::memcmp(a.first.constData(), b.first.constData(),
                               static_cast<std::size_t>(a.first.size()) * sizeof(QChar)) < 0;
        }
    };
    template <typename Value>
    using ByCopy = std::map<std::pair<QString, bool>, Value, CopyOrder>;

    std::shared_ptr<Keychain> m_keychain;
    KeychainSyncPolicy m_syncPolicy;
    KeychainAccessGroupProvider m_accessGroup;
    // The blob copies read inside the transaction under way, by key and copy. Nothing but this
    // store writes them, and a transaction holds the database, so what one read found stands
    // until this store writes or removes the key, a transaction fails, or the outermost one ends:
    // a change that reads a list a few times looks each copy up once. Touched only by the thread
    // in the transaction, which holds the keychain meanwhile.
    ByCopy<std::optional<QByteArray>> m_readCopies;
    // The same for each copy's manifest: a change reads a list's manifests before and after it
    // writes them, and what it wrote is what it would read.
    ByCopy<ManifestRead> m_readManifests;

    // What a transaction read or wrote of a copy, kept for the next ones under the change
    // counters of the services it was found in, as they stood then. The keychain moves a
    // service's counter on every write of its items by anyone, and on a commit of another
    // connection or an undo; while the counters are where they were, the copy is as it was, so a
    // change does not look up again the tombstones and manifests the one before it read.
    // Touched, like the reads above, only inside a transaction of this store.
    template <typename Value>
    struct KeptRead {
        std::vector<std::uint64_t> counters;
        std::optional<QString> group;
        Value value;
    };
    // The counters a copy's lookups depend on, read now; none when the keychain cannot tell.
    std::optional<std::vector<std::uint64_t>> copyCounters(bool synchronizable);
    std::optional<std::vector<std::uint64_t>> manifestCounters(const QString& key, bool synchronizable);
    void forgetKept();
    // After this store's own save of `written` inside its transaction: the other blobs kept under
    // the counters read just before it (`before`, per copy: device-only, synchronizable) are
    // kept under the counters it moved them to.
    void carryKeptCopies(const QString& written, const std::optional<std::vector<std::uint64_t>> (&before)[2]);
    ByCopy<KeptRead<std::optional<QByteArray>>> m_keptCopies;
    ByCopy<KeptRead<ManifestRead>> m_keptManifests;
    int m_transactionDepth = 0;
    std::atomic<std::thread::id> m_transactionThread{};
};

} // namespace kestrow
