// The whole-vault operations of the repository: the full item snapshot taken when the sync
// setting changes, its merge back under the new setting, and the rebuild of the stored metadata.
#include "AuthenticatorData/VaultRepository.h"

#include "AuthenticatorData/internal/VaultRepositoryKinds.h"

namespace kestrow {

using A = VaultRepositoryAccess;
using Type = VaultItemType;

namespace {

// The full items of a list; records whose secret is not found are left out of both results.
template <VaultItemType Kind>
std::pair<QList<typename VaultKind<Kind>::Item>, QList<typename VaultKind<Kind>::Metadata>> buildItems(
    VaultRepository& repository)
{
    using Traits = VaultKind<Kind>;
    // Both lists grow in step: a record enters kept only after its item loaded, so kept is the
    // source list in the same order, minus the dropped records.
    QList<typename Traits::Item> items;
    QList<typename Traits::Metadata> kept;
    for (const auto& record : std::as_const(A::list<Kind>(repository))) {
        try {
            items.append(Traits::loadItem(A::keychain(repository), record));
            kept.append(record);
        } catch (const KeychainError& error) {
            // A missing secret drops just that record. Any other keychain error leaves the
            // function, so a list is not shortened because a secret could not be read for some
            // other reason.
            if (error.code() != KeychainErrorCode::itemNotFound)
                throw;
        }
    }
    return {std::move(items), std::move(kept)};
}

// Expects kept to come from buildItems over the same, still unchanged list; it is then a subset,
// and comparing sizes is enough. With 5 records and 4 kept, the shorter list goes to memory and
// store and the kind's notification is added to names; with 5 kept, nothing is written.
template <VaultItemType Kind>
void replaceIfShorter(VaultRepository& repository, const QList<typename VaultKind<Kind>::Metadata>& kept,
                      QStringList& names)
{
    auto& records = A::list<Kind>(repository);
    if (kept.size() >= records.size())
        return;
    records = kept;
    VaultKind<Kind>::write(A::metadataStore(repository), records);
    names.append(QString::fromLatin1(VaultKind<Kind>::notification));
}

template <typename Item, typename Metadata, typename MetadataOf>
QList<Metadata> metadataOfAll(const QList<Item>& items, MetadataOf metadataOf)
{
    QList<Metadata> records;
    records.reserve(items.size());
    for (const Item& item : items)
        records.append(metadataOf(item));
    return records;
}

// One kind's part of the merge, carried from step to step.
template <VaultItemType Kind>
struct KindMerge {
    using Traits = VaultKind<Kind>;
    // The list as it was before the merge; noteChange compares the final list with it.
    QList<typename Traits::Metadata> stored;
    // Loaded twice: read fills it for filtering the incoming items, and
    // filterAgainstStoredTombstones replaces it later.
    QList<typename Traits::Tombstone> tombstones;
    // Full items, kept only until saveSecrets has stored and wiped each one.
    QList<typename Traits::Item> merged;
    // True when the snapshot brought any item of this kind, even if the tombstones then filtered
    // out all of them.
    bool carried = false;

    // Has to run before merge, which filters by these tombstones and merges into this stored list.
    void read(VaultMetadataStoring& store)
    {
        stored = Traits::load(store);
        tombstones = Traits::loadTombstones(store);
    }

    // Drops incoming items that have a tombstone, merges the rest with the stored records, and
    // puts only the metadata of the result in the repository's list. The full items stay in merged
    // for saveSecrets.
    void merge(VaultRepository& repository, const QList<typename Traits::Item>& incoming)
    {
        carried = !incoming.isEmpty();
        merged =
            A::mergeSnapshotItems<Kind>(repository, VaultRepository::filterByTombstones(incoming, tombstones), stored);
        A::listsReplaced(repository);
        A::list<Kind>(repository) = metadataOfAll<typename Traits::Item, typename Traits::Metadata>(
            merged, [](const typename Traits::Item& item) { return Traits::metadataOf(item); });
    }

    void saveSecrets(VaultRepository& repository)
    {
        // Taken by reference, so that wipe acts on the item held in merged and not on a copy.
        for (auto& item : merged) {
            Traits::saveSecrets(A::keychain(repository), item);
            Traits::wipe(item);
        }
    }

    // Loads the tombstones again, so one that reached the store after read also removes its
    // record. Only the list in memory changes here; the caller has to write it afterwards.
    void filterAgainstStoredTombstones(VaultRepository& repository)
    {
        tombstones = Traits::loadTombstones(A::metadataStore(repository));
        auto& records = A::list<Kind>(repository);
        records = VaultRepository::filterByTombstones(records, tombstones);
    }

    void saveTombstones(VaultRepository& repository)
    {
        if (!tombstones.isEmpty())
            Traits::saveTombstones(A::metadataStore(repository), tombstones);
    }

    // Deletes the secrets of tombstoned items unless the id is still listed. With tombstones for A
    // and B and a list that still holds B, only A's secrets go. A failed deletion does not stop
    // the loop.
    void deleteTombstonedSecrets(VaultRepository& repository)
    {
        QSet<QUuid> listed;
        for (const auto& record : std::as_const(A::list<Kind>(repository)))
            listed.insert(record.id);
        for (const auto& tombstone : tombstones) {
            if (listed.contains(tombstone.id))
                continue;
            try {
                Traits::deleteSecrets(A::keychain(repository), tombstone.id);
            } catch (const Error&) {
                // Deleting again at a later merge or load does no harm.
            }
        }
    }

    // Needs the final list, so it runs after the last filtering. The carried flag counts as a
    // change by itself, because equal metadata does not show whether a secret was replaced.
    void noteChange(VaultRepository& repository, QStringList& names) const
    {
        if (carried || A::list<Kind>(repository) != stored)
            names.append(QString::fromLatin1(Traits::notification));
    }
};

} // namespace

// Reloads all lists and folders from the store instead of relying on those in memory, then loads
// the secrets for every record. Records without a secret also leave the stored lists.
VaultFullItemSnapshot VaultRepository::loadFullItemSnapshot()
{
    VaultFullItemSnapshot snapshot;
    writing([&] {
        ++m_storeReadCount;
        m_passwords = m_metadataStore->loadPasswords();
        m_apiKeys = m_metadataStore->loadAPIKeys();
        m_certificates = m_metadataStore->loadCertificates();
        m_notes = m_metadataStore->loadNotes();
        m_sshKeys = m_metadataStore->loadSSHKeys();
        m_folders = m_metadataStore->loadFolders();
        syncFoldersFromItems();

        // All five kinds are built before any list is replaced. If reading the notes throws, no
        // shortened password list has been written yet.
        auto passwords = buildItems<Type::password>(*this);
        auto apiKeys = buildItems<Type::apiKey>(*this);
        auto certificates = buildItems<Type::certificate>(*this);
        auto notes = buildItems<Type::secureNote>(*this);
        auto sshKeys = buildItems<Type::sshKey>(*this);

        QStringList names;
        replaceIfShorter<Type::password>(*this, passwords.second, names);
        replaceIfShorter<Type::apiKey>(*this, apiKeys.second, names);
        replaceIfShorter<Type::certificate>(*this, certificates.second, names);
        replaceIfShorter<Type::secureNote>(*this, notes.second, names);
        replaceIfShorter<Type::sshKey>(*this, sshKeys.second, names);
        // One publish and one round of notifications cover all shortened kinds; when no record was
        // dropped, neither happens.
        if (!names.isEmpty()) {
            publishCLIMetadataSnapshot();
            postChangeNotifications(names);
        }
        snapshot.passwords = std::move(passwords.first);
        snapshot.apiKeys = std::move(apiKeys.first);
        snapshot.certificates = std::move(certificates.first);
        snapshot.notes = std::move(notes.first);
        snapshot.sshKeys = std::move(sshKeys.first);
    });
    return snapshot;
}

// Works in phases, each finished for all kinds before the next: read the store, merge in memory,
// write lists, folders and secrets, filter once more by tombstones, write again, delete leftover
// secrets, then publish and notify.
void VaultRepository::mergeFullItemSnapshot(const VaultFullItemSnapshot& snapshot)
{
    writing([&] {
        KindMerge<Type::password> passwords;
        KindMerge<Type::apiKey> apiKeys;
        KindMerge<Type::certificate> certificates;
        KindMerge<Type::secureNote> notes;
        KindMerge<Type::sshKey> sshKeys;
        // The five merges are different types and cannot share an array, so a generic lambda
        // applies a step to each in turn.
        const auto each = [&](const auto& step) {
            step(passwords);
            step(apiKeys);
            step(certificates);
            step(notes);
            step(sshKeys);
        };

        each([&](auto& kind) { kind.read(*m_metadataStore); });
        const VaultFolderDictionary storedFolders = m_metadataStore->loadFolders();
        const QList<VaultFolderState> folderStates = m_metadataStore->loadFolderStates();

        passwords.merge(*this, snapshot.passwords);
        apiKeys.merge(*this, snapshot.apiKeys);
        certificates.merge(*this, snapshot.certificates);
        notes.merge(*this, snapshot.notes);
        sshKeys.merge(*this, snapshot.sshKeys);
        // Memory restarts from the folders just read, so the comparison with storedFolders at the
        // end does not pick up differences left from before the merge.
        m_folders = storedFolders;
        syncFoldersFromItems();

        if (!folderStates.isEmpty())
            m_metadataStore->saveFolderStates(folderStates);
        // Captures by reference, so the second call writes the lists as the tombstone filter left
        // them.
        const auto writeLists = [&] {
            m_metadataStore->writePasswords(m_passwords);
            m_metadataStore->writeAPIKeys(m_apiKeys);
            m_metadataStore->writeCertificates(m_certificates);
            m_metadataStore->writeNotes(m_notes);
            m_metadataStore->writeSSHKeys(m_sshKeys);
        };
        writeLists();
        m_metadataStore->mergeAndSaveFolders(m_folders);
        each([&](auto& kind) { kind.saveSecrets(*this); });

        each([&](auto& kind) { kind.filterAgainstStoredTombstones(*this); });
        each([&](auto& kind) { kind.saveTombstones(*this); });
        writeLists();
        // Comes after the second write, when the filtered records are already gone from the stored
        // lists. It also removes secrets that saveSecrets stored for items the second filter then
        // dropped.
        each([&](auto& kind) { kind.deleteTombstonedSecrets(*this); });

        m_hasLoadedVaultState = true;
        publishCLIMetadataSnapshot();

        QStringList names;
        each([&](const auto& kind) { kind.noteChange(*this, names); });
        if (m_folders != storedFolders)
            names.append(QString::fromLatin1(VaultChangeNotificationCenter::vaultFoldersDidChange));
        postChangeNotifications(names);
    });
}

// Replaces the stored and in-memory metadata with the given lists as they are, without merging or
// touching secrets, and posts no change notifications. The summary holds the sizes of the given
// lists.
VaultMetadataRebuildSummary VaultRepository::rebuildMetadata(const QList<PasswordMetadata>& passwords,
                                                             const QList<APIKeyMetadata>& apiKeys,
                                                             const QList<CertificateMetadata>& certificates,
                                                             const QList<SecureNoteMetadata>& notes,
                                                             const QList<SSHKeyMetadata>& sshKeys,
                                                             const VaultFolderDictionary& folders)
{
    writing([&] {
        m_metadataStore->writePasswords(passwords);
        m_metadataStore->writeAPIKeys(apiKeys);
        m_metadataStore->writeCertificates(certificates);
        m_metadataStore->writeNotes(notes);
        m_metadataStore->writeSSHKeys(sshKeys);
        m_metadataStore->saveFolders(folders);
        // Counted like a load although nothing is read, since memory is about to take exactly what
        // was written.
        ++m_storeReadCount;
        // Assigned only after all six writes, so a write that throws does not get as far as
        // changing these lists.
        m_passwords = passwords;
        m_apiKeys = apiKeys;
        m_certificates = certificates;
        m_notes = notes;
        m_sshKeys = sshKeys;
        m_folders = folders;
        m_hasLoadedVaultState = true;
        publishCLIMetadataSnapshot();
    });
    return VaultMetadataRebuildSummary{int(passwords.size()), int(apiKeys.size()), int(certificates.size()),
                                       int(notes.size()), int(sshKeys.size())};
}

} // namespace kestrow
