#include "cli/commands/CliCommands.h"

#include "cli/CliApplication.h"
#include "cli/commands/CliCommandSupport.h"
#include "cli/commands/CliWorkspaceSupport.h"
#include "core/FolderPath.h"
#include "core/ItemReferenceKind.h"
#include "core/JsonDecoding.h"
#include "core/KestrowItemReference.h"
#include <QCryptographicHash>
#include "platform/Files.h"
#include "workspace/WorkspaceSelectionFile.h"
#include "workspace/WorkspaceSyncPlanPayload.h"

namespace kestrow::CliCommands::WorkspaceSync {

using namespace CliCommandSupport;

namespace {

QString rowId(const CliWorkspaceSupport::Variable& variable)
{
    const QByteArray key = variable.source.toUtf8() + '\0' + variable.name.toUtf8() + '\0' + variable.reference.toUtf8();
    return QStringLiteral("row-") + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(12));
}

// Each reference the workspace holds, compared with nothing yet: the vault is not asked, so
// every row is unverified and proposes nothing.
WorkspaceSyncPlanPayload makePlan(const CliWorkspaceSupport::Workspace& workspace, const QString& folder)
{
    WorkspaceSyncPlanPayload plan;
    plan.workspace = {workspace.config.name, workspace.root, folder};
    for (const CliWorkspaceSupport::Variable& variable : CliWorkspaceSupport::variables(workspace)) {
        const std::optional<KestrowItemReference> reference = KestrowItemReference::parse(variable.reference);
        if (!reference)
            continue;
        WorkspaceSyncRowPayload row;
        row.id = rowId(variable);
        row.envName = variable.name;
        row.itemName = reference->name;
        row.itemType = ItemReferenceKinds::typeSegment(reference->kind);
        row.localReference = variable.reference;
        row.folderPath = reference->folderPath.value_or(folder);
        row.status = WorkspaceSyncStatus::unverified;
        row.selected = false;
        row.action = WorkspaceSyncAction::skip;
        plan.rows.append(row);
    }
    return plan;
}

int apply(CliApplication& app, const CliCommandLine& line, const WorkspaceSyncPlanPayload& plan)
{
    WorkspaceSyncSelectionPayload selection;
    try {
        selection = WorkspaceSyncSelectionPayload::decode(WorkspaceSelectionFile::readChecked(*line.workspace.applyJson));
    } catch (const FileError& error) {
        if (error.code() != FileErrorCode::unsafeFile)
            throw;
        throw CliError(CliErrorCode::refused, QStringLiteral("%1 is refused: a selection must be a regular file you own that "
                                                             "nobody else can write, of at most 1 MiB")
                                                  .arg(shown(*line.workspace.applyJson)));
    } catch (const JsonDecodingError& error) {
        throw CliError(CliErrorCode::usage, QStringLiteral("%1 is not a sync selection: %2").arg(shown(*line.workspace.applyJson), error.message()));
    }
    if (selection.schemaVersion != 1)
        throw CliError(CliErrorCode::usage, QStringLiteral("The sync selection has schema %1; this tool reads 1").arg(selection.schemaVersion));
    for (const WorkspaceSyncRowSelection& row : selection.rows) {
        const auto planned = std::find_if(plan.rows.begin(), plan.rows.end(), [&](const WorkspaceSyncRowPayload& candidate) { return candidate.id == row.id; });
        if (planned == plan.rows.end())
            throw CliError(CliErrorCode::failed, QStringLiteral("Row %1 is not in the workspace any more; refresh the sync review").arg(shown(row.id)));
        if (row.action != WorkspaceSyncAction::none && row.action != WorkspaceSyncAction::skip)
            throw CliError(CliErrorCode::usage, QStringLiteral("Row %1 (%2) was not compared with the vault, so %3 cannot apply to it")
                                                    .arg(shown(row.id), shown(planned->envName), WorkspaceSyncWire::actionText(row.action)));
    }
    app.print(QStringLiteral("Nothing to change.\n"));
    return 0;
}

} // namespace

void check(CliCommandLine& line, const CliParsedWords& parsed)
{
    requireNoWords(line, parsed);
    if (line.workspace.planJson == line.workspace.applyJson.has_value())
        usage(QStringLiteral("Usage: kestrow workspace sync [--folder F] --plan-json | --apply-json FILE"));
    if (line.folder)
        normalizedFolder(*line.folder);
}

int run(CliApplication& app, const CliCommandLine& line)
{
    const CliWorkspaceSupport::Workspace workspace = CliWorkspaceSupport::locate(app);
    const QString folder = normalizeFolderPath(line.folder.value_or(workspace.config.kestrowFolder)).value_or(workspace.config.kestrowFolder);
    const WorkspaceSyncPlanPayload plan = makePlan(workspace, folder);
    if (line.workspace.applyJson)
        return apply(app, line, plan);
    app.print(QString::fromUtf8(plan.encode()));
    if (!plan.rows.isEmpty())
        app.printError(QStringLiteral("kestrow: the references were not compared with the vault; every row is unverified\n"));
    return 0;
}

} // namespace kestrow::CliCommands::WorkspaceSync
