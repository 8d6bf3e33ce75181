// What the vault list's row and folder menus offer beyond the model's own operations: the path
// texts an item is copied as, the per-kind copy entries, the folder dialogs' calls and the
// folder export sheet.
#include "AuthenticatorUI/vault/VaultFailureText.h"
#include "AuthenticatorUI/vault/VaultItemForm.h"
#include "AuthenticatorUI/vault/VaultListViewModel.h"

#include "AuthenticatorUI/design/BrowseRules.h"
#include "AuthenticatorUI/design/ClipboardService.h"
#include "AuthenticatorUI/transfer/ExportViewModel.h"
#include "AuthenticatorUI/vault/KestrowCommandGeneratorSheetModel.h"

#include "core/KestrowItemReference.h"
#include "platform/Crypto.h"
#include "platform/Paths.h"

#include <QQmlEngine>
#include <QVariantMap>

namespace kestrow {

using Type = VaultItemType;

namespace {

// One copy entry of a row menu. A secret entry goes through the model's secret copy.
struct CopyEntry {
    // A plain entry's title has to begin with "Copy ": copyEntryOf cuts those five characters off
    // to label what it put on the clipboard.
    QString title;
    const char* symbol;
    bool secret;
};

// The order of the entries is a contract: copyEntries shows them in this order and copyEntryOf
// takes a position in the same list. For an SSH key, 0 is the public key, 1 the secret and 2 the
// fingerprint, so moving an entry here means changing copyEntryOf too.
QList<CopyEntry> copyEntriesOf(VaultItemType kind)
{
    const CopyEntry secret{secretCopyTitle(kind), "key", true};
    switch (kind) {
    case Type::password:
        return {{QStringLiteral("Copy Username"), "doc.on.doc", false}, secret};
    case Type::apiKey:
        return {secret};
    case Type::certificate:
    case Type::secureNote:
        // With no entries the menu has nothing to offer, and copyEntryOf refuses whatever index it
        // gets for these kinds.
        return {};
    case Type::sshKey:
        return {{QStringLiteral("Copy Public Key"), "doc.on.doc", false},
                secret,
                {QStringLiteral("Copy Fingerprint"), "fingerprint", false}};
    }
    return {};
}

} // namespace

// The uri format gives the item's reference alone. Any other format value gives a shell line that
// exports the reference under a variable name made from the item's name.
QString VaultListViewModel::itemPathText(const FolderItem& item, PathFormat format)
{
    const QString reference = itemReference(item);
    if (format == PathFormat::uri)
        return reference;
    return shellExportLine(makeShellVariableName(item.name()), reference);
}

bool VaultListViewModel::copyPathOf(const QString& id, int format)
{
    const std::optional<FolderItem> found = item(QUuid(id));
    if (!found)
        return false;
    return design::ClipboardService::shared().copyText(itemPathText(*found, static_cast<PathFormat>(format)),
                                                       QStringLiteral("Path"));
}

bool VaultListViewModel::copyFolderPathsOf(const QString& path, VaultKind::Kind kind, int format)
{
    const std::optional<QString> folder = normalizeFolderPath(path);
    QStringList lines;
    // Both sides are normalised before they are compared, and only items directly in the folder
    // are kept: for "Work", an item in "Work/Servers" adds no line.
    for (const FolderItem& entry : itemsInFolder(path, vaultItemTypeFromIndex(kind)))
        if (normalizeFolderPath(entry.folderPath()) == folder)
            lines.append(itemPathText(entry, static_cast<PathFormat>(format)));
    // Returning before the copy leaves the clipboard as it was.
    if (lines.isEmpty())
        return false;
    return design::ClipboardService::shared().copyText(lines.join(QLatin1Char('\n')), QStringLiteral("Paths"));
}

QVariantList VaultListViewModel::copyEntries(VaultKind::Kind kind)
{
    QVariantList entries;
    const std::optional<VaultItemType> type = vaultItemTypeFromIndex(kind);
    // A menu over every kind has no single type to take entries from, so it gets an empty list.
    if (!type)
        return entries;
    for (const CopyEntry& entry : copyEntriesOf(*type))
        entries.append(QVariantMap{{QStringLiteral("title"), entry.title},
                                   {QStringLiteral("symbol"), QString::fromLatin1(entry.symbol)},
                                   {QStringLiteral("secret"), entry.secret}});
    return entries;
}

// One symbol for each kind in the order of kAllVaultItemTypes, so a VaultKind value other than
// AllKinds is an index into it: Certificate is 2 and finds its symbol third.
QStringList VaultListViewModel::kindSymbols()
{
    QStringList symbols;
    for (const VaultItemType kind : kAllVaultItemTypes)
        symbols.append(formSymbol(kind));
    return symbols;
}

bool VaultListViewModel::copyEntryOf(const QString& id, int index)
{
    const std::optional<FolderItem> found = item(QUuid(id));
    if (!found)
        return false;
    // The entries are built again from the type of the item found, so the index is checked against
    // what that item really offers.
    const QList<CopyEntry> entries = copyEntriesOf(found->itemType());
    if (index < 0 || index >= entries.size())
        return false;
    // Secrets leave here, before any plain value is read, and go through copySecret alone.
    if (entries[index].secret)
        return copySecret(id);
    // The plain fields come from the record the list holds; they are copied as they are.
    QString value;
    // Each kind with a plain entry needs its own branch here; without one the value stays empty
    // and an empty text is copied.
    if (const auto* password = found->recordIf<PasswordMetadata>()) {
        value = password->username;
    } else if (const auto* key = found->recordIf<SSHKeyMetadata>()) {
        // Index 1 is the secret and has already returned, so an index other than 0 can only be 2,
        // the fingerprint.
        value = index == 0 ? key->publicKey : key->fingerprint;
    }
    // "Copy Public Key" becomes the label "Public Key".
    return design::ClipboardService::shared().copyText(value, entries[index].title.mid(5));
}

bool VaultListViewModel::copySelectedPathsOf(const QStringList& ids, int format)
{
    QSet<QUuid> selected;
    for (const QString& id : ids)
        selected.insert(QUuid(id));
    QStringList lines;
    // Walking the list rather than the ids puts the lines in the list's order. An id given twice
    // yields one line, and an id the list no longer holds yields none.
    for (const FolderItem& entry : folderItems())
        if (selected.contains(entry.id()))
            lines.append(itemPathText(entry, static_cast<PathFormat>(format)));
    if (lines.isEmpty())
        return false;
    return design::ClipboardService::shared().copyText(lines.join(QLatin1Char('\n')), QStringLiteral("Paths"));
}

KestrowCommandGeneratorRequest VaultListViewModel::commandRequestFor(const FolderItem& item,
                                                                     const KestrowCommandMachineIdentity& here)
{
    // An item adopted on another machine is found by the tool only when it looks at every machine.
    const bool foreign = item.visitRecord([&](const auto& record) {
        return KestrowCommandMachineIdentity::isFromAnotherMachine(record.isScraped, record.scrapeMachineName,
                                                                   record.scrapeMachineId, here);
    });
    return KestrowCommandGeneratorRequest::forItem(commandItemType(item.itemType()), item.name(), item.folderPath(),
                                                   foreign);
}

namespace {

QObject* commandSheet(KestrowCommandGeneratorRequest request)
{
    // The callback captures nothing from the list model, so the sheet can go on copying commands
    // after the model is gone.
    auto* sheet = new KestrowCommandGeneratorSheetModel(std::move(request), [](const QString& command) {
        design::ClipboardService::shared().copyText(command, QStringLiteral("Command"));
    });
    // The sheet has no parent; the QML engine's garbage collector frees it once no script refers
    // to it.
    QQmlEngine::setObjectOwnership(sheet, QQmlEngine::JavaScriptOwnership);
    return sheet;
}

} // namespace

QObject* VaultListViewModel::makeItemCommandSheet(const QString& id)
{
    const std::optional<FolderItem> found = item(QUuid(id));
    if (!found)
        return nullptr;
    return commandSheet(commandRequestFor(*found, KestrowCommandMachineIdentity::load(Paths::fromSystemEnvironment())));
}

QObject* VaultListViewModel::makeFolderCommandSheet(const QString& path, VaultKind::Kind kind)
{
    return commandSheet(KestrowCommandGeneratorRequest::forFolder(path, vaultItemTypeFromIndex(kind)));
}

void VaultListViewModel::copyItemToFolderOf(const QString& id, const QString& folder)
{
    copyItemToFolder(QUuid(id), folder);
}

// The new name has to come as a whole path, since it is handed to moveFolder as the target:
// renaming "Work/Old" takes "Work/New", and a bare "New" would move the folder to the top level.
// Without a single kind nothing happens.
void VaultListViewModel::renameFolderOf(const QString& from, const QString& to, VaultKind::Kind kind)
{
    if (const std::optional<VaultItemType> type = vaultItemTypeFromIndex(kind))
        moveFolder(from, to, *type);
}

void VaultListViewModel::moveFolderToParentOf(const QString& path, const QString& parent, VaultKind::Kind kind)
{
    if (const std::optional<VaultItemType> type = vaultItemTypeFromIndex(kind))
        moveFolderToParent(path, parent, *type);
}

QStringList VaultListViewModel::folderDestinationsOf(const QString& path, VaultKind::Kind kind) const
{
    const std::optional<VaultItemType> type = vaultItemTypeFromIndex(kind);
    return type ? folderDestinations(path, *type) : QStringList{};
}

QString VaultListViewModel::itemCountText(int count)
{
    return count == 1 ? QStringLiteral("1 item") : QStringLiteral("%1 items").arg(count);
}

// For "Work" with 3 items, placed and collapsed, the text is "Work, 3 items, Selected, Collapsed";
// when not placed, the "Selected" part drops out.
QString VaultListViewModel::folderAccessibleName(const QString& name, int count, bool placed, bool expanded)
{
    return name + QStringLiteral(", ") + itemCountText(count) +
           (placed ? QStringLiteral(", Selected, ") : QStringLiteral(", ")) +
           (expanded ? QStringLiteral("Expanded") : QStringLiteral("Collapsed"));
}

QString VaultListViewModel::rowAccessibleHint(bool isFolder, bool selecting)
{
    if (isFolder)
        return QStringLiteral("Double-click to expand or collapse");
    return selecting ? QStringLiteral("Double-click to toggle selection")
                     : QStringLiteral("Double-click to view details");
}

QString VaultListViewModel::listTitle(VaultKind::Kind kind, bool favoritesOnly)
{
    const std::optional<VaultItemType> type = vaultItemTypeFromIndex(kind);
    if (!type)
        return favoritesOnly ? QStringLiteral("Favorites") : QStringLiteral("All Items");
    const QString plural = displayName(*type);
    return favoritesOnly ? QStringLiteral("Favorite ") + plural : plural;
}

// The wider warning matches deleteFolder, which removes the folder from every kind when it is
// given none.
QString VaultListViewModel::folderDeletionMessage(const QString& path, VaultKind::Kind kind)
{
    return QStringLiteral("Delete '") + path +
           (vaultItemTypeFromIndex(kind) ? QStringLiteral("' and all items inside it?")
                                         : QStringLiteral("' and all items inside it across all vault categories?"));
}

// The path "Work/My Keys" with no kind becomes "work-my keys", then "work-my-keys", and gives
// "kestrow-vault-all-folder-work-my-keys-backup".
QString VaultListViewModel::folderExportFileNamePrefix(const QString& path, std::optional<VaultItemType> kind)
{
    const QString joined = path.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('-')).toLower();
    QString slug;
    // Going by code points keeps a letter outside the basic plane whole; as UTF-16 units it would
    // be two surrogates, neither of which counts as a letter.
    for (const char32_t scalar : joined.toUcs4()) {
        const QString character = QString::fromUcs4(&scalar, 1);
        const QChar::Category category = QChar::category(scalar);
        // Combining marks are kept so that a letter stored as a base and a separate accent does
        // not have its accent turned into a dash.
        const bool kept = scalar == U'-' || QChar::isLetterOrNumber(scalar) || category == QChar::Mark_NonSpacing ||
                          category == QChar::Mark_SpacingCombining || category == QChar::Mark_Enclosing;
        slug += kept ? character : QStringLiteral("-");
    }
    // A path that is empty or made only of slashes leaves no segments to build a name from.
    if (slug.isEmpty())
        slug = QStringLiteral("folder");
    return QStringLiteral("kestrow-vault-") + (kind ? rawValue(*kind) : QStringLiteral("all")) +
           QStringLiteral("-folder-") + slug + QStringLiteral("-backup");
}

QObject* VaultListViewModel::makeFolderExport(const QString& path, VaultKind::Kind kind)
{
    // A workspace folder is shared whole: every kind, whatever the list shows.
    const std::optional<VaultItemType> type =
        design::isWorkspaceFolderPath(path) ? std::nullopt : vaultItemTypeFromIndex(kind);
    try {
        ExportOmissions omitted;
        QByteArray data = m_repository.exportFolderItems(path, type, &omitted);
        if (!omitted.isEmpty()) {
            // A share that silently lacks items would be taken for the whole folder.
            crypto::secureWipe(data);
            m_folderExportError = QStringLiteral("These items could not be read, so the folder was not exported: ") +
                                  omitted.names.join(QStringLiteral(", "));
            Q_EMIT changed();
            return nullptr;
        }
        // The exported bytes are moved into the sheet, so this method holds no second copy that it
        // would have to wipe.
        auto* sheet =
            new transfer::ExportViewModel(std::move(data), folderExportFileNamePrefix(path, type), true, true, this);
        // The sheet wipes its bytes and passwords when it is dismissed, and then goes.
        connect(sheet, &transfer::ExportViewModel::dismissed, sheet, &QObject::deleteLater);
        // The sheet's life is managed in C++: deleteLater after its dismissal, or the destruction
        // of this model as its parent, frees it, so the engine's garbage collector must leave it
        // alone.
        QQmlEngine::setObjectOwnership(sheet, QQmlEngine::CppOwnership);
        return sheet;
    } catch (...) {
        // A failure reaches the screen in two parts: the null sheet, and this text, which is
        // announced through the changed signal.
        m_folderExportError =
            vaultFailureText(std::current_exception(), QStringLiteral("The folder could not be exported."));
        Q_EMIT changed();
        return nullptr;
    }
}

void VaultListViewModel::clearFolderExportError()
{
    m_folderExportError.clear();
    Q_EMIT changed();
}

} // namespace kestrow
