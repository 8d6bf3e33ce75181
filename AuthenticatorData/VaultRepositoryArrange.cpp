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

// Calls `body.operator()<Kind>()` for the kind whose list holds `id` first, in kind order;
// false when none does.
template <typename Body>
bool forKindHolding(VaultRepository& repository, const QUuid& id, Body&& body)
{
    const auto holds = [&]<VaultItemType Kind>() { return A::indexOf(A::list<Kind>(repository), id) >= 0; };
    if (holds.template operator()<Type::password>())
        return body.template operator()<Type::password>(), true;
    if (holds.template operator()<Type::apiKey>())
        return body.template operator()<Type::apiKey>(), true;
    if (holds.template operator()<Type::certificate>())
        return body.template operator()<Type::certificate>(), true;
    if (holds.template operator()<Type::secureNote>())
        return body.template operator()<Type::secureNote>(), true;
    if (holds.template operator()<Type::sshKey>())
        return body.template operator()<Type::sshKey>(), true;
    return false;
}

template <typename Body>
void forKind(VaultItemType type, Body&& body)
{
    switch (type) {
    case Type::password: body.template operator()<Type::password>(); break;
    case Type::apiKey: body.template operator()<Type::apiKey>(); break;
    case Type::certificate: body.template operator()<Type::certificate>(); break;
    case Type::secureNote: body.template operator()<Type::secureNote>(); break;
    case Type::sshKey: body.template operator()<Type::sshKey>(); break;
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
    writing([&] {
        reload();
        forKindHolding(*this, id, [&]<VaultItemType Kind>() {
            // The lists stay in the store's name order; the manual order is kept beside them as
            // ids, read again here so another window's arrangement is moved on from, not undone.
            QMap<VaultItemType, QList<QUuid>> order = m_metadataStore->loadItemOrder();
            auto records = vaultorder::inManualOrder(A::list<Kind>(*this), order.value(Kind));
            if (!vaultorder::moveAmongSiblings(id, records, direction))
                return;
            moved = true;
            QList<QUuid> ids;
            ids.reserve(records.size());
            for (const auto& record : records)
                ids.append(record.id);
            order.insert(Kind, std::move(ids));
            m_metadataStore->saveItemOrder(order);
            postChangeNotifications({QString::fromLatin1(VaultKind<Kind>::notification)});
        });
    });
    return moved;
}

QMap<VaultItemType, QList<QUuid>> VaultRepository::manualOrder() { return m_metadataStore->loadItemOrder(); }

bool VaultRepository::moveItemToFolder(const QUuid& id, const std::optional<QString>& folderPath)
{
    bool changed = false;
    writing([&] {
        reload();
        const std::optional<QString> folder = normalizeFolderPath(folderPath);
        forKindHolding(*this, id, [&]<VaultItemType Kind>() {
            auto& records = A::list<Kind>(*this);
            auto& record = records[A::indexOf(records, id)];
            if (record.folderPath == folder)
                return;
            changed = true;
            record.folderPath = folder;
            record.modifiedAt = now();
            VaultKind<Kind>::save(*m_metadataStore, records);
            ensureFolder(folder, Kind);
            publishCLIMetadataSnapshot();
            postChangeNotifications({QString::fromLatin1(VaultKind<Kind>::notification)});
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
        reload();
        forKind(type, [&]<VaultItemType Kind>() {
            auto& records = A::list<Kind>(*this);
            const auto before = records;
            bool itemsMoved = false;
            const QDateTime time = now();
            for (auto& record : records) {
                if (std::optional<QString> moved = rewrittenInto(record.folderPath, *source, *target)) {
                    record.folderPath = std::move(moved);
                    record.modifiedAt = time;
                    itemsMoved = true;
                }
            }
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
                VaultKind<Kind>::save(*m_metadataStore, records);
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
                } catch (...) {
                }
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
