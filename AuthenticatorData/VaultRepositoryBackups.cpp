// The scrape backup manifests of the vault repository: reading a manifest note, finding the note
// that holds one backup, and folding stray manifests into the canonical one.
#include "AuthenticatorData/VaultRepository.h"

#include "AuthenticatorData/internal/VaultRepositoryKinds.h"

#include "core/VaultEnvironmentTags.h"

#include <algorithm>

namespace kestrow {

namespace {

const QString kBackupsFolder = QString::fromLatin1(BackupManifest::kBackupsFolder);
const QString kCanonicalTitle = QString::fromLatin1(BackupManifest::kCanonicalTitle);

// Both paths are normalised before they are compared, so two spellings that normalise alike count
// as the same folder.
bool isInBackupsFolder(const SecureNoteMetadata& note)
{
    return VaultRepository::normalizeFolderPath(note.folderPath) ==
           VaultRepository::normalizeFolderPath(kBackupsFolder);
}

// Title and folder must both match: a manifest note with the canonical title in another folder is
// still a stray to the merge.
bool isCanonical(const SecureNoteMetadata& note)
{
    return note.title == kCanonicalTitle && isInBackupsFolder(note);
}

} // namespace

// Entries that name no folder take the normalised `fallbackFolder`, while an entry's own folder is
// left as it is. With no fallback either, the entry stays without one.
BackupManifest VaultRepository::loadBackupManifest(const QUuid& noteId, const std::optional<QString>& fallbackFolder)
{
    QByteArray content = m_keychain->loadNote(noteId);
    BackupManifest manifest;
    try {
        manifest = BackupManifest::decode(content);
    } catch (...) {
        // The decrypted note is wiped on this path as well, before the decoding error goes on to
        // the caller.
        crypto::secureWipe(content);
        throw;
    }
    crypto::secureWipe(content);
    const std::optional<QString> folder = normalizeFolderPath(fallbackFolder);
    for (BackupManifestEntry& entry : manifest.backups)
        if (!entry.folderPath)
            entry.folderPath = folder;
    return manifest;
}

// Tries the recorded id first, then title plus folder, then a title that only one note bears. It
// searches `m_notes`, so the notes must be loaded beforehand.
std::optional<QUuid> VaultRepository::findBackupNote(const BackupManifestEntry& entry,
                                                     const std::optional<QString>& fallbackFolder) const
{
    // An id that does not parse, or that no loaded note has, is not an error: the search goes on
    // by title.
    if (entry.backupNoteId) {
        if (const std::optional<QUuid> id = json::parseUuid(*entry.backupNoteId))
            for (const SecureNoteMetadata& note : m_notes)
                if (note.id == *id)
                    return note.id;
    }
    QList<const SecureNoteMetadata*> candidates;
    for (const SecureNoteMetadata& note : m_notes)
        if (note.title == entry.backupNoteName)
            candidates.append(&note);
    std::optional<QString> folder = normalizeFolderPath(entry.folderPath);
    if (!folder)
        folder = normalizeFolderPath(fallbackFolder);
    if (folder)
        for (const SecureNoteMetadata* note : candidates)
            if (normalizeFolderPath(note->folderPath) == folder)
                return note->id;
    // The folder may differ if the title is unique. With an entry for folder C and one note of
    // that title in A, that note is returned; with one in A and another in B, the choice is
    // ambiguous and nothing is.
    if (candidates.size() == 1)
        return candidates.front()->id;
    return std::nullopt;
}

QByteArray VaultRepository::encodeBackupManifest(const BackupManifest& manifest)
{
    return manifest.encode();
}

// Returns true only when entries were added and everything was saved. `date` stamps the manifest
// and each note touched.
bool VaultRepository::mergeBackupManifests(const QDateTime& date)
{
    // Most vaults hold no stray manifest: the stored notes alone tell, so a vault not loaded yet
    // is not loaded whole (and kept) only to find nothing to merge.
    if (!m_hasLoadedVaultState) {
        const QList<SecureNoteMetadata> stored = m_metadataStore->loadNotes();
        if (std::none_of(stored.cbegin(), stored.cend(), [](const SecureNoteMetadata& note) {
                return BackupManifest::isManifestTitle(note.title) && !isCanonical(note);
            }))
            return false;
    }
    bool written = false;
    writing([&] {
        if (!m_hasLoadedVaultState)
            loadVaultState();

        QList<SecureNoteMetadata> strays;
        std::optional<SecureNoteMetadata> canonical;
        for (const SecureNoteMetadata& note : std::as_const(m_notes)) {
            if (!BackupManifest::isManifestTitle(note.title))
                continue;
            // The first canonical note in list order receives the entries; a further one is not
            // counted as a stray.
            if (!isCanonical(note))
                strays.append(note);
            else if (!canonical)
                canonical = note;
        }
        if (strays.isEmpty())
            return;

        BackupManifest manifest = canonical
                                      ? loadBackupManifest(canonical->id, kBackupsFolder)
                                      : BackupManifest{QString::fromLatin1(BackupManifest::kCurrentVersion), date, {}};
        // Entry ids decide what is a duplicate, and the first one seen wins. With a canonical
        // manifest holding a, and strays holding a, b and b, c, the result is a, b, c, with b
        // taken from the first stray.
        QSet<QString> known;
        for (const BackupManifestEntry& entry : manifest.backups)
            known.insert(entry.id);
        QSet<QUuid> referenced;
        bool changed = false;
        for (const SecureNoteMetadata& stray : strays) {
            for (BackupManifestEntry entry : loadBackupManifest(stray.id, stray.folderPath).backups) {
                if (known.contains(entry.id))
                    continue;
                known.insert(entry.id);
                // An entry whose note cannot be found is still added, keeping its own id and
                // folder fields.
                if (const std::optional<QUuid> note = findBackupNote(entry, stray.folderPath)) {
                    referenced.insert(*note);
                    entry.backupNoteId = json::uuidText(*note);
                    entry.folderPath = kBackupsFolder;
                }
                manifest.backups.append(std::move(entry));
                changed = true;
            }
        }
        // The strays are not deleted, so a later run finds them again and stops here, as their ids
        // are already known.
        if (!changed)
            return;

        if (!canonical) {
            SecureNoteMetadata note;
            note.id = QUuid::createUuid();
            note.title = kCanonicalTitle;
            note.folderPath = kBackupsFolder;
            note.createdAt = date;
            note.modifiedAt = date;
            note.isFavorite = false;
            note.isCliEnabled = true;
            note.isScraped = false;
            note.environments = VaultEnvironmentTags::normalize({});
            // The new note must be in the list before the loop and the save below, which work on
            // `m_notes`.
            m_notes.append(note);
            canonical = note;
        }
        manifest.lastUpdated = date;
        QByteArray content = encodeBackupManifest(manifest);
        try {
            // The content goes first: if this throws, the metadata save below is not reached.
            m_keychain->saveNote(content, canonical->id);
        } catch (...) {
            crypto::secureWipe(content);
            throw;
        }
        crypto::secureWipe(content);
        // `canonical` is a copy, so the list's own records are found by id. The backup notes move
        // too, matching the folder written into their entries above.
        for (SecureNoteMetadata& note : m_notes) {
            if (note.id == canonical->id || referenced.contains(note.id)) {
                note.folderPath = kBackupsFolder;
                note.modifiedAt = date;
            }
        }
        // A newly added canonical note stands at the end until this puts the list back in name
        // order.
        sortMetadataByName(m_notes);
        m_metadataStore->saveNotes(m_notes);
        ensureFolder(kBackupsFolder, VaultItemType::secureNote);
        publishCLIMetadataSnapshot();
        postChangeNotifications({QString::fromLatin1(VaultChangeNotificationCenter::vaultNotesDidChange)});
        written = true;
    });
    return written;
}

} // namespace kestrow
