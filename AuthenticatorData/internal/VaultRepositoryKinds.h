#pragma once

// What differs between the five item kinds for the vault repository, in one table of traits,
// and the operations written once over it. Private to the repository's source files.

#include "AuthenticatorData/KeychainError.h"
#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "AuthenticatorData/VaultKeychainStore.h"
#include "AuthenticatorData/VaultRepository.h"
#include "AuthenticatorData/internal/MetadataFields.h"

#include "platform/Crypto.h"

#include <QHash>

namespace kestrow {

template <VaultItemType Kind>
struct VaultKind;

template <>
struct VaultKind<VaultItemType::password> {
    using Item = PasswordItem;
    using Metadata = PasswordMetadata;
    using Tombstone = PasswordDeletionTombstone;
    static constexpr const char* notification = VaultChangeNotificationCenter::vaultPasswordsDidChange;
    static constexpr const char* secretPrefix = VaultKeychainStore::kPasswordPrefix;

    static QList<Metadata> load(VaultMetadataStoring& store) { return store.loadPasswords(); }
    static void save(VaultMetadataStoring& store, const QList<Metadata>& records) { store.savePasswords(records); }
    static void write(VaultMetadataStoring& store, const QList<Metadata>& records) { store.writePasswords(records); }
    static QList<Tombstone> loadTombstones(VaultMetadataStoring& store) { return store.loadPasswordTombstones(); }
    static void saveTombstones(VaultMetadataStoring& store, const QList<Tombstone>& tombstones)
    {
        store.savePasswordTombstones(tombstones);
    }
    static void saveSecrets(VaultKeychainStoring& keychain, const Item& item)
    {
        keychain.savePassword(item.password, item.id);
    }
    // The secrets saveSecrets saves, in its order, for a batched save.
    static void secretWrites(const Item& item, std::vector<VaultKeychainStoring::SecretWrite>& out)
    {
        out.push_back({VaultKeychainStore::account(VaultKeychainStore::kPasswordPrefix, item.id), &item.password});
    }
    static void deleteSecrets(VaultKeychainStoring& keychain, const QUuid& id) { keychain.deletePassword(id); }
    static Item loadItem(VaultKeychainStoring& keychain, const Metadata& record)
    {
        return record.makeItem(keychain.loadPassword(record.id));
    }
    static Metadata metadataOf(const Item& item) { return Metadata::initFromItem(item); }
    static void wipe(Item& item) { crypto::secureWipe(item.password); }
};

template <>
struct VaultKind<VaultItemType::apiKey> {
    using Item = APIKeyItem;
    using Metadata = APIKeyMetadata;
    using Tombstone = APIKeyDeletionTombstone;
    static constexpr const char* notification = VaultChangeNotificationCenter::vaultAPIKeysDidChange;
    static constexpr const char* secretPrefix = VaultKeychainStore::kAPIKeyPrefix;

    static QList<Metadata> load(VaultMetadataStoring& store) { return store.loadAPIKeys(); }
    static void save(VaultMetadataStoring& store, const QList<Metadata>& records) { store.saveAPIKeys(records); }
    static void write(VaultMetadataStoring& store, const QList<Metadata>& records) { store.writeAPIKeys(records); }
    static QList<Tombstone> loadTombstones(VaultMetadataStoring& store) { return store.loadAPIKeyTombstones(); }
    static void saveTombstones(VaultMetadataStoring& store, const QList<Tombstone>& tombstones)
    {
        store.saveAPIKeyTombstones(tombstones);
    }
    static void saveSecrets(VaultKeychainStoring& keychain, const Item& item)
    {
        keychain.saveAPIKey(item.key, item.id);
    }
    static void secretWrites(const Item& item, std::vector<VaultKeychainStoring::SecretWrite>& out)
    {
        out.push_back({VaultKeychainStore::account(VaultKeychainStore::kAPIKeyPrefix, item.id), &item.key});
    }
    static void deleteSecrets(VaultKeychainStoring& keychain, const QUuid& id) { keychain.deleteAPIKey(id); }
    static Item loadItem(VaultKeychainStoring& keychain, const Metadata& record)
    {
        return record.makeItem(keychain.loadAPIKey(record.id));
    }
    static Metadata metadataOf(const Item& item) { return Metadata::initFromItem(item); }
    static void wipe(Item& item) { crypto::secureWipe(item.key); }
};

template <>
struct VaultKind<VaultItemType::certificate> {
    using Item = CertificateItem;
    using Metadata = CertificateMetadata;
    using Tombstone = CertificateDeletionTombstone;
    static constexpr const char* notification = VaultChangeNotificationCenter::vaultCertificatesDidChange;
    // Only the certificate is required; its private key is optional.
    static constexpr const char* secretPrefix = VaultKeychainStore::kCertificatePrefix;

    static QList<Metadata> load(VaultMetadataStoring& store) { return store.loadCertificates(); }
    static void save(VaultMetadataStoring& store, const QList<Metadata>& records) { store.saveCertificates(records); }
    static void write(VaultMetadataStoring& store, const QList<Metadata>& records) { store.writeCertificates(records); }
    static QList<Tombstone> loadTombstones(VaultMetadataStoring& store) { return store.loadCertificateTombstones(); }
    static void saveTombstones(VaultMetadataStoring& store, const QList<Tombstone>& tombstones)
    {
        store.saveCertificateTombstones(tombstones);
    }
    static void saveSecrets(VaultKeychainStoring& keychain, const Item& item)
    {
        keychain.saveCertificate(item.certificateData, item.privateKeyData, item.id);
    }
    static void secretWrites(const Item& item, std::vector<VaultKeychainStoring::SecretWrite>& out)
    {
        out.push_back(
            {VaultKeychainStore::account(VaultKeychainStore::kCertificatePrefix, item.id), &item.certificateData});
        if (item.privateKeyData)
            out.push_back({VaultKeychainStore::account(VaultKeychainStore::kCertificateKeyPrefix, item.id),
                           &*item.privateKeyData});
    }
    // The certificate, then its key only when that went; a key that stays is ignored.
    static void deleteSecrets(VaultKeychainStoring& keychain, const QUuid& id) { keychain.deleteCertificate(id); }
    static Item loadItem(VaultKeychainStoring& keychain, const Metadata& record)
    {
        auto [certificate, privateKey] = keychain.loadCertificate(record.id);
        return makeItem(record, std::move(certificate), std::move(privateKey));
    }
    static Item makeItem(const Metadata& record, QByteArray certificate, std::optional<QByteArray> privateKey)
    {
        Item item;
        metadata::copyCommonFields(item, record);
        item.name = record.name;
        item.certificateData = std::move(certificate);
        item.privateKeyData = std::move(privateKey);
        item.expirationDate = record.expirationDate;
        item.issuer = record.issuer;
        item.subject = record.subject;
        item.notes = record.notes;
        return Item::make(std::move(item));
    }
    static Metadata metadataOf(const Item& item) { return Metadata::initFromItem(item); }
    static void wipe(Item& item)
    {
        crypto::secureWipe(item.certificateData);
        if (item.privateKeyData)
            crypto::secureWipe(*item.privateKeyData);
    }
};

template <>
struct VaultKind<VaultItemType::secureNote> {
    using Item = SecureNoteItem;
    using Metadata = SecureNoteMetadata;
    using Tombstone = NoteDeletionTombstone;
    static constexpr const char* notification = VaultChangeNotificationCenter::vaultNotesDidChange;
    static constexpr const char* secretPrefix = VaultKeychainStore::kNotePrefix;

    static QList<Metadata> load(VaultMetadataStoring& store) { return store.loadNotes(); }
    static void save(VaultMetadataStoring& store, const QList<Metadata>& records) { store.saveNotes(records); }
    static void write(VaultMetadataStoring& store, const QList<Metadata>& records) { store.writeNotes(records); }
    static QList<Tombstone> loadTombstones(VaultMetadataStoring& store) { return store.loadNoteTombstones(); }
    static void saveTombstones(VaultMetadataStoring& store, const QList<Tombstone>& tombstones)
    {
        store.saveNoteTombstones(tombstones);
    }
    static void saveSecrets(VaultKeychainStoring& keychain, const Item& item)
    {
        keychain.saveNote(item.content, item.id);
    }
    static void secretWrites(const Item& item, std::vector<VaultKeychainStoring::SecretWrite>& out)
    {
        out.push_back({VaultKeychainStore::account(VaultKeychainStore::kNotePrefix, item.id), &item.content});
    }
    static void deleteSecrets(VaultKeychainStoring& keychain, const QUuid& id) { keychain.deleteNote(id); }
    static Item loadItem(VaultKeychainStoring& keychain, const Metadata& record)
    {
        return makeItem(record, keychain.loadNote(record.id));
    }
    static Item makeItem(const Metadata& record, QByteArray content)
    {
        Item item;
        metadata::copyCommonFields(item, record);
        item.title = record.title;
        item.content = std::move(content);
        return Item::make(std::move(item));
    }
    static Metadata metadataOf(const Item& item) { return Metadata::initFromItem(item); }
    static void wipe(Item& item) { crypto::secureWipe(item.content); }
};

template <>
struct VaultKind<VaultItemType::sshKey> {
    using Item = SSHKeyItem;
    using Metadata = SSHKeyMetadata;
    using Tombstone = SSHKeyDeletionTombstone;
    static constexpr const char* notification = VaultChangeNotificationCenter::vaultSSHKeysDidChange;
    static constexpr const char* secretPrefix = VaultKeychainStore::kSSHPublicKeyPrefix;

    static QList<Metadata> load(VaultMetadataStoring& store) { return store.loadSSHKeys(); }
    static void save(VaultMetadataStoring& store, const QList<Metadata>& records) { store.saveSSHKeys(records); }
    static void write(VaultMetadataStoring& store, const QList<Metadata>& records) { store.writeSSHKeys(records); }
    static QList<Tombstone> loadTombstones(VaultMetadataStoring& store) { return store.loadSSHKeyTombstones(); }
    static void saveTombstones(VaultMetadataStoring& store, const QList<Tombstone>& tombstones)
    {
        store.saveSSHKeyTombstones(tombstones);
    }
    // The passphrase is kept apart from the item and never written here.
    static void saveSecrets(VaultKeychainStoring& keychain, const Item& item)
    {
        keychain.saveSSHKeyPair(item.publicKey, item.privateKey, item.id);
    }
    static void secretWrites(const Item& item, std::vector<VaultKeychainStoring::SecretWrite>& out)
    {
        out.push_back({VaultKeychainStore::account(VaultKeychainStore::kSSHPublicKeyPrefix, item.id), &item.publicKey});
        out.push_back(
            {VaultKeychainStore::account(VaultKeychainStore::kSSHPrivateKeyPrefix, item.id), &item.privateKey});
    }
    // Both halves, then the passphrase, whose removal never fails the key's.
    static void deleteSecrets(VaultKeychainStoring& keychain, const QUuid& id) { keychain.deleteSSHKey(id); }
    static Item loadItem(VaultKeychainStoring& keychain, const Metadata& record)
    {
        auto [publicKey, privateKey] = keychain.loadSSHKeyPair(record.id);
        return makeItem(record, std::move(publicKey), std::move(privateKey));
    }
    static Item makeItem(const Metadata& record, QByteArray publicKey, QByteArray privateKey)
    {
        Item item;
        metadata::copyCommonFields(item, record);
        item.name = record.name;
        item.publicKey = std::move(publicKey);
        item.privateKey = std::move(privateKey);
        item.comment = record.comment;
        item.fingerprint = record.fingerprint;
        item.keyType = record.keyType;
        item.approvalPolicy = record.approvalPolicy;
        item.boundHosts = record.boundHosts;
        return Item::make(std::move(item));
    }
    static Metadata metadataOf(const Item& item) { return Metadata::initFromItem(item); }
    static void wipe(Item& item) { crypto::secureWipe(item.privateKey); }
};

// The repository's per-kind operations, written once over the traits above.
struct VaultRepositoryAccess {
    static VaultKeychainStoring& keychain(VaultRepository& repository) { return *repository.m_keychain; }
    static VaultMetadataStoring& metadataStore(VaultRepository& repository) { return *repository.m_metadataStore; }
    static QDateTime now(const VaultRepository& repository) { return repository.now(); }
    // Marks the lists in memory as replaced by something other than a change's own read-back.
    static void listsReplaced(VaultRepository& repository) { ++repository.m_storeReadCount; }
    // Changes made in `body` share one transaction and announce themselves when it ends.
    static void writing(VaultRepository& repository, const std::function<void()>& body) { repository.writing(body); }

    template <VaultItemType Kind>
    static QList<typename VaultKind<Kind>::Metadata>& list(VaultRepository& repository)
    {
        if constexpr (Kind == VaultItemType::password)
            return repository.m_passwords;
        else if constexpr (Kind == VaultItemType::apiKey)
            return repository.m_apiKeys;
        else if constexpr (Kind == VaultItemType::certificate)
            return repository.m_certificates;
        else if constexpr (Kind == VaultItemType::secureNote)
            return repository.m_notes;
        else
            return repository.m_sshKeys;
    }

    // Calls `each.operator()<Kind>()` for every kind, in kind order.
    template <typename Each>
    static void inKindOrder(const Each& each)
    {
        each.template operator()<VaultItemType::password>();
        each.template operator()<VaultItemType::apiKey>();
        each.template operator()<VaultItemType::certificate>();
        each.template operator()<VaultItemType::secureNote>();
        each.template operator()<VaultItemType::sshKey>();
    }

    // What an operation on one kind needs current before it changes anything.
    enum class Reread {
        kind,           // its own list
        kindAndFolders, // and the folder map
        forSnapshot,    // every list, when the snapshot file, written from all of them, is published
    };

    // Brings what `reread` names up to what is stored, inside the running change; the other
    // lists stay as they are, since an operation on one kind reads and writes only its own. When
    // the change counter says nothing was stored since the lists were last read, nothing is read.
    // True when every list in memory is then what is stored.
    template <VaultItemType Kind>
    static bool rereadKind(VaultRepository& repository, Reread reread)
    {
        if (!repository.m_hasLoadedVaultState) {
            repository.reload();
            return false;
        }
        if (reread == Reread::forSnapshot && repository.m_cliMetadataSnapshotStore) {
            repository.reload();
            return true;
        }
        const std::optional<std::uint64_t> count = repository.changeCount();
        if (count && repository.m_syncedChangeCount == count)
            return true;
        ++repository.m_storeReadCount;
        list<Kind>(repository) = VaultKind<Kind>::load(*repository.m_metadataStore);
        if (reread != Reread::kind)
            repository.m_folders = repository.m_metadataStore->loadFolders();
        return false;
    }

    // Calls `body.operator()<Kind>(current)` for the kind whose stored list holds `id`, with what
    // `reread` names read again inside the running change; `current` says
    // every list in memory is then what is stored. The kind that listed the id when last read is read
    // first, alone; only an id it no longer lists, or one no list held, costs a reading of every list,
    // which is then searched in kind order. False when no stored list holds the id. The id is a
    // copy: a reference into a list would change when the list is read again.
    template <typename Body>
    static bool forStoredKindHolding(VaultRepository& repository, QUuid id, Reread reread, Body&& body)
    {
        std::optional<bool> handled; // set once a kind that listed the id was read again
        const auto tryKind = [&]<VaultItemType Kind>() {
            if (handled || indexOf(list<Kind>(repository), id) < 0)
                return;
            const bool current = rereadKind<Kind>(repository, reread);
            handled = indexOf(list<Kind>(repository), id) >= 0;
            if (*handled)
                body.template operator()<Kind>(current);
        };
        inKindOrder(tryKind);
        if (handled && *handled)
            return true;
        const bool loaded = repository.hasLoadedVaultState();
        repository.reload();
        handled.reset();
        const auto inKind = [&]<VaultItemType Kind>() {
            if (handled || indexOf(list<Kind>(repository), id) < 0)
                return;
            handled = true;
            body.template operator()<Kind>(loaded);
        };
        inKindOrder(inKind);
        return handled.has_value();
    }

    // Marks the change as leaving every list in memory what is stored, when `current` says the
    // lists were so before it and the change read back all it wrote.
    static void listsMatchStoreIf(VaultRepository& repository, bool current)
    {
        if (current)
            repository.listsMatchStore();
    }

    template <typename Record>
    static qsizetype indexOf(const QList<Record>& records, const QUuid& id)
    {
        for (qsizetype i = 0; i < records.size(); ++i)
            if (records[i].id == id)
                return i;
        return -1;
    }

    // Runs `store`, a write of the kind's stored list, then reads the list back as stored,
    // inside the change, so no other writer's save is lost. The list in memory is the store's own
    // (shared, as loaded): letting go of it first lets the store change its list in place
    // instead of copying every record. A failed write reads the list back as well.
    template <VaultItemType Kind>
    static void storeThenReadBack(VaultRepository& repository, const std::function<void()>& store)
    {
        auto& records = list<Kind>(repository);
        records = {};
        try {
            store();
        } catch (...) {
            ++repository.m_storeReadCount;
            try {
                records = VaultKind<Kind>::load(*repository.m_metadataStore);
            } catch (const Error&) {
                // Unreadable now: the failed change leaves the next reload to read it.
            }
            throw;
        }
        records = VaultKind<Kind>::load(*repository.m_metadataStore);
    }

    template <VaultItemType Kind>
    static void recordTombstones(VaultRepository& repository, const QSet<QUuid>& ids, const QDateTime& date,
                                 const QList<typename VaultKind<Kind>::Metadata>& source)
    {
        recordTombstones<Kind>(repository, ids, date,
                               latestModifications(source, [&](const QUuid& id) { return ids.contains(id); }));
    }

    // The same, with the latest modification of each id listed (an id with none was not listed).
    template <VaultItemType Kind>
    static void recordTombstones(VaultRepository& repository, const QSet<QUuid>& ids, const QDateTime& date,
                                 const QHash<QUuid, QDateTime>& modified)
    {
        using Tombstone = typename VaultKind<Kind>::Tombstone;
        if (ids.isEmpty())
            return;
        const QList<Tombstone> tombstones =
            VaultRepository::makeDeletionTombstones<Tombstone>(ids, [&](const QUuid& id) {
                const auto found = modified.constFind(id);
                const std::optional<QDateTime> modifiedAt =
                    found == modified.constEnd() ? std::nullopt : std::optional<QDateTime>(*found);
                return Tombstone{id, VaultRepository::tombstoneDeletionDate(date, modifiedAt)};
            });
        VaultKind<Kind>::saveTombstones(*repository.m_metadataStore, tombstones);
    }

    template <VaultItemType Kind>
    static void addItem(VaultRepository& repository, typename VaultKind<Kind>::Item item)
    {
        using Traits = VaultKind<Kind>;
        repository.writing([&] {
            repository.reload();
            for (const auto& tombstone : Traits::loadTombstones(*repository.m_metadataStore)) {
                if (tombstone.id != item.id)
                    continue;
                // A re-added item must come out later than its deletion, or the tombstone hides it.
                if (!(item.modifiedAt > tombstone.deletedAt))
                    item.modifiedAt = std::max(tombstone.deletedAt.addSecs(1), repository.now());
                break;
            }
            const auto record = Traits::metadataOf(item);
            // The secret and its record are stored together or not at all.
            storeThenReadBack<Kind>(repository, [&] {
                repository.atomically([&] {
                    Traits::saveSecrets(*repository.m_keychain, item);
                    Traits::save(*repository.m_metadataStore, {record});
                });
            });
            const VaultFolderDictionary folders = repository.m_folders;
            repository.ensureFolder(record.folderPath, Kind);
            repository.publishCLIMetadataSnapshot();
            repository.postChangeNotifications({QString::fromLatin1(Traits::notification)});
            // The list is the store's; a new folder is left to the next reload to read back.
            if (repository.m_folders == folders)
                repository.listsMatchStore();
        });
    }

    template <VaultItemType Kind>
    static void updateItem(VaultRepository& repository, const typename VaultKind<Kind>::Item& item)
    {
        updateItemFrom<Kind>(repository, item.id, [&](const typename VaultKind<Kind>::Metadata&) { return item; });
    }

    // The item `build` makes of the record stored for `id`, read and written in one transaction.
    template <VaultItemType Kind, typename Build>
    static void updateItemFrom(VaultRepository& repository, const QUuid& id, const Build& build)
    {
        using Traits = VaultKind<Kind>;
        repository.writing([&] {
            repository.reload();
            auto& records = list<Kind>(repository);
            const qsizetype index = repository.m_metadataStore->positionOf(std::as_const(records), id);
            // Writing the secret of an id no record has would leave a secret nothing lists.
            if (index < 0)
                throw KeychainError::itemNotFound();
            const typename Traits::Item item = build(std::as_const(records)[index]);
            if (item.id != id)
                throw KeychainError::itemNotFound();
            const auto record = Traits::metadataOf(item);
            storeThenReadBack<Kind>(repository, [&] {
                Traits::saveSecrets(*repository.m_keychain, item);
                Traits::save(*repository.m_metadataStore, {record});
            });
            // The record keeps its place in memory until the next reload reads the stored order.
            // The store keeps it there unless its new name sorts elsewhere; only then is the
            // list copied to put it back.
            bool inPlace = true;
            if (index >= records.size() || std::as_const(records)[index].id != id) {
                const qsizetype at = indexOf(records, id);
                if (at >= 0) {
                    records.move(at, std::min(index, records.size() - 1));
                    inPlace = false;
                }
            }
            const VaultFolderDictionary folders = repository.m_folders;
            repository.ensureFolder(record.folderPath, Kind);
            repository.publishCLIMetadataSnapshot();
            repository.postChangeNotifications({QString::fromLatin1(Traits::notification)});
            // The list is the store's; a new folder or a record held in place is left to the next
            // reload to read back.
            if (inPlace && repository.m_folders == folders)
                repository.listsMatchStore();
        });
    }

    // The id is a copy: a caller's reference into the list (`passwords().at(i).id`) would name
    // the next record once the list drops this one, or nothing once a reload replaces the list.
    template <VaultItemType Kind>
    static void deleteItemAtDate(VaultRepository& repository, QUuid id, const QDateTime& date)
    {
        using Traits = VaultKind<Kind>;
        repository.writing([&] {
            repository.reload();
            // The secret, its record and its tombstone, in one transaction: a removal that fails
            // leaves the item listed as it was, never hidden behind a tombstone while its secret
            // stays. The record goes before the tombstone is written, so the store finds no
            // record hidden and takes it out of its list in place; the tombstone is dated against
            // the records the store took out.
            storeThenReadBack<Kind>(repository, [&] {
                repository.atomically([&] {
                    Traits::deleteSecrets(*repository.m_keychain, id);
                    const QHash<QUuid, QDateTime> modified = repository.m_metadataStore->removeRecords(Kind, {id});
                    recordTombstones<Kind>(repository, {id}, date, modified);
                });
            });
            repository.publishCLIMetadataSnapshot();
            repository.postChangeNotifications({QString::fromLatin1(Traits::notification)});
            repository.listsMatchStore();
        });
    }

    template <VaultItemType Kind>
    static void toggleFavorite(VaultRepository& repository, QUuid id)
    {
        using Traits = VaultKind<Kind>;
        repository.writing([&] {
            const bool current = rereadKind<Kind>(repository, Reread::forSnapshot);
            auto& records = list<Kind>(repository);
            const qsizetype index = indexOf(records, id);
            if (index < 0)
                return;
            auto record = std::as_const(records)[index];
            record.isFavorite = !record.isFavorite;
            record.modifiedAt = repository.now();
            // The name is unchanged, so the store keeps the record where it stands.
            storeThenReadBack<Kind>(repository, [&] { Traits::save(*repository.m_metadataStore, {record}); });
            repository.publishCLIMetadataSnapshot();
            repository.postChangeNotifications({QString::fromLatin1(Traits::notification)});
            listsMatchStoreIf(repository, current);
        });
    }

    // Sets isCliEnabled on the listed records `selected` picks: only those are merged in, and the
    // list is read back as stored. How many changed; with none, nothing is written.
    template <VaultItemType Kind, typename Selected>
    static int switchCLIAccess(VaultRepository& repository, bool enabled, Selected selected)
    {
        QList<typename VaultKind<Kind>::Metadata> changed;
        for (const auto& record : std::as_const(list<Kind>(repository))) {
            if (record.isCliEnabled != enabled && selected(record)) {
                changed.append(record);
                changed.back().isCliEnabled = enabled;
            }
        }
        if (changed.isEmpty())
            return 0;
        storeThenReadBack<Kind>(repository, [&] { VaultKind<Kind>::save(*repository.m_metadataStore, changed); });
        return int(changed.size());
    }

    // The secrets of tombstoned items, unless a record modified after the tombstone is listed.
    template <VaultItemType Kind>
    static void deleteTombstonedSecrets(VaultRepository& repository,
                                        const QList<typename VaultKind<Kind>::Metadata>& records,
                                        const QList<typename VaultKind<Kind>::Tombstone>& tombstones)
    {
        if (tombstones.isEmpty())
            return;
        QHash<QUuid, QDateTime> modified;
        for (const auto& record : records)
            modified.insert(record.id, record.modifiedAt);
        for (const auto& tombstone : tombstones) {
            const auto found = modified.constFind(tombstone.id);
            if (found != modified.constEnd() && *found > tombstone.deletedAt)
                continue;
            try {
                VaultKind<Kind>::deleteSecrets(*repository.m_keychain, tombstone.id);
            } catch (const Error&) {
                // Left for the next load: deleting again what is gone is no failure.
            }
        }
    }

    // The stored records made full with their secrets; itemNotFound marks a record as missing.
    template <VaultItemType Kind>
    static QList<typename VaultKind<Kind>::Item> mergeSnapshotItems(
        VaultRepository& repository, const QList<typename VaultKind<Kind>::Item>& incoming,
        const QList<typename VaultKind<Kind>::Metadata>& stored)
    {
        using Item = typename VaultKind<Kind>::Item;
        QHash<QUuid, qsizetype> index;
        QList<Item> items;
        QSet<QUuid> missing;
        for (const auto& record : stored) {
            try {
                Item item = VaultKind<Kind>::loadItem(*repository.m_keychain, record);
                const auto found = index.constFind(item.id);
                if (found == index.constEnd()) {
                    index.insert(item.id, items.size());
                    items.append(std::move(item));
                } else {
                    VaultKind<Kind>::wipe(items[*found]);
                    items[*found] = std::move(item);
                }
            } catch (const KeychainError& error) {
                if (error.code() != KeychainErrorCode::itemNotFound)
                    throw;
                missing.insert(record.id);
            }
        }
        for (const Item& item : incoming) {
            if (missing.contains(item.id))
                continue;
            const auto found = index.constFind(item.id);
            if (found == index.constEnd()) {
                index.insert(item.id, items.size());
                items.append(item);
            } else if (!(items[*found].modifiedAt > item.modifiedAt)) {
                VaultKind<Kind>::wipe(items[*found]);
                items[*found] = item;
            }
        }
        VaultRepository::sortMetadataByName(items);
        return items;
    }

    // The ids of the kind's listed records whose secret is stored (present or unavailable; an
    // SSH key needs both halves unless either is unavailable). Asks, never reads a secret.
    template <VaultItemType Kind>
    static QSet<QUuid> idsWithStoredSecrets(VaultRepository& repository)
    {
        QSet<QUuid> ids;
        if constexpr (Kind == VaultItemType::sshKey) {
            for (const auto& record : repository.keepingSSHKeysWithSecrets(list<Kind>(repository)).first)
                ids.insert(record.id);
        } else {
            for (const auto& record :
                 repository.keepingRecordsWithSecrets(list<Kind>(repository), VaultKind<Kind>::secretPrefix).first)
                ids.insert(record.id);
        }
        return ids;
    }

    // A date later than `date` that the merge-save keeps over it: now, or one millisecond past a
    // date that lies in the future.
    static QDateTime nextModificationDate(const std::optional<QDateTime>& date, const QDateTime& now)
    {
        if (date && *date >= now)
            return date->addMSecs(1);
        return now;
    }

    // What a batch import does with one item, and how it reports an item it could not store.
    template <VaultItemType Kind>
    struct ImportBatch {
        using Item = typename VaultKind<Kind>::Item;
        bool overwriteExisting = false;
        std::function<void(Item&)> adjust; // may be empty
        std::function<std::exception_ptr(const Item&, bool overwrite, const Error&)> failed;
    };

    // Imports items of one kind in one change: each new id is added (dated after its tombstone,
    // if any), an id already listed is overwritten unless the batch keeps existing items whose
    // secret is stored, and a repeated id meets its first copy as an existing item. The records of all written items go
    // to the metadata store in one merge-save, with one snapshot and one notice. The secrets go to the keychain in one
    // batched save (VaultKeychainStoring::saveMany). The first secret that cannot be stored ends the batch: what was
    // written before it is saved and announced, then `failed`'s error is thrown. Returns how many items were written.
    template <VaultItemType Kind>
    static int importBatch(VaultRepository& repository, QList<typename VaultKind<Kind>::Item> items,
                           const ImportBatch<Kind>& batch)
    {
        using Traits = VaultKind<Kind>;
        using Metadata = typename Traits::Metadata;
        int count = 0;
        std::exception_ptr failure;
        repository.writing([&] {
            repository.reload();
            auto& records = list<Kind>(repository);
            QHash<QUuid, qsizetype> index;
            index.reserve(records.size() + items.size());
            for (qsizetype i = 0; i < records.size(); ++i)
                index.insert(records[i].id, i); // keeps the first record of an id
            QSet<QUuid> stored = idsWithStoredSecrets<Kind>(repository);
            QHash<QUuid, QDateTime> deleted;
            for (const auto& tombstone : Traits::loadTombstones(*repository.m_metadataStore)) {
                auto found = deleted.find(tombstone.id);
                if (found == deleted.end())
                    deleted.insert(tombstone.id, tombstone.deletedAt);
                else if (tombstone.deletedAt > *found)
                    *found = tombstone.deletedAt;
            }
            const QDateTime now = repository.now();
            // First every item's fate, as if each before it were stored: skipped, or written as
            // an overwrite or a new item, with its date. A repeated id meets its first copy's.
            struct Planned {
                qsizetype item;
                bool overwrite;
                qsizetype secretsEnd; // one past its last secret in `secrets`
            };
            std::vector<Planned> planned;
            planned.reserve(std::size_t(items.size()));
            std::vector<VaultKeychainStoring::SecretWrite> secrets;
            secrets.reserve(std::size_t(items.size()) * 2);
            QHash<QUuid, QDateTime> plannedDates; // the latest planned date of each id
            for (qsizetype i = 0; i < items.size(); ++i) {
                auto& item = items[i];
                if (batch.adjust)
                    batch.adjust(item);
                const auto existing = index.constFind(item.id);
                const auto earlier = plannedDates.constFind(item.id);
                const bool overwrite = existing != index.constEnd() || earlier != plannedDates.constEnd();
                if (overwrite) {
                    if (!batch.overwriteExisting && stored.contains(item.id))
                        continue;
                    item.modifiedAt = nextModificationDate(
                        earlier != plannedDates.constEnd() ? *earlier : records[*existing].modifiedAt, now);
                } else if (const auto tombstone = deleted.constFind(item.id); tombstone != deleted.constEnd()) {
                    if (!(item.modifiedAt > *tombstone))
                        item.modifiedAt = std::max(tombstone->addSecs(1), now);
                }
                plannedDates.insert(item.id, item.modifiedAt);
                stored.insert(item.id);
                Traits::secretWrites(item, secrets);
                planned.push_back({i, overwrite, qsizetype(secrets.size())});
            }
            // Then every secret in one batched save, in item order; the first that cannot be
            // stored ends the batch there, as it would one item at a time.
            const VaultKeychainStoring::SavedMany saved = repository.m_keychain->saveMany(secrets);
            QList<Metadata> written;
            written.reserve(qsizetype(planned.size()));
            QSet<QString> folders;
            for (const Planned& plan : planned) {
                auto& item = items[plan.item];
                if (plan.secretsEnd > saved.saved) {
                    try {
                        std::rethrow_exception(saved.error);
                    } catch (const Error& error) {
                        failure = batch.failed(item, plan.overwrite, error);
                    }
                    break;
                }
                Metadata record = Traits::metadataOf(item);
                if (record.folderPath)
                    folders.insert(*record.folderPath);
                if (const auto existing = index.constFind(item.id); existing != index.constEnd()) {
                    records[*existing] = record;
                } else {
                    index.insert(item.id, records.size());
                    records.append(record);
                }
                written.append(std::move(record));
                ++count;
            }
            secrets.clear();
            for (auto& item : items)
                Traits::wipe(item);
            if (written.isEmpty())
                return;
            Traits::save(*repository.m_metadataStore, written);
            VaultRepository::sortMetadataByName(records);
            repository.ensureFolders(folders.values(), Kind);
            repository.publishCLIMetadataSnapshot();
            repository.postChangeNotifications({QString::fromLatin1(Traits::notification)});
        });
        for (auto& item : items)
            Traits::wipe(item);
        if (failure)
            std::rethrow_exception(failure);
        return count;
    }

    // The full item of every record of the kind in `folder` (none: every record), in list
    // order. A record whose required secret cannot be read is passed to `omitted` and left out;
    // a certificate whose private key cannot be read (other than being absent) is exported
    // without it and passed to `keyOmitted`.
    template <VaultItemType Kind>
    static QList<typename VaultKind<Kind>::Item> collect(
        VaultRepository& repository, const std::optional<QString>& folder,
        const std::function<void(const typename VaultKind<Kind>::Metadata&, const Error&)>& omitted,
        const std::function<void(const typename VaultKind<Kind>::Metadata&)>& keyOmitted)
    {
        using Traits = VaultKind<Kind>;
        using Loaded = VaultKeychainStoring::Loaded;
        VaultKeychainStoring& keychain = *repository.m_keychain;
        QList<typename Traits::Metadata> records;
        for (const auto& record : std::as_const(list<Kind>(repository)))
            if (!folder || VaultRepository::isInFolder(record.folderPath, *folder))
                records.append(record);
        // Every secret of the kind in one keychain read (two for the kinds with two secrets),
        // each answering what its own load would.
        const auto readAll = [&](const char* prefix) {
            QStringList accounts;
            accounts.reserve(records.size());
            for (const auto& record : records)
                accounts.append(VaultKeychainStore::account(prefix, record.id));
            return keychain.loadMany(accounts);
        };
        const auto take = [](Loaded& loaded) {
            if (loaded.error)
                std::rethrow_exception(loaded.error);
            return std::move(loaded.data);
        };
        QList<Loaded> first;
        QList<Loaded> second;
        if constexpr (Kind == VaultItemType::password) {
            first = readAll(VaultKeychainStore::kPasswordPrefix);
        } else if constexpr (Kind == VaultItemType::apiKey) {
            first = readAll(VaultKeychainStore::kAPIKeyPrefix);
        } else if constexpr (Kind == VaultItemType::secureNote) {
            first = readAll(VaultKeychainStore::kNotePrefix);
        } else if constexpr (Kind == VaultItemType::certificate) {
            first = readAll(VaultKeychainStore::kCertificatePrefix);
            second = readAll(VaultKeychainStore::kCertificateKeyPrefix);
        } else {
            first = readAll(VaultKeychainStore::kSSHPublicKeyPrefix);
            second = readAll(VaultKeychainStore::kSSHPrivateKeyPrefix);
        }
        QList<typename Traits::Item> items;
        items.reserve(records.size());
        for (qsizetype i = 0; i < records.size(); ++i) {
            const auto& record = records[i];
            try {
                if constexpr (Kind == VaultItemType::certificate) {
                    QByteArray certificate = take(first[i]);
                    std::optional<QByteArray> privateKey;
                    try {
                        privateKey = take(second[i]);
                    } catch (const KeychainError& keyError) {
                        // Only absence means the certificate has no key; a key that exists but
                        // could not be read leaves the certificate alone, reported.
                        if (keyError.code() != KeychainErrorCode::itemNotFound && keyOmitted)
                            keyOmitted(record);
                    }
                    items.append(Traits::makeItem(record, std::move(certificate), std::move(privateKey)));
                } else if constexpr (Kind == VaultItemType::sshKey) {
                    QByteArray publicKey = take(first[i]);
                    items.append(Traits::makeItem(record, std::move(publicKey), take(second[i])));
                } else if constexpr (Kind == VaultItemType::secureNote) {
                    items.append(Traits::makeItem(record, take(first[i])));
                } else {
                    items.append(record.makeItem(take(first[i])));
                }
            } catch (const Error& error) {
                omitted(record, error);
            }
            for (Loaded* loaded : {&first[i], second.isEmpty() ? nullptr : &second[i]})
                if (loaded)
                    crypto::secureWipe(loaded->data);
        }
        return items;
    }
};

} // namespace kestrow
