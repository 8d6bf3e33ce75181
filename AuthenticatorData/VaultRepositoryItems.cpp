// The per-item operations of the vault repository: add, update, delete, load, conversion, copy,
// the CLI-access switches, favourites and the deletion of everything.
#include "AuthenticatorData/VaultRepository.h"

#include "AuthenticatorData/internal/VaultRepositoryKinds.h"

#include "platform/Log.h"

namespace kestrow {

using A = VaultRepositoryAccess;
using Type = VaultItemType;

// --- Passwords ---------------------------------------------------------------------------------

void VaultRepository::addPassword(const PasswordItem& item)
{
    // The work for each kind is done by shared templates that the kind selects. These methods only
    // name the kind, so a change to how items are added, updated or deleted belongs in the
    // template and reaches all five kinds.
    A::addItem<Type::password>(*this, item);
}
void VaultRepository::updatePassword(const PasswordItem& item)
{
    A::updateItem<Type::password>(*this, item);
}
void VaultRepository::deletePassword(const QUuid& id)
{
    // Deleting now is deleting at a given date with the current time, so both ways share one path.
    // The same holds for the other kinds.
    deletePasswordAtDate(id, now());
}
void VaultRepository::deletePasswordAtDate(const QUuid& id, const QDateTime& date)
{
    A::deleteItemAtDate<Type::password>(*this, id, date);
}
// The metadata holds the listed fields and the keychain the secrets; this joins them into a full
// item. The result carries the secret in plain form, which is why convertPasswordToAPIKey wipes
// its copy after use.
PasswordItem VaultRepository::loadPassword(const PasswordMetadata& metadata)
{
    return VaultKind<Type::password>::loadItem(*m_keychain, metadata);
}

// --- API keys ----------------------------------------------------------------------------------

void VaultRepository::addAPIKey(const APIKeyItem& item)
{
    A::addItem<Type::apiKey>(*this, item);
}
void VaultRepository::updateAPIKey(const APIKeyItem& item)
{
    A::updateItem<Type::apiKey>(*this, item);
}
void VaultRepository::deleteAPIKey(const QUuid& id)
{
    deleteAPIKeyAtDate(id, now());
}
void VaultRepository::deleteAPIKeyAtDate(const QUuid& id, const QDateTime& date)
{
    A::deleteItemAtDate<Type::apiKey>(*this, id, date);
}
APIKeyItem VaultRepository::loadAPIKey(const APIKeyMetadata& metadata)
{
    return VaultKind<Type::apiKey>::loadItem(*m_keychain, metadata);
}

// --- Certificates ------------------------------------------------------------------------------

void VaultRepository::addCertificate(const CertificateItem& item)
{
    A::addItem<Type::certificate>(*this, item);
}
void VaultRepository::updateCertificate(const CertificateItem& item)
{
    A::updateItem<Type::certificate>(*this, item);
}
void VaultRepository::deleteCertificate(const QUuid& id)
{
    deleteCertificateAtDate(id, now());
}
void VaultRepository::deleteCertificateAtDate(const QUuid& id, const QDateTime& date)
{
    A::deleteItemAtDate<Type::certificate>(*this, id, date);
}
CertificateItem VaultRepository::loadCertificate(const CertificateMetadata& metadata)
{
    return VaultKind<Type::certificate>::loadItem(*m_keychain, metadata);
}
void VaultRepository::deleteCertificatePrivateKey(const QUuid& id)
{
    try {
        // Only Error is swallowed; an exception of another type still reaches the caller.
        m_keychain->deleteCertificatePrivateKey(id);
    } catch (const Error&) {
        // The key is optional; one left behind changes nothing the vault shows.
    }
}

// --- Secure notes ------------------------------------------------------------------------------

void VaultRepository::addNote(const SecureNoteItem& item)
{
    A::addItem<Type::secureNote>(*this, item);
}
void VaultRepository::updateNote(const SecureNoteItem& item)
{
    A::updateItem<Type::secureNote>(*this, item);
}
void VaultRepository::deleteNote(const QUuid& id)
{
    deleteNoteAtDate(id, now());
}
void VaultRepository::deleteNoteAtDate(const QUuid& id, const QDateTime& date)
{
    A::deleteItemAtDate<Type::secureNote>(*this, id, date);
}
SecureNoteItem VaultRepository::loadNote(const SecureNoteMetadata& metadata)
{
    return VaultKind<Type::secureNote>::loadItem(*m_keychain, metadata);
}

// --- SSH keys ----------------------------------------------------------------------------------

void VaultRepository::addSSHKey(const SSHKeyItem& item)
{
    A::addItem<Type::sshKey>(*this, item);
}
void VaultRepository::updateSSHKey(const SSHKeyItem& item)
{
    A::updateItem<Type::sshKey>(*this, item);
}
void VaultRepository::deleteSSHKey(const QUuid& id)
{
    deleteSSHKeyAtDate(id, now());
}
void VaultRepository::deleteSSHKeyAtDate(const QUuid& id, const QDateTime& date)
{
    A::deleteItemAtDate<Type::sshKey>(*this, id, date);
}
SSHKeyItem VaultRepository::loadSSHKey(const SSHKeyMetadata& metadata)
{
    return VaultKind<Type::sshKey>::loadItem(*m_keychain, metadata);
}

// --- Edits over the stored record ------------------------------------------------------------

void VaultRepository::updatePasswordFrom(const QUuid& id, const ItemFromRecord<PasswordItem, PasswordMetadata>& build)
{
    // The caller passes a function instead of a finished item, so that the new item is built from
    // the stored record and not from a copy the caller may have held for a while. The four methods
    // below do the same for their kinds.
    A::updateItemFrom<Type::password>(*this, id, build);
}
void VaultRepository::updateAPIKeyFrom(const QUuid& id, const ItemFromRecord<APIKeyItem, APIKeyMetadata>& build)
{
    A::updateItemFrom<Type::apiKey>(*this, id, build);
}
void VaultRepository::updateCertificateFrom(const QUuid& id,
                                            const ItemFromRecord<CertificateItem, CertificateMetadata>& build)
{
    A::updateItemFrom<Type::certificate>(*this, id, build);
}
void VaultRepository::updateNoteFrom(const QUuid& id, const ItemFromRecord<SecureNoteItem, SecureNoteMetadata>& build)
{
    A::updateItemFrom<Type::secureNote>(*this, id, build);
}
void VaultRepository::updateSSHKeyFrom(const QUuid& id, const ItemFromRecord<SSHKeyItem, SSHKeyMetadata>& build)
{
    A::updateItemFrom<Type::sshKey>(*this, id, build);
}

// --- Conversion --------------------------------------------------------------------------------

namespace {

// The user name survives a conversion only as a line of the key's notes.
std::optional<QString> convertedNotes(const std::optional<QString>& notes, const QString& username)
{
    const QString name = text::trimmed(username);
    // A user name of spaces only counts as none, and the notes are passed on untouched, even when
    // they are null.
    if (name.isEmpty())
        return notes;
    const QString line = QStringLiteral("Converted from password username: ") + name;
    if (!notes || text::isBlank(*notes))
        return line;
    // Existing notes come first, then an empty line: notes "Router" and user name " admin " give
    // "Router", a blank line and "Converted from password username: admin". Blank notes are
    // replaced by the line alone.
    return *notes + QStringLiteral("\n\n") + line;
}

} // namespace

// Returns the new key with its secret, or nothing when no stored password has the id. The id is
// taken by value, so it stays valid when reload replaces the list that the caller may have read it
// from.
std::optional<APIKeyItem> VaultRepository::convertPasswordToAPIKey(QUuid passwordId, const QDateTime& date)
{
    std::optional<APIKeyItem> converted;
    writing([&] {
        // The index below is only good for the list as it is after this call, so the reload has to
        // come first.
        reload();
        const qsizetype index = A::indexOf(m_passwords, passwordId);
        if (index < 0)
            return;
        PasswordItem password = loadPassword(m_passwords[index]);
        APIKeyItem key;
        // The key is a new item with an id of its own, so the tombstone recorded for the
        // password's id does not name it.
        key.id = QUuid::createUuid();
        key.name = password.name;
        key.key = password.password;
        key.website = password.website;
        key.notes = convertedNotes(password.notes, password.username);
        key.folderPath = password.folderPath;
        // The creation time is carried over, while the modification time is that of the
        // conversion, the same `date` that the password's tombstone gets.
        key.createdAt = password.createdAt;
        key.modifiedAt = date;
        key.isFavorite = password.isFavorite;
        key.isCliEnabled = password.isCliEnabled;
        key.isScraped = password.isScraped;
        key.scrapeMachineName = password.scrapeMachineName;
        key.scrapeMachineId = password.scrapeMachineId;
        key.expiresAt = password.expiresAt;
        key.autoDestroyOnExpiry = password.autoDestroyOnExpiry;
        key.environments = password.environments;
        key = APIKeyItem::make(std::move(key));
        // Must come after the last read of `password`; the key holds its own copies by now.
        VaultKind<Type::password>::wipe(password);

        // The key's secret and record are stored before anything of the password is deleted. If
        // one of these steps throws, the password's secret has not been touched.
        m_keychain->saveAPIKey(key.key, key.id);
        const APIKeyMetadata record = APIKeyMetadata::initFromItem(key);
        m_apiKeys.append(record);
        // The new record was appended at the end, so the list is put back in name order before it
        // is saved.
        sortMetadataByName(m_apiKeys);
        m_metadataStore->saveAPIKeys(m_apiKeys);
        // Folder lists are kept by kind: a folder known for passwords may still be missing from
        // the API keys' list.
        ensureFolder(record.folderPath, Type::apiKey);

        // From here on the password goes: first the record of its deletion, then its secret, then
        // its entry in the list.
        recordPasswordTombstones({passwordId}, date);
        m_keychain->deletePassword(passwordId);
        m_passwords.removeIf([&](const PasswordMetadata& p) { return p.id == passwordId; });
        // The shortened list goes out through writePasswords, as the emptied lists in
        // deleteAllItems do, while the list that gained a record above went through saveAPIKeys.
        m_metadataStore->writePasswords(m_passwords);

        publishCLIMetadataSnapshot();
        // Posted once, after both lists are final, so that a listener to either one does not find
        // the item in both lists or in neither.
        postChangeNotifications({QString::fromLatin1(VaultChangeNotificationCenter::vaultAPIKeysDidChange),
                                 QString::fromLatin1(VaultChangeNotificationCenter::vaultPasswordsDidChange)});
        // Moving the key out comes last because the steps above still read it. On an exception
        // nothing is returned.
        converted = std::move(key);
    });
    return converted;
}

// --- Copy --------------------------------------------------------------------------------------

namespace {

// A copy of the listed record `index` of the kind, with a new id and its own secrets, stored by
// the kind's add; the copy's id.
template <VaultItemType Kind>
QUuid copyOf(VaultRepository& repository, qsizetype index, const std::optional<QString>& folder, const QDateTime& time)
{
    using Traits = VaultKind<Kind>;
    // The list is indexed through as_const, so reading one record does not detach a shared Qt
    // list.
    typename Traits::Item copy =
        Traits::loadItem(A::keychain(repository), std::as_const(A::list<Kind>(repository))[index]);
    copy.id = QUuid::createUuid();
    // A null folder places the copy outside all folders; the source's own folder is not carried
    // over.
    copy.folderPath = folder;
    copy.createdAt = time;
    copy.modifiedAt = time;
    copy = Traits::Item::make(std::move(copy));
    // Everything that differs from the source has to be set before this call, since it stores the
    // copy.
    A::addItem<Kind>(repository, copy);
    // The id is still read after the wipe, so a kind's wipe must leave the id alone.
    Traits::wipe(copy);
    return copy.id;
}

} // namespace

// Returns the id of the copy, or nothing when no kind holds `id`. The source stays where it is,
// and the copy gets the current time both as created and as modified.
std::optional<QUuid> VaultRepository::copyItemToFolder(QUuid id, const std::optional<QString>& folderPath)
{
    std::optional<QUuid> copyId;
    writing([&] {
        // A path that normalises to nothing does not stop the copy; it is then stored without a
        // folder.
        const std::optional<QString> folder = normalizeFolderPath(folderPath);
        const QDateTime time = now();
        // The source is read from its kind's stored list; the add that stores the copy reads what
        // it needs itself.
        A::forStoredKindHolding(*this, id, A::Reread::kind, [&]<VaultItemType Kind>(bool) {
            // The index is looked up here, inside the callback, because the kind's list has just
            // been read again and an earlier index could point at another record.
            copyId = copyOf<Kind>(*this, A::indexOf(A::list<Kind>(*this), id), folder, time);
        });
    });
    return copyId;
}

// --- CLI access --------------------------------------------------------------------------------

namespace {

// Switches the records `selected` picks in each kind `covered` names, after reading every list
// again; each changed kind's records are merged in, then the snapshot is published and the kinds
// posted once. How many records changed.
template <typename Selected, typename Covered>
int switchCLIAccessWhere(VaultRepository& repository, bool enabled, Selected selected, Covered covered)
{
    // Noted before the reload, so that listsMatchStoreIf at the end is told how things stood when
    // the call began.
    const bool loaded = repository.hasLoadedVaultState();
    repository.reload();
    int total = 0;
    QStringList names;
    const auto switchKind = [&]<VaultItemType Kind>() {
        if (!covered(Kind))
            return;
        // A kind in which nothing changed adds no name and so posts nothing. If two passwords and
        // one note change, the result is 3, with two names and a single snapshot.
        if (const int changed = A::switchCLIAccess<Kind>(repository, enabled, selected); changed > 0) {
            total += changed;
            names.append(QString::fromLatin1(VaultKind<Kind>::notification));
        }
    };
    A::inKindOrder(switchKind);
    // When no record changed, nothing is published or posted.
    if (total > 0) {
        repository.publishCLIMetadataSnapshot();
        repository.postChangeNotifications(names);
    }
    // Every list was read and each written one read back.
    A::listsMatchStoreIf(repository, loaded);
    return total;
}

int switchIds(VaultRepository& repository, const QSet<QUuid>& ids, bool enabled)
{
    // Leaves before the reload, so an empty set costs no reading of the lists.
    if (ids.isEmpty())
        return 0;
    // The ids may belong to different kinds, so all kinds are searched. An id that no list holds
    // is passed over and not counted.
    return switchCLIAccessWhere(
        repository, enabled, [&](const auto& record) { return ids.contains(record.id); },
        [](VaultItemType) { return true; });
}

int switchFolder(VaultRepository& repository, const QString& path, std::optional<VaultItemType> type, bool enabled)
{
    // isInFolder expects a normalised folder, so the path is cleaned once here and not for each
    // record.
    const std::optional<QString> folder = VaultRepository::normalizeFolderPath(path);
    if (!folder)
        return 0;
    // Without a type the folder is switched in all kinds, with one only in that kind. Both
    // functions capture locals by reference, which is fine because they are used only during this
    // call.
    return switchCLIAccessWhere(
        repository, enabled,
        [&](const auto& record) { return VaultRepository::isInFolder(record.folderPath, *folder); },
        [&](VaultItemType kind) { return !type || *type == kind; });
}

} // namespace

// Returns the number of records changed, which can be smaller than the number of ids given.
int VaultRepository::enableCLIAccess(const QSet<QUuid>& ids)
{
    int result = 0;
    // The count leaves the block through the captured `result`, since it is computed inside the
    // transaction.
    writing([&] { result = switchIds(*this, ids, true); });
    return result;
}

int VaultRepository::disableCLIAccess(const QSet<QUuid>& ids)
{
    int result = 0;
    writing([&] { result = switchIds(*this, ids, false); });
    return result;
}

// Covers the items in subfolders as well. An unusable path changes nothing and gives 0.
int VaultRepository::enableCLIAccessInFolder(const QString& folderPath, std::optional<VaultItemType> type)
{
    int result = 0;
    writing([&] { result = switchFolder(*this, folderPath, type, true); });
    return result;
}

int VaultRepository::disableCLIAccessInFolder(const QString& folderPath, std::optional<VaultItemType> type)
{
    int result = 0;
    writing([&] { result = switchFolder(*this, folderPath, type, false); });
    return result;
}

// Saves lists that the caller has already edited in memory; each count says how many records of
// that kind changed. There is no reload here, because it would replace those edits with the stored
// lists.
int VaultRepository::saveChangedLists(int passwords, int apiKeys, int certificates, int notes, int sshKeys)
{
    const int total = passwords + apiKeys + certificates + notes + sshKeys;
    // With nothing changed, no transaction is opened and nothing is posted.
    if (total <= 0)
        return 0;
    writing([&] {
        QStringList names;
        // Only lists with a positive count are written and named: the counts 2, 0, 0, 1, 0 save
        // passwords and notes, post two names and return 3.
        const auto saveIf = [&]<VaultItemType Kind>(int count) {
            if (count <= 0)
                return;
            VaultKind<Kind>::save(*m_metadataStore, A::list<Kind>(*this));
            names.append(QString::fromLatin1(VaultKind<Kind>::notification));
        };
        saveIf.operator()<Type::password>(passwords);
        saveIf.operator()<Type::apiKey>(apiKeys);
        saveIf.operator()<Type::certificate>(certificates);
        saveIf.operator()<Type::secureNote>(notes);
        saveIf.operator()<Type::sshKey>(sshKeys);
        // Published once, after all changed lists are saved, so that the snapshot covers them
        // together.
        publishCLIMetadataSnapshot();
        postChangeNotifications(names);
    });
    return total;
}

// --- Favourites --------------------------------------------------------------------------------

void VaultRepository::togglePasswordFavorite(const QUuid& id)
{
    // As with add and update, the shared template does the work, and the five methods differ only
    // in the kind.
    A::toggleFavorite<Type::password>(*this, id);
}
void VaultRepository::toggleAPIKeyFavorite(const QUuid& id)
{
    A::toggleFavorite<Type::apiKey>(*this, id);
}
void VaultRepository::toggleCertificateFavorite(const QUuid& id)
{
    A::toggleFavorite<Type::certificate>(*this, id);
}
void VaultRepository::toggleNoteFavorite(const QUuid& id)
{
    A::toggleFavorite<Type::secureNote>(*this, id);
}
void VaultRepository::toggleSSHKeyFavorite(const QUuid& id)
{
    A::toggleFavorite<Type::sshKey>(*this, id);
}

// --- Delete all --------------------------------------------------------------------------------

namespace {

// Collects the ids into a set of its own, which is the form the tombstone methods take; it does
// not depend on the list afterwards.
template <typename Record>
QSet<QUuid> idsOf(const QList<Record>& records)
{
    QSet<QUuid> ids;
    ids.reserve(records.size());
    for (const Record& record : records)
        ids.insert(record.id);
    return ids;
}

// Deletes every secret of the listed items; how many items kept some.
template <VaultItemType Kind>
int deleteSecretsOfAll(VaultKeychainStoring& keychain, const QList<typename VaultKind<Kind>::Metadata>& records)
{
    // Counts items, not secrets: the first Error ends the work on that item, adds one, and the
    // loop goes on with the next. Exceptions of other types are not caught here and end the whole
    // deletion.
    int failures = 0;
    for (const auto& record : records) {
        try {
            VaultKind<Kind>::deleteSecrets(keychain, record.id);
        } catch (const Error&) {
            ++failures;
        }
    }
    return failures;
}

} // namespace

// The order matters: the lists in memory supply the ids for the tombstones and for the keychain,
// so they may be emptied only after both steps.
void VaultRepository::deleteAllItems()
{
    writing([&] {
        // Brings in items that another process may have stored, so that they get a tombstone and
        // lose their secrets too. Otherwise the empty lists written below would drop them without
        // either.
        reload();
        // One time for all tombstones, so the whole deletion counts as a single moment.
        const QDateTime deletion = now();
        recordPasswordTombstones(idsOf(m_passwords), deletion);
        recordAPIKeyTombstones(idsOf(m_apiKeys), deletion);
        recordCertificateTombstones(idsOf(m_certificates), deletion);
        recordNoteTombstones(idsOf(m_notes), deletion);
        recordSSHKeyTombstones(idsOf(m_sshKeys), deletion);

        // A keychain that refuses one item must not keep the others: the run goes on.
        const int failures = deleteSecretsOfAll<Type::password>(*m_keychain, m_passwords) +
                             deleteSecretsOfAll<Type::apiKey>(*m_keychain, m_apiKeys) +
                             deleteSecretsOfAll<Type::certificate>(*m_keychain, m_certificates) +
                             deleteSecretsOfAll<Type::secureNote>(*m_keychain, m_notes) +
                             deleteSecretsOfAll<Type::sshKey>(*m_keychain, m_sshKeys);
        // Failures are only logged, as a count without names or ids. The items leave the lists all
        // the same.
        if (failures > 0)
            m_log->warning(
                QStringLiteral("Secrets of %1 deleted items could not be removed from the keychain").arg(failures));

        // The stored lists are emptied before those in memory, so if a write throws, the item
        // lists in memory are still whole.
        m_metadataStore->writePasswords({});
        m_metadataStore->writeAPIKeys({});
        m_metadataStore->writeCertificates({});
        m_metadataStore->writeNotes({});
        m_metadataStore->writeSSHKeys({});
        m_passwords.clear();
        m_apiKeys.clear();
        m_certificates.clear();
        m_notes.clear();
        m_sshKeys.clear();
        // Folders follow the same order, store first and then memory. Folders that held no items
        // go as well.
        m_metadataStore->saveFolders({});
        m_folders.clear();

        publishCLIMetadataSnapshot();
        // All six names are posted whatever the lists held, so listeners also hear of kinds that
        // were already empty.
        postChangeNotifications({QString::fromLatin1(VaultChangeNotificationCenter::vaultPasswordsDidChange),
                                 QString::fromLatin1(VaultChangeNotificationCenter::vaultAPIKeysDidChange),
                                 QString::fromLatin1(VaultChangeNotificationCenter::vaultCertificatesDidChange),
                                 QString::fromLatin1(VaultChangeNotificationCenter::vaultNotesDidChange),
                                 QString::fromLatin1(VaultChangeNotificationCenter::vaultSSHKeysDidChange),
                                 QString::fromLatin1(VaultChangeNotificationCenter::vaultFoldersDidChange)});
    });
}

} // namespace kestrow
