#include "BridgeHost/requests/reads/BridgeSecretReadStores.h"

#include "AuthenticatorData/KeychainSyncSettings.h"
#include "AuthenticatorData/SecurityVaultMetadataKeychainStore.h"
#include "AuthenticatorData/VaultKeychainStore.h"
#include "AuthenticatorData/VaultMetadataStore.h"
#include "platform/FileIdentity.h"
#include "platform/Keychain.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <mutex>

namespace kestrow {

namespace {

template <typename Metadata>
struct KindSlot {
    std::optional<std::uint64_t> change; // the counter the records were loaded under; none: not kept
    QList<Metadata> records;
    std::uint64_t snapshotGeneration = 0; // the snapshot the candidates were widened with
    QList<Metadata> candidates;
    std::shared_ptr<BridgeQueryMatcher::PreparedKeys> keys;
};

// Snapshot entries the keychain records lack, as records of the kind: only their match fields
// are filled in, since they serve to find an item and never to grant access.
template <typename Metadata, typename SnapshotRecord>
QList<Metadata> widened(const QList<Metadata>& records, const QList<SnapshotRecord>& snapshot)
{
    QList<Metadata> candidates = records;
    QSet<QUuid> seen;
    seen.reserve(records.size());
    for (const Metadata& record : records)
        seen.insert(record.id);
    for (const SnapshotRecord& entry : snapshot) {
        if (seen.contains(entry.id))
            continue;
        seen.insert(entry.id);
        Metadata record;
        record.id = entry.id;
        record.name = entry.name;
        if constexpr (requires { entry.username; })
            record.username = entry.username;
        record.website = entry.website;
        candidates.append(record);
    }
    return candidates;
}

// The counter values that name the same state of everything the listings keep: the latest
// side write moved the counter from a value standing for `effective` to `raw`, and nothing else
// moved it. The counter only grows, so no later value is ever taken for an earlier one.
class SideWriteLedger {
public:
    std::optional<std::uint64_t> effective(std::optional<std::uint64_t> raw)
    {
        std::lock_guard lock(m_mutex);
        return effectiveLocked(raw);
    }

    void recordSideWrite(std::uint64_t before, std::uint64_t after)
    {
        std::lock_guard lock(m_mutex);
        const std::uint64_t standsFor = *effectiveLocked(before);
        m_raw = after;
        m_effective = standsFor;
    }

private:
    std::optional<std::uint64_t> effectiveLocked(std::optional<std::uint64_t> raw) const
    {
        if (raw && m_raw == raw)
            return m_effective;
        return raw;
    }

    std::mutex m_mutex;
    std::optional<std::uint64_t> m_raw;
    std::uint64_t m_effective = 0;
};

class SideWriteKeychain final : public Keychain {
public:
    SideWriteKeychain(std::shared_ptr<Keychain> inner, std::shared_ptr<SideWriteLedger> ledger)
        : m_inner(std::move(inner)), m_ledger(std::move(ledger))
    {}

    OSStatus add(const KeychainItem& item) override
    {
        return write([&] { return m_inner->add(item); });
    }
    OSStatus update(const KeychainQuery& query, const KeychainUpdate& changes) override
    {
        return write([&] { return m_inner->update(query, changes); });
    }
    OSStatus remove(const KeychainQuery& query) override
    {
        return write([&] { return m_inner->remove(query); });
    }
    KeychainCopyResult copyMatching(const KeychainQuery& query, KeychainReturn what, KeychainMatchLimit limit) override
    {
        return m_inner->copyMatching(query, what, limit);
    }
    std::vector<OSStatus> presence(const KeychainQuery& query, const QStringList& accounts) override
    {
        return m_inner->presence(query, accounts);
    }
    OSStatus forEachValue(const KeychainQuery& query, const EachValue& each) override
    {
        return m_inner->forEachValue(query, each);
    }
    OSStatus transaction(const std::function<void()>& body) override { return m_inner->transaction(body); }
    std::optional<std::uint64_t> changeCounter() override { return m_inner->changeCounter(); }
    std::optional<std::uint64_t> serviceChangeCounter(const QString& service) override
    {
        return m_inner->serviceChangeCounter(service);
    }

private:
    // No other writer commits while the transaction holds the store, so the counter's move
    // from `before` to `after` is this write alone. A transaction that did not start or whose
    // commit failed records nothing: the counter's move then invalidates what was kept.
    template <typename Write>
    OSStatus write(Write call)
    {
        if (!m_inner->changeCounter())
            return call();
        std::optional<std::uint64_t> before, after;
        OSStatus status = errSecSuccess;
        const OSStatus committed = m_inner->transaction([&] {
            before = m_inner->changeCounter();
            status = call();
            after = m_inner->changeCounter();
        });
        if (committed != errSecSuccess)
            return committed;
        if (before && after)
            m_ledger->recordSideWrite(*before, *after);
        return status;
    }

    std::shared_ptr<Keychain> m_inner;
    std::shared_ptr<SideWriteLedger> m_ledger;
};

} // namespace

struct BridgeSecretReadStores::Kept {
    KindSlot<PasswordMetadata> passwords;
    KindSlot<APIKeyMetadata> apiKeys;
    KindSlot<CertificateMetadata> certificates;
    KindSlot<SecureNoteMetadata> notes;
    KindSlot<SSHKeyMetadata> sshKeys;
    KindSlot<AccountMetadata> accounts;

    std::optional<FileIdentity> snapshotIdentity; // none: not kept
    bool snapshotSettled = false;                 // the identity alone may be trusted next time
    std::optional<QByteArray> snapshotBytes;      // what was decoded (metadata only, no secret)
    std::optional<VaultCLIMetadataSnapshot> snapshot;
    std::uint64_t snapshotGeneration = 1; // moves whenever the decoded snapshot changes

    void forgetSnapshot()
    {
        if (snapshotIdentity || snapshot || snapshotBytes)
            ++snapshotGeneration;
        snapshotIdentity.reset();
        snapshotSettled = false;
        snapshotBytes.reset();
        snapshot.reset();
    }

    const std::optional<VaultCLIMetadataSnapshot>& currentSnapshot(const VaultCLIMetadataSnapshotStore* store)
    {
        if (!store) {
            forgetSnapshot();
            return snapshot;
        }
        // Taken before the look, so a change made after it always counts as recent.
        const std::int64_t moment = FileIdentity::wallClockNs();
        const QString path = store->filePath();
        const std::optional<FileIdentity> identity = FileIdentity::of(path, FileIdentity::Links::follow);
        if (identity && snapshotSettled && snapshotIdentity == identity)
            return snapshot;
        try {
            std::optional<QByteArray> bytes = store->loadBytes();
            // A racily clean file is read again, but decoded again only when its bytes moved.
            if (!snapshotIdentity || bytes != snapshotBytes) {
                forgetSnapshot();
                if (bytes) {
                    VaultCLIMetadataSnapshotStore::Loaded loaded = store->decode(*std::move(bytes));
                    snapshot = std::move(loaded.snapshot);
                    bytes = std::move(loaded.bytes);
                }
                snapshotBytes = bytes;
            }
            snapshotIdentity = identity;
            snapshotSettled = identity && identity->isSettled(moment);
        } catch (const std::exception&) {
            forgetSnapshot(); // an unreadable snapshot only narrows the lookup; tried again next time
        }
        return snapshot;
    }

    template <typename Metadata, typename Load, typename Widen>
    BridgeSecretReadStores::Listing<Metadata> listing(KindSlot<Metadata>& slot,
                                                      const std::function<std::optional<std::uint64_t>()>& counter,
                                                      Load load, std::uint64_t snapshotMark, Widen widen)
    {
        // The counter is read before the load: a write that lands during it moves the counter
        // past the one recorded, so the next request loads again.
        const std::optional<std::uint64_t> change = counter ? counter() : std::nullopt;
        bool reloaded = false;
        // The keys of the list before the change: most records are as they were, so their
        // compared forms and index entries carry over to the new keys.
        std::shared_ptr<BridgeQueryMatcher::PreparedKeys> previous = slot.keys;
        if (!change || slot.change != change) {
            slot.change.reset();
            slot.keys.reset();
            slot.records = load();
            slot.change = change;
            reloaded = true;
        }
        if (reloaded || !slot.keys || slot.snapshotGeneration != snapshotMark) {
            slot.candidates = widen(slot.records);
            auto keys =
                std::make_shared<BridgeQueryMatcher::PreparedKeys>(BridgeQueryMatcher::preparedKeys(slot.candidates));
            if (previous)
                keys->takeOverFrom(*previous);
            slot.keys = std::move(keys);
            slot.snapshotGeneration = snapshotMark;
        }
        return {slot.records, slot.candidates, slot.keys};
    }
};

namespace {

template <typename Metadata>
QList<Metadata> unwidened(const QList<Metadata>& records)
{
    return records;
}

} // namespace

BridgeSecretReadStores::Kept& BridgeSecretReadStores::keptState()
{
    if (!kept)
        kept = std::make_shared<Kept>();
    return *kept;
}

BridgeSecretReadStores::Listing<PasswordMetadata> BridgeSecretReadStores::passwords()
{
    Kept& state = keptState();
    const auto& current = state.currentSnapshot(snapshot.get());
    const QList<VaultCLIMetadataSnapshot::Password> entries =
        current ? current->passwords : QList<VaultCLIMetadataSnapshot::Password>{};
    return state.listing(
        state.passwords, changeCounter, [this] { return vaultMetadata->loadPasswords(); }, state.snapshotGeneration,
        [&](const QList<PasswordMetadata>& records) { return widened(records, entries); });
}

BridgeSecretReadStores::Listing<APIKeyMetadata> BridgeSecretReadStores::apiKeys()
{
    Kept& state = keptState();
    const auto& current = state.currentSnapshot(snapshot.get());
    const QList<VaultCLIMetadataSnapshot::APIKey> entries =
        current ? current->apiKeys : QList<VaultCLIMetadataSnapshot::APIKey>{};
    return state.listing(
        state.apiKeys, changeCounter, [this] { return vaultMetadata->loadAPIKeys(); }, state.snapshotGeneration,
        [&](const QList<APIKeyMetadata>& records) { return widened(records, entries); });
}

BridgeSecretReadStores::Listing<CertificateMetadata> BridgeSecretReadStores::certificates()
{
    Kept& state = keptState();
    return state.listing(
        state.certificates, changeCounter, [this] { return vaultMetadata->loadCertificates(); }, 0,
        unwidened<CertificateMetadata>);
}

BridgeSecretReadStores::Listing<SecureNoteMetadata> BridgeSecretReadStores::notes()
{
    Kept& state = keptState();
    return state.listing(
        state.notes, changeCounter, [this] { return vaultMetadata->loadNotes(); }, 0, unwidened<SecureNoteMetadata>);
}

BridgeSecretReadStores::Listing<SSHKeyMetadata> BridgeSecretReadStores::sshKeys()
{
    Kept& state = keptState();
    return state.listing(
        state.sshKeys, changeCounter, [this] { return vaultMetadata->loadSSHKeys(); }, 0, unwidened<SSHKeyMetadata>);
}

BridgeSecretReadStores::Listing<AccountMetadata> BridgeSecretReadStores::accounts()
{
    Kept& state = keptState();
    return state.listing(
        state.accounts, changeCounter, [this] { return accountMetadata->loadMetadata(); }, 0,
        unwidened<AccountMetadata>);
}

std::shared_ptr<BridgeSecretReadStores> BridgeSecretReadStores::standard(const Paths& paths,
                                                                         std::shared_ptr<Keychain> keychain,
                                                                         std::shared_ptr<SettingsStore> settings)
{
    const KeychainSyncPolicy policy = KeychainSyncSettings::policy(std::move(settings));
    auto stores = std::make_shared<BridgeSecretReadStores>();
    stores->vaultMetadata =
        std::make_shared<VaultMetadataStore>(std::make_shared<SecurityVaultMetadataKeychainStore>(keychain, policy));
    stores->vaultSecrets = std::make_shared<VaultKeychainStore>(keychain, policy);
    stores->accountSecrets = std::make_shared<AccountKeychainStore>(keychain, policy);
    stores->accountMetadata = std::make_shared<AccountMetadataStore>(stores->accountSecrets);
    stores->snapshot = std::make_shared<VaultCLIMetadataSnapshotStore>(paths);
    auto ledger = std::make_shared<SideWriteLedger>();
    stores->sideWrites = std::make_shared<SideWriteKeychain>(keychain, ledger);
    std::weak_ptr<Keychain> weak = keychain;
    stores->changeCounter = [weak, ledger]() -> std::optional<std::uint64_t> {
        const std::shared_ptr<Keychain> strong = weak.lock();
        return strong ? ledger->effective(strong->changeCounter()) : std::nullopt;
    };
    return stores;
}

} // namespace kestrow
