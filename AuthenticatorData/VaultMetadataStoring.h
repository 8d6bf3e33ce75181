#pragma once

#include "AuthenticatorData/APIKeyMetadata.h"
#include "AuthenticatorData/CertificateMetadata.h"
#include "AuthenticatorData/PasswordMetadata.h"
#include "AuthenticatorData/SSHKeyMetadata.h"
#include "AuthenticatorData/SecureNoteMetadata.h"
#include "AuthenticatorData/VaultDeletionTombstone.h"
#include "AuthenticatorData/VaultFolderState.h"
#include "AuthenticatorData/VaultMetadataMerge.h"

#include <QList>
#include <QSet>

#include <cstdint>
#include <optional>

namespace kestrow {

// Everything about the vault but the secrets, as the repository holds it. Loads throw
// MetadataLoadError; saves throw MetadataLoadError (their load failed, nothing written) or
// KeychainError.
class VaultMetadataStoring {
public:
    virtual ~VaultMetadataStoring() = default;

    // Per kind: load (tombstoned entries removed), merge-save, overwrite, load tombstones and
    // merge-save tombstones. A load may be handed the list the caller holds from an earlier one:
    // a store that brings the list it read then up to date in place lets the caller's copy go
    // while it does, so the records another process changed do not cost a copy of the whole
    // list, and leaves the caller holding the changed list, even should the load fail after;
    // the caller's copy stays as it was otherwise.
    virtual QList<PasswordMetadata> loadPasswords(QList<PasswordMetadata>* held = nullptr) = 0;
    virtual void savePasswords(const QList<PasswordMetadata>& records) = 0;
    virtual void writePasswords(const QList<PasswordMetadata>& records) = 0;
    virtual QList<PasswordDeletionTombstone> loadPasswordTombstones() = 0;
    virtual void savePasswordTombstones(const QList<PasswordDeletionTombstone>& tombstones) = 0;

    virtual QList<APIKeyMetadata> loadAPIKeys(QList<APIKeyMetadata>* held = nullptr) = 0;
    virtual void saveAPIKeys(const QList<APIKeyMetadata>& records) = 0;
    virtual void writeAPIKeys(const QList<APIKeyMetadata>& records) = 0;
    virtual QList<APIKeyDeletionTombstone> loadAPIKeyTombstones() = 0;
    virtual void saveAPIKeyTombstones(const QList<APIKeyDeletionTombstone>& tombstones) = 0;

    virtual QList<CertificateMetadata> loadCertificates(QList<CertificateMetadata>* held = nullptr) = 0;
    virtual void saveCertificates(const QList<CertificateMetadata>& records) = 0;
    virtual void writeCertificates(const QList<CertificateMetadata>& records) = 0;
    virtual QList<CertificateDeletionTombstone> loadCertificateTombstones() = 0;
    virtual void saveCertificateTombstones(const QList<CertificateDeletionTombstone>& tombstones) = 0;

    virtual QList<SecureNoteMetadata> loadNotes(QList<SecureNoteMetadata>* held = nullptr) = 0;
    virtual void saveNotes(const QList<SecureNoteMetadata>& records) = 0;
    virtual void writeNotes(const QList<SecureNoteMetadata>& records) = 0;
    virtual QList<NoteDeletionTombstone> loadNoteTombstones() = 0;
    virtual void saveNoteTombstones(const QList<NoteDeletionTombstone>& tombstones) = 0;

    virtual QList<SSHKeyMetadata> loadSSHKeys(QList<SSHKeyMetadata>* held = nullptr) = 0;
    virtual void saveSSHKeys(const QList<SSHKeyMetadata>& records) = 0;
    virtual void writeSSHKeys(const QList<SSHKeyMetadata>& records) = 0;
    virtual QList<SSHKeyDeletionTombstone> loadSSHKeyTombstones() = 0;
    virtual void saveSSHKeyTombstones(const QList<SSHKeyDeletionTombstone>& tombstones) = 0;

    // The folder map with folder states applied.
    virtual VaultFolderDictionary loadFolders() = 0;
    // Writes the map in canonical form, replacing what is stored.
    virtual void saveFolders(const VaultFolderDictionary& folders) = 0;
    // Unites the map with the stored folders and writes the union.
    virtual void mergeAndSaveFolders(const VaultFolderDictionary& folders) = 0;
    virtual QList<VaultFolderState> loadFolderStates() = 0;
    // Merges the states into the stored ones and writes them.
    virtual void saveFolderStates(const QList<VaultFolderState>& states) = 0;

    // The manual order the window gave each kind's items: their ids in order. A kind without one
    // lists in name order. The order is a matter of display: a store may keep none.
    virtual QMap<VaultItemType, QList<QUuid>> loadItemOrder() { return {}; }
    virtual void saveItemOrder(const QMap<VaultItemType, QList<QUuid>>& order) { (void)order; }

    // Overwrites the kind's list with what it now holds less the records of `ids`: what the
    // overwrite of the loaded list without them stores, written as the change it is. Gives the
    // latest modification of each id it took out, so a removal's tombstone is dated without
    // another walk of the list.
    virtual QHash<QUuid, QDateTime> removeRecords(VaultItemType kind, const QSet<QUuid>& ids) = 0;

    // A mark of the very list a load or save of this store last gave for its kind (the list
    // itself, shared, not an equal copy), or none. Two marks of one kind bound the ids of every
    // record added, changed or removed between them, which changedBetween gives while the store
    // still knows them; none when it does not.
    virtual std::optional<std::uint64_t> listMark(const QList<PasswordMetadata>& records) { return unmarked(records); }
    virtual std::optional<std::uint64_t> listMark(const QList<APIKeyMetadata>& records) { return unmarked(records); }
    virtual std::optional<std::uint64_t> listMark(const QList<CertificateMetadata>& records)
    {
        return unmarked(records);
    }
    virtual std::optional<std::uint64_t> listMark(const QList<SecureNoteMetadata>& records)
    {
        return unmarked(records);
    }
    virtual std::optional<std::uint64_t> listMark(const QList<SSHKeyMetadata>& records) { return unmarked(records); }
    virtual std::optional<QList<QUuid>> changedBetween(VaultItemType kind, std::uint64_t from, std::uint64_t to)
    {
        (void)kind;
        (void)from;
        (void)to;
        return std::nullopt;
    }

    // Where `id`'s record stands in `records` (a list this store gave), or -1 when none of them
    // is the id's. A store that remembers what it wrote can tell without a walk over the list.
    virtual qsizetype positionOf(const QList<PasswordMetadata>& records, const QUuid& id) { return walked(records, id); }
    virtual qsizetype positionOf(const QList<APIKeyMetadata>& records, const QUuid& id) { return walked(records, id); }
    virtual qsizetype positionOf(const QList<CertificateMetadata>& records, const QUuid& id)
    {
        return walked(records, id);
    }
    virtual qsizetype positionOf(const QList<SecureNoteMetadata>& records, const QUuid& id)
    {
        return walked(records, id);
    }
    virtual qsizetype positionOf(const QList<SSHKeyMetadata>& records, const QUuid& id) { return walked(records, id); }

private:
    template <typename Records>
    static std::optional<std::uint64_t> unmarked(const Records&)
    {
        return std::nullopt;
    }
    template <typename Records>
    static qsizetype walked(const Records& records, const QUuid& id)
    {
        for (qsizetype i = 0; i < records.size(); ++i)
            if (records[i].id == id)
                return i;
        return -1;
    }
};

} // namespace kestrow
