// The vault list's operations on folders and items: each changes the loaded records at once
// (VaultListRecords), so the rows show the result, and then makes it durable through the
// repository in a later turn, over the records stored at that moment; a failure reloads and
// is shown.
#include "AuthenticatorUI/vault/VaultListViewModel.h"

#include <QPointer>
#include <QTimer>

namespace kestrow {

using Type = VaultItemType;

namespace {

// Texts that are not UUIDs parse to the null id and are dropped, and repeated ids collapse into
// one. If nothing valid is left, the empty set makes the operations on a selection return without
// doing anything.
QSet<QUuid> idsOf(const QStringList& ids)
{
    QSet<QUuid> set;
    for (const QString& id : ids)
        if (const QUuid uuid(id); !uuid.isNull())
            set.insert(uuid);
    return set;
}

} // namespace

// --- Folders ---------------------------------------------------------------------------------

void VaultListViewModel::createFolder(const QString& path, VaultItemType kind)
{
    const std::optional<QString> folder = normalizeFolderPath(path);
    // When the records report that no folder was added, there is neither a signal nor a write to
    // the repository.
    if (!folder || !m_records.addFolder(*folder, kind))
        return;
    Q_EMIT changed();
    // The path and kind are captured by value because the write runs after this method has
    // returned.
    later([this, folder = *folder, kind] { m_repository.createFolder(folder, kind); });
}

void VaultListViewModel::deleteFolder(const QString& path, std::optional<VaultItemType> kind)
{
    const std::optional<QString> folder = normalizeFolderPath(path);
    // A path that normalises to nothing names no folder, so it must not reach the removal below.
    if (!folder)
        return;
    // Without a kind, every kind is collected in the order of kAllVaultItemTypes; with one, the
    // list holds just that kind.
    QList<VaultItemType> kinds;
    for (VaultItemType type : kAllVaultItemTypes)
        if (!kind || *kind == type)
            kinds.append(type);
    m_records.removeFolder(*folder, kinds);
    Q_EMIT changed();
    noteItemSet();
    // The timer is bound to this object, so the call is dropped if the model is destroyed first.
    QTimer::singleShot(0, this, [this, kinds, folder = *folder] { deleteFolderOfKinds(folder, kinds, 0); });
}

// Each success calls this method again with the next index, until the index equals the number of
// kinds. With five kinds and a failure at index 2, the folder is already gone from kinds 0 and 1,
// and kinds 3 and 4 are not tried; the reload then brings the list back in line with what is
// stored.
void VaultListViewModel::deleteFolderOfKinds(const QString& folder, const QList<VaultItemType>& kinds, qsizetype index)
{
    // One kind after the other, each awaited; the first failure ends the chain.
    if (index >= kinds.size())
        return;
    // The repository may answer after the model is gone, so the callback holds a guarded pointer
    // and checks it before any other use.
    QPointer<VaultListViewModel> self(this);
    try {
        m_repository.deleteFolder(folder, kinds[index], [self, folder, kinds, index](std::exception_ptr error) {
            if (!self)
                return;
            if (!error) {
                self->deleteFolderOfKinds(folder, kinds, index + 1);
                return;
            }
            self->loadItems();
            self->handleRepositoryError(error);
        });
    } catch (...) {
        // A failure can come as the callback's error or as an exception thrown by the call itself;
        // both end in the same reload and report.
        const std::exception_ptr error = std::current_exception();
        loadItems();
        handleRepositoryError(error);
    }
}

void VaultListViewModel::moveFolder(const QString& from, const QString& to, VaultItemType kind)
{
    const std::optional<QString> source = normalizeFolderPath(from);
    const std::optional<QString> target = normalizeFolderPath(to);
    // A folder cannot move onto itself or into its own subtree. The slash in the comparison
    // matters: "Work" may become "Workshop" but not "Work/Old".
    if (!source || !target || *target == *source || target->startsWith(*source + QLatin1Char('/')))
        return;
    m_records.renameFolder(*source, *target, kind);
    Q_EMIT changed();
    later([this, from = *source, to = *target, kind] { m_repository.moveFolder(from, to, kind); });
}

// The folder keeps its last segment and changes what stands before it: "Work/Servers" under
// "Archive" becomes "Archive/Servers", and with no parent it becomes "Servers".
void VaultListViewModel::moveFolderToParent(const QString& path, const std::optional<QString>& parent,
                                            VaultItemType kind)
{
    const std::optional<QString> folder = normalizeFolderPath(path);
    if (!folder)
        return;
    const QString name = folder->split(QLatin1Char('/')).last();
    const std::optional<QString> newParent = normalizeFolderPath(parent);
    if (!newParent) {
        moveFolder(*folder, name, kind);
        return;
    }
    if (*newParent == *folder || newParent->startsWith(*folder + QLatin1Char('/')))
        return;
    // Choosing the parent the folder already has rebuilds the same path, which moveFolder ignores.
    moveFolder(*folder, *newParent + QLatin1Char('/') + name, kind);
}

QStringList VaultListViewModel::moveFolderOptions(const QUuid& id) const
{
    const std::optional<VaultItemType> kind = itemType(id);
    return kind ? folderPathsWithAncestors(*kind) : QStringList{};
}

bool VaultListViewModel::itemFolderHasSubfolders(const QString& path, const QUuid& id) const
{
    const std::optional<VaultItemType> kind = itemType(id);
    return kind && hasSubfolders(path, *kind);
}

// --- Items -----------------------------------------------------------------------------------

int VaultListViewModel::setCLIAccessForItems(bool enabled, const QSet<QUuid>& ids)
{
    // Only the loaded records change here; the caller must store the change, and uses the count to
    // decide whether there is anything to store.
    const int count = m_records.setCLIAccess(enabled, ids);
    if (count > 0)
        Q_EMIT changed();
    return count;
}

int VaultListViewModel::setCLIAccessInFolder(bool enabled, const QString& path, std::optional<VaultItemType> kind)
{
    const int count = m_records.setCLIAccessInFolder(enabled, path, kind);
    if (count > 0)
        Q_EMIT changed();
    return count;
}

void VaultListViewModel::enableCLIAccessForSelection(const QSet<QUuid>& ids)
{
    if (ids.isEmpty())
        return;
    const auto apply = [this, ids] {
        // The change is counted again when it is applied, because an approval may come much later;
        // if no item changes by then, nothing is written.
        if (setCLIAccessForItems(true, ids) > 0)
            later([this, ids] { m_repository.enableCLIAccess(ids); });
    };
    // Opening one item to the command-line tool is the switch itself; opening many asks first.
    const int affected = m_records.cliAccessChanges(true, ids);
    // If each selected item already has access, the user is not asked at all.
    if (affected == 0)
        return;
    // What counts is the size of the selection, not the number of items that change: three
    // selected items of which one would change still need approval.
    if (ids.size() == 1) {
        apply();
        return;
    }
    // With nobody to ask, access for several items is not opened.
    if (!m_authorizeBulk)
        return;
    QPointer<VaultListViewModel> self(this);
    m_authorizeBulk(affected, [self, apply](bool approved) {
        // The apply function holds a plain pointer to the model, so the guarded pointer has to be
        // checked before it is called.
        if (self && approved)
            apply();
    });
}

void VaultListViewModel::disableCLIAccessForSelection(const QSet<QUuid>& ids)
{
    // Taking access away needs no approval. The call inside this condition already changes the
    // loaded records, so it must run just once.
    if (ids.isEmpty() || setCLIAccessForItems(false, ids) == 0)
        return;
    later([this, ids] { m_repository.disableCLIAccess(ids); });
}

void VaultListViewModel::enableCLIAccessForFolder(const QString& path, std::optional<VaultItemType> kind)
{
    const std::optional<QString> folder = normalizeFolderPath(path);
    if (!folder)
        return;
    const int affected = m_records.cliAccessChangesInFolder(true, *folder, kind);
    // A folder asks even when a single item would change, unlike a selection of one.
    if (affected == 0 || !m_authorizeBulk)
        return;
    QPointer<VaultListViewModel> self(this);
    m_authorizeBulk(affected, [self, folder = *folder, kind](bool approved) {
        // The order of the tests matters: the last one changes the records, so it may run only
        // once the model is known to exist and the user has approved.
        if (!self || !approved || self->setCLIAccessInFolder(true, folder, kind) == 0)
            return;
        self->later([self, folder, kind] { self->m_repository.enableCLIAccessInFolder(folder, kind); });
    });
}

void VaultListViewModel::disableCLIAccessForFolder(const QString& path, std::optional<VaultItemType> kind)
{
    const std::optional<QString> folder = normalizeFolderPath(path);
    if (!folder || setCLIAccessInFolder(false, *folder, kind) == 0)
        return;
    later([this, folder = *folder, kind] { m_repository.disableCLIAccessInFolder(folder, kind); });
}

void VaultListViewModel::moveItemToFolder(const QUuid& id, const std::optional<QString>& target)
{
    // A target that normalises to nothing is passed on as no folder, which takes the item out of
    // its folder.
    const std::optional<QString> folder = normalizeFolderPath(target);
    if (!m_records.moveItemToFolder(id, folder))
        return;
    Q_EMIT changed();
    later([this, id, folder] { m_repository.moveItemToFolder(id, folder); });
}

void VaultListViewModel::copyItemToFolder(const QUuid& id, const std::optional<QString>& target)
{
    const std::optional<QString> folder = normalizeFolderPath(target);
    // Unlike a move, the copy is not shown in the loaded records beforehand; here it exists only
    // once the repository has made it.
    later([this, id, folder] { m_repository.copyItemToFolder(id, folder); }, false);
}

void VaultListViewModel::toggleFavorite(const QUuid& id)
{
    const std::optional<VaultItemType> kind = itemType(id);
    if (!kind)
        return;
    // The kind is looked up now and captured, so the later turn can pick the repository call
    // without finding the item in the list again. The loaded records are not changed here first.
    later([this, id, kind = *kind] {
        switch (kind) {
        case Type::password:
            m_repository.togglePasswordFavorite(id);
            break;
        case Type::apiKey:
            m_repository.toggleAPIKeyFavorite(id);
            break;
        case Type::certificate:
            m_repository.toggleCertificateFavorite(id);
            break;
        case Type::secureNote:
            m_repository.toggleNoteFavorite(id);
            break;
        case Type::sshKey:
            m_repository.toggleSSHKeyFavorite(id);
            break;
        }
    });
}

void VaultListViewModel::deleteItem(const QUuid& id)
{
    deleteItems({id});
}

void VaultListViewModel::deleteItems(const QSet<QUuid>& ids)
{
    for (const QUuid& id : ids) {
        const std::optional<VaultItemType> kind = itemType(id);
        // An id the list does not know is skipped without stopping the others.
        if (!kind)
            continue;
        // Each item gets its own deferred deletion, and the loaded records are left as they are
        // until then.
        later([this, id, kind = *kind] {
            switch (kind) {
            case Type::password:
                m_repository.deletePassword(id);
                break;
            case Type::apiKey:
                m_repository.deleteAPIKey(id);
                break;
            case Type::certificate:
                m_repository.deleteCertificate(id);
                break;
            case Type::secureNote:
                m_repository.deleteNote(id);
                break;
            case Type::sshKey:
                m_repository.deleteSSHKey(id);
                break;
            }
        });
    }
}

// --- Order -----------------------------------------------------------------------------------

void VaultListViewModel::moveItem(const QUuid& id, VaultItemMoveDirection direction)
{
    // Reordering is refused while a search text is set, and a move the records do not make is not
    // sent to the repository.
    if (!searchText().isEmpty() || !m_records.move(id, direction))
        return;
    Q_EMIT changed();
    // Stored at once, over the order stored now rather than this copy of it.
    try {
        // This call is made directly and not through later, so its exceptions have to be handled
        // here.
        m_repository.moveItemAmongSiblings(id, direction);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        loadItems();
        handleRepositoryError(error);
    }
}

// --- The screen's side: ids as text, kinds as numbers ------------------------------------------

void VaultListViewModel::moveItemToFolderOf(const QString& id, const QString& folder)
{
    moveItemToFolder(QUuid(id), folder);
}

void VaultListViewModel::deleteItemsOf(const QStringList& ids)
{
    deleteItems(idsOf(ids));
}

void VaultListViewModel::setCLIAccessOf(const QStringList& ids, bool enabled)
{
    if (enabled)
        enableCLIAccessForSelection(idsOf(ids));
    else
        disableCLIAccessForSelection(idsOf(ids));
}

void VaultListViewModel::setCLIAccessInFolderOf(const QString& path, VaultKind::Kind kind, bool enabled)
{
    if (enabled)
        enableCLIAccessForFolder(path, vaultItemTypeFromIndex(kind));
    else
        disableCLIAccessForFolder(path, vaultItemTypeFromIndex(kind));
}

void VaultListViewModel::createFolderOf(const QString& path, VaultKind::Kind kind)
{
    // A new folder must belong to one kind, so one created from the list of every kind becomes a
    // password folder.
    createFolder(path, vaultItemTypeFromIndex(kind).value_or(VaultItemType::password));
}

void VaultListViewModel::deleteFolderOf(const QString& path, VaultKind::Kind kind)
{
    // Here no single kind means every kind, in contrast to createFolderOf.
    deleteFolder(path, vaultItemTypeFromIndex(kind));
}

int VaultListViewModel::cliAccessCountInFolder(const QString& path, VaultKind::Kind kind, bool enabled) const
{
    const std::optional<QString> folder = normalizeFolderPath(path);
    if (!folder)
        return 0;
    // This only counts the items that would change. Enabling access for a folder passes the same
    // count to its approval prompt, so the two numbers agree while the records stay the same.
    return m_records.cliAccessChangesInFolder(enabled, *folder, vaultItemTypeFromIndex(kind));
}

} // namespace kestrow
