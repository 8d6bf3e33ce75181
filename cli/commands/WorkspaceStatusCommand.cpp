/*
 * Prints a plain-text report on the located workspace and writes nothing to it here. run walks the
 * config's env files, bindings and agent rules and builds two things in step: structured lists for
 * WorkspaceStatusSummaryRenderer, and display strings for the lines that name files and bindings.
 * The renderer supplies the wording for agent rules and health. Once the report is printed the
 * command returns 0 whatever the health line says, so a script has to read the text to learn the
 * state.
 */
#include "cli/commands/CliCommands.h"

#include "cli/CliApplication.h"
#include "cli/commands/CliCommandSupport.h"
#include "cli/commands/CliWorkspaceSupport.h"
#include "workspace/WorkspaceAgentRules.h"
#include "workspace/WorkspaceEnvironmentSelectionStore.h"
#include "workspace/WorkspaceFile.h"
#include "workspace/WorkspaceStatusSummaryRenderer.h"

namespace kestrow::CliCommands::WorkspaceStatus {

using namespace CliCommandSupport;

void check(CliCommandLine& line, const CliParsedWords& parsed)
{
    requireNoWords(line, parsed);
}

int run(CliApplication& app, const CliCommandLine&)
{
    const CliWorkspaceSupport::Workspace workspace = CliWorkspaceSupport::locate(app);
    const WorkspaceConfigFile& config = workspace.config;

    QList<WorkspaceStatusManagedEnvFile> files;
    QStringList fileTexts;
    for (const QString& path : config.usableEnvFiles()) {
        // Reading and lookup answer different questions: a file that is found but gives no text is
        // not called missing, it is listed with 0 refs.
        const std::optional<QString> text = CliWorkspaceSupport::readText(workspace.root, path);
        const bool missing = WorkspaceFile::locate(workspace.root, path).lookup == WorkspaceFile::Lookup::missing;
        const int count = text ? int(std::max<qsizetype>(0, text->split(QStringLiteral("kestrow://")).size() - 1)) : 0;
        files.append({path, missing, count});
        fileTexts.append(
            missing ? shown(path) + QStringLiteral(" (missing)")
                    : QStringLiteral("%1 (%2 kestrow ref%3)").arg(shown(path)).arg(count).arg(count == 1 ? "" : "s"));
    }
    QList<WorkspaceStatusEnvBinding> bindings;
    QStringList bindingNames;
    for (const WorkspaceConfigFile::EnvBinding& binding : config.bindings()) {
        bindings.append({binding.name});
        bindingNames.append(shown(binding.name));
    }
    QList<WorkspaceStatusAgentRule> rules;
    for (const QString& id : config.rules()) {
        const std::optional<WorkspaceAgentRules::Rule> rule = WorkspaceAgentRules::find(id);
        // An id that find does not know still gets a row, as not installed. The order of the &&
        // keeps rule->file from being read on an empty optional.
        const bool installed = rule && WorkspaceAgentRules::stateOf(workspace.root, rule->file) ==
                                           WorkspaceAgentRules::FileState::installed;
        // agentRulesText is printed below without another shown(), so the title goes through it
        // here.
        rules.append({shown(WorkspaceAgentRules::title(id)), installed});
    }
    const WorkspaceStatusSummary summary = WorkspaceStatusSummaryRenderer::render(files, bindings, rules, 0, 0, {});
    const std::optional<QString> environment = WorkspaceEnvironmentSelectionStore::activeEnvironment(
        CliWorkspaceSupport::selectionStorePath(app), workspace.root);

    QString text;
    text += QStringLiteral("Workspace: %1\n").arg(shown(config.name));
    text += QStringLiteral("Root: %1\n").arg(shown(workspace.root));
    text += QStringLiteral("Kestrow folder: %1\n").arg(shown(config.kestrowFolder));
    text += QStringLiteral("Environment: %1\n")
                .arg(environment ? shown(*environment) : QStringLiteral("Default environment"));
    text += QStringLiteral("Managed env files: %1\n")
                .arg(fileTexts.isEmpty() ? QStringLiteral("none") : fileTexts.join(QStringLiteral(", ")));
    text += QStringLiteral("Env bindings: %1\n")
                .arg(bindingNames.isEmpty() ? QStringLiteral("none") : bindingNames.join(QStringLiteral(", ")));
    text += QStringLiteral("Agent rules: %1\n").arg(summary.agentRulesText);
    text += QStringLiteral("Auto-guard new tabs: %1\n")
                .arg(config.autoTabs() ? QStringLiteral("on") : QStringLiteral("off"));
    // One arg call with both values fills the places in a single pass, so a "%2" inside the
    // summary is not taken for a place.
    text += QStringLiteral("Health: %1 - %2\n").arg(summary.healthSummary, summary.healthDetail);
    app.print(text);
    return 0;
}

} // namespace kestrow::CliCommands::WorkspaceStatus
