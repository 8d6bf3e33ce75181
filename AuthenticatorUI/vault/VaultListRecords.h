#pragma once

#include "AuthenticatorData/VaultItemOrder.h"
#include "AuthenticatorData/VaultRepository.h"

#include "core/VaultItemType.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace kestrow {

// The secret-free records of the five kinds and the folder lists, as the vault list last loaded
// them, and the changes an operation makes to them at once, before the repository has made it
// durable: what a folder, a move, a switch or an order change does to the loaded lists. No
// repository, no signals: the list view model stores each change and reloads over a failure.
struct VaultListRecords {
    QList<PasswordMetadata> passwords;
    QList<APIKeyMetadata> apiKeys;
    QList<CertificateMetadata> certificates;
    QList<SecureNoteMetadata> notes;
    QList<SSHKeyMetadata> sshKeys;
    VaultFolderDictionary folders;

    // Calls `visit(kind, list)` for each kind's list, in kind order.
    template <typename Visit>
    void forEachList(Visit&& visit)
    {
        visit(VaultItemType::password, passwords);
        visit(VaultItemType::apiKey, apiKeys);
        visit(VaultItemType::certificate, certificates);
        visit(VaultItemType::secureNote, notes);
        visit(VaultItemType::sshKey, sshKeys);
    }
    template <typename Visit>
    void forEachList(Visit&& visit) const
    {
        visit(VaultItemType::password, passwords);
        visit(VaultItemType::apiKey, apiKeys);
        visit(VaultItemType::certificate, certificates);
        visit(VaultItemType::secureNote, notes);
        visit(VaultItemType::sshKey, sshKeys);
    }

    int totalCount() const;
    std::optional<VaultItemType> kindOf(const QUuid& id) const;

    // --- Folder lists --------------------------------------------------------------------------
    // The kind's stored folder list, or every kind's normalised and merged.
    QStringList folderPaths(std::optional<VaultItemType> kind) const;
    // Every listed folder of the kind and each folder above one, in the repository's order.
    QStringList folderPathsWithAncestors(VaultItemType kind) const;
    // Where the folder may move: every folder of the kind outside it.
    QStringList folderDestinations(const QString& path, VaultItemType kind) const;
    bool hasSubfolders(const QString& path, std::optional<VaultItemType> kind) const;
    static std::optional<QString> parentFolderPath(const QString& path);

    // --- Changes, each returning whether anything changed --------------------------------------
    // Lists `folder` (normalised) for the kind.
    bool addFolder(const QString& folder, VaultItemType kind);
    // Drops the folder, its subfolders and every item in them, for each of `kinds`.
    void removeFolder(const QString& folder, const QList<VaultItemType>& kinds);
    // Renames `source` to `target` (both normalised) in the kind's folder list and items.
    void renameFolder(const QString& source, const QString& target, VaultItemType kind);
    // Files the item in `folder` (normalised; none: the top level), listing the folder.
    bool moveItemToFolder(const QUuid& id, const std::optional<QString>& folder);
    // Sets the switch of the items among `ids`; how many changed.
    int setCLIAccess(bool enabled, const QSet<QUuid>& ids);
    // Sets the switch of the kind's items (every kind's: none) in the folder and its subfolders.
    int setCLIAccessInFolder(bool enabled, const QString& folder, std::optional<VaultItemType> kind);
    // How many switches those calls would change.
    int cliAccessChanges(bool enabled, const QSet<QUuid>& ids) const;
    int cliAccessChangesInFolder(bool enabled, const QString& folder, std::optional<VaultItemType> kind) const;
    // The item among its siblings (same kind, same folder) in the manual order.
    bool canMoveUp(const QUuid& id) const { return canMove(id, true); }
    bool canMoveDown(const QUuid& id) const { return canMove(id, false); }
    bool move(const QUuid& id, VaultItemMoveDirection direction);

private:
    bool canMove(const QUuid& id, bool up) const;
};

} // namespace kestrow
