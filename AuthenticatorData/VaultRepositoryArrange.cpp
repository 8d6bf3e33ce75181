// The arranging operations of the vault repository: the manual order of items, filing an item in
// a folder and moving a folder. Each works on the lists it re-reads inside its own transaction.
#include "AuthenticatorData/VaultFolderState.h"
#include "AuthenticatorData/VaultItemOrder.h"
#include "AuthenticatorData/VaultRepository.h"
#include "AuthenticatorData/internal/VaultRepositoryKinds.h"

namespace kestrow {

using A = VaultRepositoryAccess;
using Type = VaultItemType;

namespace {

template <typename Body>
void forKind(VaultItemType type, Body&& body)
{
    switch (type) {
    case Type::password:
        body.template operator()<Type::password>();
        break;
    case Type::apiKey:
        body.template operator()<Type::apiKey>();
        break;
    case Type::certificate:
        body.template operator()<Type::certificate>();
        break;
    case Type::secureNote:
        body.template operator()<Type::secureNote>();
        break;
    case Type::sshKey:
        body.template operator()<Type::sshKey>();
        break;
    }
}

// `path` with the folder `from` (normalised) replaced by `to`; none when it is not inside `from`.
std::optional<QString> rewrittenInto(const std::optional<QString>& path, const QString& from, const QString& to)
{
    const std::optional<QString> normalized = VaultRepository::normalizeFolderPath(path);
    if (!normalized)
        return std::nullopt;
    if (*normalized == from)
        return to;
    if (normalized->startsWith(from + QLatin1Char('/')))
        return to + normalized->mid(from.size());
    return std::nullopt;
}

} // namespace

bool VaultRepository::moveItemAmongSiblings(const QUuid& id, VaultItemMoveDirection direction)
{
    bool moved = false;
    // The id is copied: a caller may pass a reference into the list the change reads again.
    writing([&, id] {
        A::forStoredKindHolding(*this, id, A::Reread::kind, [&]<VaultItemType Kind>(bool current) {
            // The records are left as stored: only the order kept beside them changes.
            A::listsMatchStoreIf(*this, current);
            // The lists stay in the store's name order; the manual order is kept beside them as
            // ids, read again here so another window's arrangement is moved on from, not undone.
            // It is worked out on positions, so no record of the long list is copied.
            QMap<VaultItemType, QList<QUuid>> order = m_metadataStore->loadItemOrder();
            const auto& records = A::list<Kind>(*this);
            const std::optional<QList<qsizetype>> positions = vaultorder::movedAmongSiblings(
                id, records, vaultorder::manualOrderPositions(records, order.value(Kind)), direction);
            if (!positions)
                return;
            moved = true;
            QList<QUuid> ids;
            ids.reserve(positions->size());
            for (const qsizetype position : *positions)
                ids.append(records[position].id);
            order.insert(Kind, std::move(ids));
            m_metadataStore->saveItemOrder(order);
            postChangeNotifications({QString::fromLatin1(VaultKind<Kind>::notification)});
        });
    });
    return moved;
}

QMap<VaultItemType, QList<QUuid>> VaultRepository::manualOrder()
{
    return m_metadataStore->loadItemOrder();
}

bool VaultRepository::moveItemToFolder(const QUuid& id, const std::optional<QString>& folderPath)
{
    bool changed = false;
    // The id is copied: a caller may pass a reference into the list the change reads again.
    writing([&, id] {
        const std::optional<QString> folder = normalizeFolderPath(folderPath);
        A::forStoredKindHolding(*this, id, A::Reread::forSnapshot, [&]<VaultItemType Kind>(bool current) {
            auto record = std::as_const(A::list<Kind>(*this))[A::indexOf(A::list<Kind>(*this), id)];
            if (record.folderPath == folder) {
                A::listsMatchStoreIf(*this, current);
                return;
            }
            changed = true;
            record.folderPath = folder;
            record.modifiedAt = now();
            // Only the moved record is merged in; its name is unchanged, so the store keeps it
            // where it stands, and the list read back is the store's own.
            A::storeThenReadBack<Kind>(*this, [&] { VaultKind<Kind>::save(*m_metadataStore, {record}); });
            const VaultFolderDictionary folders = m_folders;
            ensureFolder(folder, Kind);
            publishCLIMetadataSnapshot();
            postChangeNotifications({QString::fromLatin1(VaultKind<Kind>::notification)});
            // A new folder is left to the next reload to read back.
            A::listsMatchStoreIf(*this, current && m_folders == folders);
        });
    });
    return changed;
}

void VaultRepository::moveFolder(const QString& from, const QString& to, VaultItemType type)
{
    const std::optional<QString> source = normalizeFolderPath(from);
    const std::optional<QString> target = normalizeFolderPath(to);
    if (!source || !target || *target == *source || target->startsWith(*source + QLatin1Char('/')))
        return;
    writing([&] {
        forKind(type, [&]<VaultItemType Kind>() {
            // Only the kind's own list and the folders take part, read again here (every list
            // when the snapshot, written from all of them, is published).
            A::rereadKind<Kind>(*this, A::Reread::forSnapshot);
            auto& records = A::list<Kind>(*this);
            const auto before = records;
            const QDateTime time = now();
            // Only the records that move are changed and merged in; the others are not copied.
            QList<typename VaultKind<Kind>::Metadata> movedRecords;
            for (const auto& record : std::as_const(records)) {
                if (std::optional<QString> moved = rewrittenInto(record.folderPath, *source, *target)) {
                    movedRecords.append(record);
                    movedRecords.back().folderPath = std::move(moved);
                    movedRecords.back().modifiedAt = time;
                }
            }
            const bool itemsMoved = !movedRecords.isEmpty();
            QStringList paths;
            QList<VaultFolderState> states;
            for (const QString& path : m_folders.value(Kind)) {
                if (std::optional<QString> moved = rewrittenInto(path, *source, *target)) {
                    states.append(VaultFolderState{Kind, *normalizeFolderPath(path), time, true});
                    states.append(VaultFolderState{Kind, *moved, time, false});
                    paths.append(*moved);
                } else {
                    paths.append(path);
                }
            }
            if (itemsMoved)
                A::storeThenReadBack<Kind>(*this, [&] { VaultKind<Kind>::save(*m_metadataStore, movedRecords); });
            const VaultFolderDictionary original = m_folders;
            bool foldersWritten = false;
            try {
                VaultFolderDictionary folders = m_folders;
                folders.insert(Kind, paths);
                saveFolders(folders);
                foldersWritten = true;
                if (!states.isEmpty())
                    m_metadataStore->saveFolderStates(states);
            } catch (...) {
                // What was written is put back, so the items stay with their folders. Should a
                // put-back fail too, the first failure is the one reported.
                try {
                    if (foldersWritten)
                        m_metadataStore->saveFolders(original);
                    if (itemsMoved)
                        VaultKind<Kind>::write(*m_metadataStore, before);
                } catch (...) {}
                m_folders = original;
                records = before;
                throw;
            }
            if (itemsMoved)
                postChangeNotifications({QString::fromLatin1(VaultKind<Kind>::notification)});
        });
    });
}

} // namespace kestrow
