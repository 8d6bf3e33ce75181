#include "cli/commands/CliCommands.h"

#include "cli/CliApplication.h"
#include "cli/commands/CliCommandSupport.h"
#include "cli/commands/CliWorkspaceSupport.h"
#include "core/JsonDecoding.h"
#include "platform/Files.h"
#include "workspace/WorkspaceAgentRules.h"
#include "workspace/WorkspaceRootLocator.h"
#include "workspace/WorkspaceSelectionFile.h"
#include "workspace/WorkspaceSetupPlanner.h"
#include "workspace/WorkspaceSetupSelectionPayload.h"

#include <QFileInfo>

namespace kestrow::CliCommands::WorkspaceSetup {

using namespace CliCommandSupport;

namespace {

WorkspaceSetupWizardMode modeOf(const CliCommandLine& line)
{
    return line.verb == CliVerb::workspaceUpdate ? WorkspaceSetupWizardMode::update : WorkspaceSetupWizardMode::initWorkspace;
}

// init works on the working directory itself, which may not be the home directory or above it.
QString initRoot(CliApplication& app)
{
    const QString directory = CliWorkspaceSupport::workingDirectory(app);
    const std::optional<QString> root = WorkspaceRootLocator::canonicalRoot(directory);
    const QString home = WorkspaceRootLocator::canonicalRoot(app.environment().paths.home()).value_or(app.environment().paths.home());
    if (!root)
        throw CliError(CliErrorCode::failed, QStringLiteral("Cannot read the directory %1").arg(shown(directory)));
    if (*root == u"/" || *root == home || home.startsWith(*root + u'/'))
        throw CliError(CliErrorCode::usage,
                       QStringLiteral("%1 holds other projects; run kestrow workspace init inside one project's directory")
                           .arg(shown(*root)));
    return *root;
}

WorkspaceSetupPlanner::Input plannerInput(CliApplication& app, const CliCommandLine& line, const std::optional<QString>& folder)
{
    WorkspaceSetupPlanner::Input input;
    input.mode = modeOf(line);
    input.folder = folder;
    input.agent = line.workspace.agent;
    if (input.mode == WorkspaceSetupWizardMode::update) {
        const CliWorkspaceSupport::Workspace workspace = CliWorkspaceSupport::locate(app);
        input.root = workspace.root;
        input.config = workspace.config;
    } else {
        input.root = initRoot(app);
    }
    return input;
}

int printPlan(CliApplication& app, const CliCommandLine& line)
{
    const WorkspaceSetupPlanPayload plan = WorkspaceSetupPlanner::plan(plannerInput(app, line, line.folder));
    app.print(QString::fromUtf8(plan.encode()));
    const qsizetype unverified = plan.unverifiedReferences.size();
    if (unverified > 0)
        app.printError(QStringLiteral("kestrow: %1 kestrow:// reference%2 not checked against the vault in a local preview\n")
                           .arg(unverified)
                           .arg(unverified == 1 ? " was" : "s were"));
    return 0;
}

WorkspaceSetupSelectionPayload readSelection(const QString& path)
{
    QByteArray bytes;
    try {
        bytes = WorkspaceSelectionFile::readChecked(path);
    } catch (const FileError& error) {
        if (error.code() == FileErrorCode::unsafeFile)
            throw CliError(CliErrorCode::refused,
                           QStringLiteral("%1 is refused: a selection must be a regular file you own that nobody else can "
                                          "write, of at most 1 MiB")
                               .arg(shown(path)));
        throw;
    }
    try {
        const WorkspaceSetupSelectionPayload selection = WorkspaceSetupSelectionPayload::decode(bytes);
        if (selection.schemaVersion != 1)
            throw CliError(CliErrorCode::usage, QStringLiteral("%1 has selection schema %2; this tool reads 1").arg(shown(path)).arg(selection.schemaVersion));
        return selection;
    } catch (const JsonDecodingError& error) {
        throw CliError(CliErrorCode::usage, QStringLiteral("%1 is not a workspace selection: %2").arg(shown(path), error.message()));
    }
}

// Every row the selection names must still be one the plan makes now: ids carry the file's
// contents, so a file edited since the preview names ids that no longer exist.
void requireCurrentRows(const WorkspaceSetupSelectionPayload& selection, const WorkspaceSetupPlanPayload& plan)
{
    for (const WorkspaceSetupEnvFileSelection& file : selection.envFiles) {
        const auto planned = std::find_if(plan.envFiles.begin(), plan.envFiles.end(),
                                          [&](const WorkspaceSetupEnvFile& candidate) { return candidate.relativePath == file.relativePath; });
        const auto stale = [&] {
            return CliError(CliErrorCode::failed,
                            QStringLiteral("%1 changed since the preview; refresh the preview").arg(shown(file.relativePath)));
        };
        if (planned == plan.envFiles.end())
            throw stale();
        for (const WorkspaceSetupSecretSelection& secret : file.secrets) {
            if (std::none_of(planned->reviewItems.begin(), planned->reviewItems.end(),
                             [&](const WorkspaceSetupPlanSecret& item) { return item.id == secret.id; }))
                throw stale();
        }
    }
    for (const WorkspaceSetupAgentRuleSelection& rule : selection.agentRules) {
        if (!WorkspaceAgentRules::find(rule.id))
            throw CliError(CliErrorCode::usage, QStringLiteral("The selection names an unknown agent rule %1").arg(shown(rule.id)));
    }
}

int apply(CliApplication& app, const CliCommandLine& line)
{
    const WorkspaceSetupSelectionPayload selection = readSelection(*line.workspace.applyJson);
    if (selection.mode != modeOf(line))
        throw CliError(CliErrorCode::usage, QStringLiteral("The selection is for workspace %1, not %2")
                                                .arg(WorkspaceSetupWire::modeText(selection.mode), WorkspaceSetupWire::modeText(modeOf(line))));
    const WorkspaceSetupPlanPayload plan = WorkspaceSetupPlanner::plan(plannerInput(app, line, selection.kestrowFolder));
    requireCurrentRows(selection, plan);
    // Storing the migrated values takes one batched, approved write to the vault, which the
    // bridge does not offer yet; nothing is written until it does, so no .env line ever points
    // at an item that was not stored.
    throw CliError(CliErrorCode::refused,
                   QStringLiteral("Applying a workspace plan needs the bridge's batched workspace write, which this Kestrow "
                                  "does not have yet; nothing was changed"));
}

} // namespace

void check(CliCommandLine& line, const CliParsedWords& parsed)
{
    requireNoWords(line, parsed);
    const CliWorkspaceOptions& options = line.workspace;
    const QString usageText = line.verb == CliVerb::workspaceUpdate
                                  ? QStringLiteral("Usage: kestrow workspace update --plan-json --local-preview | --apply-json FILE")
                                  : QStringLiteral("Usage: kestrow workspace init --plan-json --local-preview [--folder F] [--agent A] | --apply-json FILE");
    if (options.planJson == options.applyJson.has_value() || (options.localPreview && !options.planJson))
        usage(usageText);
    if (options.applyJson && (line.folder || options.agent))
        usage(QStringLiteral("--apply-json takes the folder and rules from the selection; drop --folder and --agent"));
    if (options.agent && !WorkspaceAgentRules::find(*options.agent))
        usage(QStringLiteral("--agent takes claude-code, codex, copilot, cursor or windsurf, not '%1'").arg(shown(*options.agent)));
    if (line.folder)
        normalizedFolder(*line.folder);
}

int run(CliApplication& app, const CliCommandLine& line)
{
    return line.workspace.applyJson ? apply(app, line) : printPlan(app, line);
}

} // namespace kestrow::CliCommands::WorkspaceSetup
