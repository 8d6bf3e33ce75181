/*
 * Holds what the new-folder sheet edits and turns it into one request for a folder. Each setter
 * drops a value that changes nothing, then lets the notifier report the properties that depend on
 * the new one. The submit step announces the folder first and asks for dismissal second.
 */
#include "AuthenticatorUI/vault/CreateVaultFolderSheetModel.h"

#include "AuthenticatorUI/design/FolderMenu.h"
#include "AuthenticatorUI/vault/VaultItemForm.h"

#include "core/VaultItemType.h"

#include <QVariantMap>

namespace kestrow {

namespace {

bool isKind(VaultKind::Kind kind)
{
    return vaultItemTypeFromIndex(kind).has_value();
}

} // namespace

CreateVaultFolderSheetModel::CreateVaultFolderSheetModel(QObject* parent) : QObject(parent)
{
    m_notifier.reset();
}

void CreateVaultFolderSheetModel::setFolderPath(const QString& path)
{
    if (path == m_folderPath)
        return;
    m_folderPath = path;
    m_notifier.notify();
}

void CreateVaultFolderSheetModel::setFixedKind(VaultKind::Kind kind)
{
    // Normalised before the comparison, so an unknown value counts as AllKinds and sends nothing
    // when that is already set.
    kind = isKind(kind) ? kind : VaultKind::AllKinds;
    if (kind == m_fixedKind)
        return;
    m_fixedKind = kind;
    m_notifier.notify();
}

void CreateVaultFolderSheetModel::setSelectedKind(VaultKind::Kind kind)
{
    // Unlike the fixed kind, an unknown value is ignored here and the earlier choice stays.
    if (!isKind(kind) || kind == m_selectedKind)
        return;
    m_selectedKind = kind;
    m_notifier.notify();
}

std::optional<QString> CreateVaultFolderSheetModel::resolvedPath() const
{
    return design::resolvedFolderPath(m_folderPath, std::nullopt);
}

QVariantList CreateVaultFolderSheetModel::kindChoices()
{
    QVariantList list;
    for (VaultItemType kind : kAllVaultItemTypes)
        list.append(QVariantMap{{QStringLiteral("kind"), static_cast<int>(kind)},
                                {QStringLiteral("title"), displayName(kind)},
                                {QStringLiteral("symbol"), formSymbol(kind)}});
    return list;
}

void CreateVaultFolderSheetModel::reset(VaultKind::Kind fixedKind)
{
    m_folderPath.clear();
    m_fixedKind = isKind(fixedKind) ? fixedKind : VaultKind::AllKinds;
    // The picker needs a real kind to start from: AllKinds preselects Password, while a fixed kind
    // preselects itself.
    m_selectedKind = m_fixedKind != VaultKind::AllKinds ? m_fixedKind : VaultKind::Password;
    m_notifier.notify();
}

void CreateVaultFolderSheetModel::submit()
{
    const std::optional<QString> path = resolvedPath();
    if (!path)
        return;
    Q_EMIT created(*path, kind());
    Q_EMIT dismissRequested();
}

} // namespace kestrow
