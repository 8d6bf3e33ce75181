/*
 * Compares the kestrow references a workspace holds with the vault's items, then either prints the
 * comparison as a JSON plan or applies the rows a selection file picks. Both modes build the rows
 * anew with makeRows, and the apply finds its rows by id, so the ids are hashes of row content
 * that come out the same from one run to the next. check must come before run, since it makes sure
 * that exactly one mode is chosen. The apply checks the whole selection first, then edits env
 * files row by row and writes the config once at the end.
 */
#include "cli/commands/CliCommands.h"

#include "cli/CliApplication.h"
#include "cli/commands/CliCommandSupport.h"
#include "cli/commands/CliWorkspaceSupport.h"
#include "cli/CliListedItem.h"
#include "cli/ShellText.h"
#include "core/EnvFileParser.h"
#include "core/FolderPath.h"
#include "core/ItemReferenceKind.h"
#include "core/JsonDecoding.h"
#include "core/KestrowItemReference.h"
#include "platform/Files.h"
#include "workspace/WorkspaceFile.h"
#include "workspace/WorkspaceSelectionFile.h"
#include "workspace/WorkspaceSyncPlanPayload.h"

#include <QCryptographicHash>
#include <QSet>

namespace kestrow::CliCommands::WorkspaceSync {

using namespace CliCommandSupport;

namespace {

// Keeps 12 of the 64 hex digits of a SHA-256, that is 48 bits, so an id is 16 characters with its
// prefix and the same key gives the same id in each run.
QString hashedId(const QByteArray& key)
{
    return QStringLiteral("row-") +
           QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(12));
}

QString rowId(const CliWorkspaceSupport::Variable& variable)
{
    // The NUL keeps the parts apart: without it, name AB with reference C and name A with
    // reference BC would give one key. The status is left out, so a row keeps its id when only the
    // vault changes; apply therefore tests the present status again.
    return hashedId(variable.source.toUtf8() + '\0' + variable.name.toUtf8() + '\0' + variable.reference.toUtf8());
}

// A compared row with what the apply needs to act on it.
struct PlannedRow {
    WorkspaceSyncRowPayload row;
    QString source; // "binding", an env file's path, or "" for a vault item nothing references
};

// The bridge's own lookup: the item's id, or its name with letter case ignored, in the
// reference's folder when it names one.
QList<CliListedItem> matches(const QList<CliListedItem>& items, const KestrowItemReference& reference)
{
    QList<CliListedItem> found;
    for (const CliListedItem& item : items) {
        if (item.kind != reference.kind)
            continue;
        const bool named = item.id.compare(reference.name, Qt::CaseInsensitive) == 0 ||
                           item.name.compare(reference.name, Qt::CaseInsensitive) == 0;
        // A reference without a folder matches in every folder, so several items can come back.
        // makeRows calls a reference satisfied only when exactly one usable item is left.
        if (named && (!reference.folderPath || item.folderPath == reference.folderPath))
            found.append(item);
    }
    return found;
}

// The new reference is built from the item's name and folder, not its id, so it stops matching
// once the item is renamed or moved.
QString referenceTo(const CliListedItem& item)
{
    return makeVaultItemURI(item.kind, item.name, item.folderPath);
}

// Each reference the workspace holds compared with the vault's CLI-enabled items, and the
// CLI-enabled passwords and API keys of the workspace folder that nothing references. Without
// the vault's list every reference is unverified and proposes nothing.
QList<PlannedRow> makeRows(const CliWorkspaceSupport::Workspace& workspace, const QString& folder,
                           const std::optional<QList<CliListedItem>>& vault)
{
    QList<PlannedRow> rows;
    QSet<QString> referenced;
    for (const CliWorkspaceSupport::Variable& variable : CliWorkspaceSupport::variables(workspace)) {
        const std::optional<KestrowItemReference> reference = KestrowItemReference::parse(variable.reference);
        // A variable whose value does not parse as a reference gets no row, so a selection cannot
        // name it either.
        if (!reference)
            continue;
        WorkspaceSyncRowPayload row;
        row.id = rowId(variable);
        row.envName = variable.name;
        row.itemName = reference->name;
        row.itemType = ItemReferenceKinds::typeSegment(reference->kind);
        row.expectedReference = variable.reference;
        // A reference that names no folder is listed under the workspace folder, though its lookup
        // is not limited to that folder.
        row.folderPath = reference->folderPath.value_or(folder);
        // These two values last only when there is no vault list; with one, each branch of the
        // chain below sets both status and action.
        row.status = WorkspaceSyncStatus::unverified;
        row.action = WorkspaceSyncAction::skip;
        if (vault) {
            // A match that is not CLI-enabled is dropped here, so it counts as absent.
            QList<CliListedItem> usable;
            for (const CliListedItem& item : matches(*vault, *reference)) {
                if (item.isCliEnabled)
                    usable.append(item);
            }
            // The candidates for a repair: the reference's own folder and the item ids are
            // ignored, but the item must lie within the workspace folder. With the folder Work, a
            // reference to db in Work/old finds nothing usable if db now lives in Work/new, yet
            // finds it here and can be pointed there.
            QList<CliListedItem> sameName;
            for (const CliListedItem& item : *vault) {
                if (item.kind == reference->kind && item.isCliEnabled &&
                    item.name.compare(reference->name, Qt::CaseInsensitive) == 0 &&
                    folderPathIsWithin(item.folderPath, folder))
                    sameName.append(item);
            }
            // Tested first, so a reference that names a folder outside the workspace folder is
            // external even when an item matches it. One that names no folder cannot be external.
            if (reference->folderPath && !folderPathIsWithin(reference->folderPath, folder)) {
                row.status = WorkspaceSyncStatus::external;
                row.action = WorkspaceSyncAction::none;
            } else if (usable.size() == 1) {
                row.status = WorkspaceSyncStatus::satisfied;
                row.action = WorkspaceSyncAction::none;
                row.localReference = variable.reference;
                // Ids are recorded rather than names, because items in different folders can share
                // a name. The second loop leaves out whatever is recorded here.
                referenced.insert(usable.front().id);
            } else if (usable.isEmpty() && sameName.size() == 1) {
                row.status = WorkspaceSyncStatus::configMismatch;
                row.selected = true;
                row.action = WorkspaceSyncAction::repairConfig;
                row.localReference = referenceTo(sameName.front());
                referenced.insert(sameName.front().id);
            } else {
                // Also reached when the choice is not clear, not just when nothing is found. With
                // db in both Work/a and Work/b, a reference to db without a folder has two usable
                // items and ends here. Neither is recorded as referenced, so both can still show
                // up as extras below.
                row.status = WorkspaceSyncStatus::missingLocally;
                row.selected = true;
                row.action = WorkspaceSyncAction::none;
            }
        }
        rows.append({row, variable.source});
    }
    if (!vault)
        return rows;
    for (const CliListedItem& item : *vault) {
        const bool offered = item.kind == ItemReferenceKind::password || item.kind == ItemReferenceKind::apiKey;
        if (!offered || !item.isCliEnabled || referenced.contains(item.id) ||
            !folderPathIsWithin(item.folderPath, folder))
            continue;
        WorkspaceSyncRowPayload row;
        // Derived from the item's name; if the row is applied, this becomes the name of the
        // binding.
        row.envName = ShellText::secretVariableName(item.name);
        row.itemName = item.name;
        row.itemType = ItemReferenceKinds::typeSegment(item.kind);
        row.localReference = referenceTo(item);
        row.folderPath = item.folderPath.value_or(folder);
        row.status = WorkspaceSyncStatus::localExtra;
        // The plan proposes to leave the item out, so adding it takes an explicit addToConfig in
        // the selection.
        row.action = WorkspaceSyncAction::skip;
        // The item's id is part of the key so that two items with the same variable name and
        // reference still get separate rows. The word "vault" stands where a reference row has its
        // source.
        row.id = hashedId(QByteArray("vault") + '\0' + row.envName.toUtf8() + '\0' + row.localReference->toUtf8() +
                          '\0' + item.id.toUtf8());
        rows.append({row, QString()});
    }
    return rows;
}

std::optional<QList<CliListedItem>> vaultItems(CliApplication& app, const CliCommandLine& line)
{
    // A CliError becomes a warning and an empty optional, so a plan can still be printed; other
    // exceptions pass through. In an apply, the unverified rows that follow accept nothing but
    // none and skip.
    try {
        return app.listedItems(line);
    } catch (const CliError& error) {
        app.printError(QStringLiteral("kestrow: the vault's items could not be listed (%1); every row is unverified\n")
                           .arg(ShellText::displayText(error.message())));
        return std::nullopt;
    }
}

// The env file's line of `name` that holds `from` now holds `to`; a CR before the LF is kept.
void repointLine(const CliWorkspaceSupport::Workspace& workspace, const QString& path, const QString& name,
                 const QString& from, const QString& to)
{
    // Looked up afresh, since the file can have gone between the reading of the variables and this
    // write.
    const WorkspaceFile::Location location = WorkspaceFile::locate(workspace.root, path);
    if (location.lookup != WorkspaceFile::Lookup::found)
        throw CliError(CliErrorCode::failed,
                       QStringLiteral("%1 changed since the review; refresh it").arg(shown(path)));
    const WorkspaceFile::Contents contents = WorkspaceFile::read(location.resolvedPath);
    // A final newline gives an empty last piece, so the join below puts it back.
    QStringList lines = QString::fromUtf8(contents.bytes).split(u'\n');
    for (QString& lineText : lines) {
        const QList<EnvFileParser::Entry> entries = EnvFileParser::parse(lineText);
        // Each line is parsed by itself and must hold both the name and the old reference, so
        // comments, blank lines and a line of the same name with another value stay as they are.
        // The loop does not stop at the first hit: identical assignments are all changed.
        if (entries.size() != 1 || entries.front().key != name || entries.front().value != from)
            continue;
        const QString prefix =
            lineText.trimmed().startsWith(QStringLiteral("export ")) ? QStringLiteral("export ") : QString();
        // The line is put together again rather than patched: "  export DB=old" with a CR becomes
        // "export DB=new" with the CR, and the leading blanks are gone.
        lineText = prefix + name + u'=' + to + (lineText.endsWith(u'\r') ? QStringLiteral("\r") : QString());
    }
    WorkspaceFile::replace(location.resolvedPath, lines.join(u'\n').toUtf8(), contents.mode);
}

int apply(CliApplication& app, const CliCommandLine& line, const CliWorkspaceSupport::Workspace& workspace,
          const QList<PlannedRow>& rows)
{
    WorkspaceSyncSelectionPayload selection;
    try {
        selection =
            WorkspaceSyncSelectionPayload::decode(WorkspaceSelectionFile::readChecked(*line.workspace.applyJson));
    } catch (const FileError& error) {
        // Just this one code is explained as a refusal; other file errors go on to the caller
        // unchanged.
        if (error.code() != FileErrorCode::unsafeFile)
            throw;
        throw CliError(CliErrorCode::refused,
                       QStringLiteral("%1 is refused: a selection must be a regular file you own that "
                                      "nobody else can write, of at most 1 MiB")
                           .arg(shown(*line.workspace.applyJson)));
    } catch (const JsonDecodingError& error) {
        throw CliError(
            CliErrorCode::usage,
            QStringLiteral("%1 is not a sync selection: %2").arg(shown(*line.workspace.applyJson), error.message()));
    }
    // Tested after decoding, so a file of another schema that does not decode is reported as no
    // sync selection rather than by its number.
    if (selection.schemaVersion != 1)
        throw CliError(
            CliErrorCode::usage,
            QStringLiteral("The sync selection has schema %1; this tool reads 1").arg(selection.schemaVersion));
    // Every row is checked before anything is changed.
    QList<std::pair<const PlannedRow*, WorkspaceSyncAction>> chosen;
    for (const WorkspaceSyncRowSelection& selected : selection.rows) {
        const auto planned = std::find_if(rows.begin(), rows.end(),
                                          [&](const PlannedRow& candidate) { return candidate.row.id == selected.id; });
        if (planned == rows.end())
            throw CliError(CliErrorCode::failed,
                           QStringLiteral("Row %1 is not in the workspace any more; refresh the sync review")
                               .arg(shown(selected.id)));
        const WorkspaceSyncAction action = selected.action;
        // Each changing action belongs to one status: repairConfig to configMismatch and
        // addToConfig to localExtra, while none and skip fit every row. An addToConfig for a
        // satisfied row is therefore a usage error. The loop below depends on this test: rows of
        // those two statuses have a localReference, which it dereferences without looking. A new
        // action or status must keep that true.
        const bool fits =
            action == WorkspaceSyncAction::none || action == WorkspaceSyncAction::skip ||
            (action == WorkspaceSyncAction::repairConfig &&
             planned->row.status == WorkspaceSyncStatus::configMismatch) ||
            (action == WorkspaceSyncAction::addToConfig && planned->row.status == WorkspaceSyncStatus::localExtra);
        if (!fits)
            throw CliError(CliErrorCode::usage, QStringLiteral("Row %1 (%2) is %3; %4 does not apply to it")
                                                    .arg(shown(selected.id), shown(planned->row.envName),
                                                         WorkspaceSyncWire::statusText(planned->row.status),
                                                         WorkspaceSyncWire::actionText(action)));
        // The pointer leads into rows, which is const here and outlives chosen.
        chosen.append({&*planned, action});
    }
    // Binding changes gather in this one object and reach the disk in a single write after the
    // loop.
    QJsonObject config = CliWorkspaceSupport::readConfigObject(workspace);
    bool configChanged = false;
    int changed = 0;
    for (const auto& [planned, action] : chosen) {
        const WorkspaceSyncRowPayload& row = planned->row;
        // A repair goes to the place that holds the reference: a binding is rewritten in the
        // config, an env file's variable in that file. An added vault item has no such place yet
        // and becomes a config binding.
        if (action == WorkspaceSyncAction::addToConfig ||
            (action == WorkspaceSyncAction::repairConfig && planned->source == u"binding")) {
            WorkspaceConfigWriter::setBinding(config, row.envName, *row.localReference);
            configChanged = true;
            ++changed;
        } else if (action == WorkspaceSyncAction::repairConfig) {
            repointLine(workspace, planned->source, row.envName, *row.expectedReference, *row.localReference);
            ++changed;
        }
    }
    // Left out when only env files were touched, so the config is not rewritten without a change.
    if (configChanged)
        CliWorkspaceSupport::writeConfig(workspace, config);
    // Rows with none or skip are not counted, so a selection made up of those reports nothing to
    // change and still returns 0.
    app.print(changed == 0 ? QStringLiteral("Nothing to change.\n")
                           : QStringLiteral("Changed %1 binding%2.\n").arg(changed).arg(changed == 1 ? "" : "s"));
    return 0;
}

} // namespace

void check(CliCommandLine& line, const CliParsedWords& parsed)
{
    requireNoWords(line, parsed);
    // The two sides are equal when both modes are given (true, true) or neither is (false, false);
    // both cases end in the usage text.
    if (line.workspace.planJson == line.workspace.applyJson.has_value())
        usage(QStringLiteral("Usage: kestrow workspace sync [--folder F] --plan-json | --apply-json FILE"));
    // The result is dropped here; run works out the folder again for its own use.
    if (line.folder)
        normalizedFolder(*line.folder);
}

int run(CliApplication& app, const CliCommandLine& line)
{
    const CliWorkspaceSupport::Workspace workspace = CliWorkspaceSupport::locate(app);
    // A --folder wins over the config's folder. If the chosen one does not normalize, the config's
    // folder is used as written.
    const QString folder = normalizeFolderPath(line.folder.value_or(workspace.config.kestrowFolder))
                               .value_or(workspace.config.kestrowFolder);
    // The folder shapes the rows and their statuses, so an apply should be given the same --folder
    // as the plan it answers; otherwise a chosen row may be absent or have another status.
    const QList<PlannedRow> rows = makeRows(workspace, folder, vaultItems(app, line));
    if (line.workspace.applyJson)
        return apply(app, line, workspace, rows);
    WorkspaceSyncPlanPayload plan;
    plan.workspace = {workspace.config.name, workspace.root, folder};
    // The row's source stays out of the plan, which is why an apply has to rebuild the rows to
    // learn where a reference stands.
    for (const PlannedRow& planned : rows)
        plan.rows.append(planned.row);
    app.print(QString::fromUtf8(plan.encode()));
    return 0;
}

} // namespace kestrow::CliCommands::WorkspaceSync
