/*
 * Reads the vault into a snapshot for the clipboard import and writes the chosen candidates back
 * as vault items. load() refreshes the repository, then collects the folder names and one index
 * entry per password, API key and note. store() uses that index to find the item to update; when
 * there is no single match, or the matched item is gone from the repository, it creates a new item
 * instead. The index is passed in by the caller and store() does not change it, so items stored
 * since the last load() are not in it. Either way store() returns the environment tags the item
 * ends up with.
 */
#include "AuthenticatorUI/clipboard/ClipboardImportItemWriter.h"

#include "AuthenticatorData/VaultRepository.h"
#include "core/Text.h"
#include "core/VaultEnvironmentTags.h"

#include <algorithm>

namespace kestrow {

namespace {

using Kind = SecretTextImportKind;
using Action = ClipboardSecretImportSaveAction;

// What every item stored fresh from the clipboard shares, whatever its kind: a new id, the chosen
// folder, both times, the command-line flag and the environment tags.
template <typename Item>
Item newItem(const std::optional<QString>& folder, const QDateTime& now, bool cliEnabled, const QStringList& tags)
{
    // Sets only the shared fields; the name, the secret and any expiry are left for the caller to
    // fill in, as they sit in different members for each item type.
    Item item;
    item.id = QUuid::createUuid();
    item.folderPath = folder;
    item.createdAt = now;
    item.modifiedAt = now;
    item.isCliEnabled = cliEnabled;
    item.environments = tags;
    return item;
}

} // namespace

// The lists are read only after loadVaultState() returns, so the snapshot shows the state just
// loaded. If the load throws, no snapshot is returned and the caller keeps what it had.
ClipboardImportVaultSnapshot ClipboardImportItemWriter::load()
{
    m_vault.loadVaultState();
    ClipboardImportVaultSnapshot snapshot;
    // Folders are listed per item type, so one that holds both passwords and notes comes up twice;
    // the contains check keeps a single entry for it.
    for (VaultItemType type : {VaultItemType::password, VaultItemType::apiKey, VaultItemType::secureNote}) {
        for (const QString& folder : m_vault.folders().value(type)) {
            if (!snapshot.folders.contains(folder))
                snapshot.folders.append(folder);
        }
    }
    // Case is ignored in the comparison, and the stable sort leaves names that compare equal in
    // the order they were collected, so the menu does not shuffle between loads of the same data.
    std::stable_sort(snapshot.folders.begin(), snapshot.folders.end(),
                     [](const QString& a, const QString& b) { return text::localizedCaseInsensitiveLess(a, b); });

    // Each entry carries the values the duplicate check works with: kind, name, folder and
    // normalized tags, plus the id to update. A note has no name, so its title takes that place.
    QList<ClipboardSecretImportExistingItemIndex::Entry> entries;
    for (const PasswordMetadata& item : m_vault.passwords())
        entries.append(
            {Kind::password, item.name, item.folderPath, item.id, VaultEnvironmentTags::normalize(item.environments)});
    for (const APIKeyMetadata& item : m_vault.apiKeys())
        entries.append(
            {Kind::apiKey, item.name, item.folderPath, item.id, VaultEnvironmentTags::normalize(item.environments)});
    for (const SecureNoteMetadata& item : m_vault.notes())
        entries.append({Kind::secureNote, item.title, item.folderPath, item.id,
                        VaultEnvironmentTags::normalize(item.environments)});
    snapshot.existingItems = ClipboardSecretImportExistingItemIndex(entries);
    return snapshot;
}

// Tries the update first and returns from inside it on success; everything else runs on to the
// creation below. Action::skip is not handled here and would create an item too, so the caller has
// to leave skipped candidates out before calling.
QStringList ClipboardImportItemWriter::store(const SecretTextImportCandidate& candidate, Action action,
                                             const ClipboardImportStoreOptions& options,
                                             const ClipboardSecretImportExistingItemIndex& existingItems)
{
    const QByteArray secret = candidate.secret.toUtf8();
    const std::optional<QString>& folder = options.folder;
    const QDateTime& now = options.now;
    const std::optional<QDateTime>& expiry = options.expiry;
    if (action == Action::updateExisting) {
        const auto found =
            existingItems.matchingEntries(candidate.kind, candidate.name, folder, options.environmentTags);
        // Only a single match says which item is meant. With none, or with two items of the same
        // kind, name, folder and tags, a new item is added and the existing ones stay untouched.
        if (found.size() == 1) {
            const QUuid id = found.front().itemID;
            // The index may be older than the repository, so the id is looked up again in the
            // current list before an update. An item removed since the load is not found and the
            // candidate is stored as new.
            const auto has = [&](const auto& list) {
                return std::any_of(list.cbegin(), list.cend(), [&](const auto& item) { return item.id == id; });
            };
            // Filled in by the update callbacks through the reference capture, so it holds the
            // stored record's tags only once the update call has run its callback.
            QStringList tags;
            // A password's or API key's own settings stay; its expiry is replaced only when one is
            // set here, and then it does not auto-destroy.
            const auto updated = [&](auto item, const auto& stored) {
                item.folderPath = folder;
                item.modifiedAt = now;
                // An update can turn command-line access on but not off: with enableCLI false and
                // the stored flag true, the item keeps true.
                item.isCliEnabled = options.enableCLI || stored.isCliEnabled;
                if (expiry) {
                    item.expiresAt = expiry;
                    item.autoDestroyOnExpiry = false;
                }
                // The caller is told the tags the record already had, not options.environmentTags,
                // because an update does not retag the item.
                tags = stored.environments;
                return item;
            };
            // The stored record is read inside the write, so what another writer changed meanwhile
            // in the fields this import does not own is kept, the item's auto-destroy among them
            // unless an expiry is set here.
            if (candidate.kind == Kind::password && has(m_vault.passwords())) {
                m_vault.updatePasswordFrom(id, [&](const PasswordMetadata& stored) {
                    PasswordItem item = updated(stored.makeItem(secret), stored);
                    // A candidate that came without a username leaves the stored one in place,
                    // unlike a new password, which falls back to its name.
                    item.username = candidate.username.value_or(stored.username);
                    return item;
                });
                return tags;
            }
            if (candidate.kind == Kind::apiKey && has(m_vault.apiKeys())) {
                m_vault.updateAPIKeyFrom(
                    id, [&](const APIKeyMetadata& stored) { return updated(stored.makeItem(secret), stored); });
                return tags;
            }
            if (candidate.kind == Kind::secureNote && has(m_vault.notes())) {
                // The note is built from an empty item instead of going through updated(), so each
                // stored field that must survive is copied by hand. A field added to
                // SecureNoteItem has to be added here as well, or an update resets it to its
                // default. The expiry option is not applied to notes.
                m_vault.updateNoteFrom(id, [&](const SecureNoteMetadata& stored) {
                    SecureNoteItem item;
                    item.id = stored.id;
                    item.title = stored.title;
                    item.content = secret;
                    item.folderPath = folder;
                    item.createdAt = stored.createdAt;
                    item.modifiedAt = now;
                    item.isFavorite = stored.isFavorite;
                    item.isCliEnabled = options.enableCLI || stored.isCliEnabled;
                    item.isScraped = stored.isScraped;
                    item.scrapeMachineName = stored.scrapeMachineName;
                    item.scrapeMachineId = stored.scrapeMachineId;
                    item.environments = stored.environments;
                    tags = stored.environments;
                    return item;
                });
                return tags;
            }
        }
    }
    // Reached for new candidates and for updates that found no single current item. Here the
    // chosen tags are written to the item and also returned.
    const QStringList& tags = options.environmentTags;
    switch (candidate.kind) {
    case Kind::password: {
        auto item = newItem<PasswordItem>(folder, now, options.enableCLI, tags);
        item.name = candidate.name;
        // A new password gets its own name as username when the candidate has none, so a candidate
        // "DB_PASS" without a username is stored with username "DB_PASS".
        item.username = candidate.username.value_or(candidate.name);
        item.password = secret;
        item.expiresAt = expiry;
        m_vault.addPassword(PasswordItem::make(item));
        break;
    }
    case Kind::apiKey: {
        auto item = newItem<APIKeyItem>(folder, now, options.enableCLI, tags);
        item.name = candidate.name;
        item.key = secret;
        item.expiresAt = expiry;
        m_vault.addAPIKey(APIKeyItem::make(item));
        break;
    }
    case Kind::secureNote: {
        auto item = newItem<SecureNoteItem>(folder, now, options.enableCLI, tags);
        item.title = candidate.name;
        item.content = secret;
        m_vault.addNote(SecureNoteItem::make(item));
        break;
    }
    }
    return tags;
}

} // namespace kestrow
