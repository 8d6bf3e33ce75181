// What the setup wizard's five plan sections show, built from the plan on every read.
#include "AuthenticatorUI/workspaces/wizards/WorkspaceSetupWizardViewModel.h"

namespace kestrow::wizards {

namespace {

// Carries its own spaces, so callers join bare parts: "a" and "b" become "a · b".
const QString kMiddleDot = QStringLiteral(" \u00B7 ");

} // namespace

// Uses the mode the wizard was opened with, not the plan's, so the title is right while the first
// preview is still loading. With no state it reads "Set up workspace".
QString WorkspaceSetupWizardViewModel::title() const
{
    return m_state && m_state->mode == WorkspaceSetupWizardMode::update ? QStringLiteral("Update workspace")
                                                                        : QStringLiteral("Set up workspace");
}

// Asks the plan for its mode, so it is false until a preview has been read, even when the wizard
// was opened for a first setup.
bool WorkspaceSetupWizardViewModel::planIsInit() const
{
    return m_state && m_state->plan && m_state->plan->mode == WorkspaceSetupWizardMode::initWorkspace;
}

// The folder the current plan was built for, which can differ from the one the user has typed
// since. The lines that announce what applying will do use this one, because the plan is what gets
// applied.
QString WorkspaceSetupWizardViewModel::planFolder() const
{
    return m_state && m_state->plan ? m_state->plan->workspace.kestrowFolder : QString();
}

QString WorkspaceSetupWizardViewModel::folderLine() const
{
    return QStringLiteral("Kestrow folder: ") + planFolder();
}

QString WorkspaceSetupWizardViewModel::workspaceName() const
{
    return m_state && m_state->plan ? m_state->plan->workspace.name : QString();
}

// The field holds just the leaf name, and setFolderName() puts "Workspaces/" back in front. Both
// go through setupFolderLeafName() with the workspace name as second argument, so what is shown
// and what is stored follow the same rule. The user's choice comes first and the plan's folder
// fills in when there is none.
QString WorkspaceSetupWizardViewModel::folderFieldText() const
{
    if (!m_state)
        return {};
    return setupFolderLeafName(m_state->kestrowFolder.value_or(planFolder()), workspaceName());
}

// Gives the whole chosen folder where the field shows its leaf. It does not fall back to the plan;
// a successful preview copies the plan's folder into the state, so there is a value from then on.
QString WorkspaceSetupWizardViewModel::folderAccessibleValue() const
{
    return m_state ? m_state->kestrowFolder.value_or(QString()) : QString();
}

// Empty when the plan removes nothing. Two files read "Removed managed env files: a.env, b.env".
QString WorkspaceSetupWizardViewModel::removedEnvFilesText() const
{
    if (!m_state || !m_state->plan || m_state->plan->removedEnvFiles.isEmpty())
        return {};
    return QStringLiteral("Removed managed env files: ") + m_state->plan->removedEnvFiles.join(QStringLiteral(", "));
}

// One row for each env file in the plan, deselected ones included, since this is the list in which
// they can be selected again.
QVariantList WorkspaceSetupWizardViewModel::envFiles() const
{
    QVariantList rows;
    if (!m_state || !m_state->plan)
        return rows;
    for (int i = 0; i < m_state->plan->envFiles.size(); ++i) {
        const WorkspaceSetupEnvFile& file = m_state->plan->envFiles[i];
        // The index is the position in plan.envFiles, which setEnvFileSelected() and
        // setEnvironmentSuggestionConfirmed() take back. Filtering or sorting these rows is
        // harmless only while each keeps that number. With 3 review items and 2 references the
        // counts read "3 detected row(s), 2 kestrow ref(s)". Without a suggestion the suggestion
        // text ends after "as ", so hasSuggestion has to be read along with it.
        rows.append(QVariantMap{
            {QStringLiteral("index"), i},
            {QStringLiteral("relativePath"), file.relativePath},
            {QStringLiteral("countsText"),
             QString::number(file.reviewItems.size()) + QStringLiteral(" detected row(s), ") +
                 QString::number(file.kestrowReferenceCount) + QStringLiteral(" kestrow ref(s)")},
            {QStringLiteral("selected"), file.selected},
            {QStringLiteral("hasSuggestion"), file.suggestedEnvironment.has_value()},
            {QStringLiteral("suggestionText"),
             QStringLiteral("Tag migrated items as ") + file.suggestedEnvironment.value_or(QString())},
            {QStringLiteral("suggestionConfirmed"), file.environmentSuggestionConfirmed.value_or(false)},
        });
    }
    return rows;
}

// Tells apart two empty cases that need different wording: "noEnvFiles" when the plan lists no
// files or there is no plan, and "noRows" when files exist but no selected one has review items.
// Deselecting every file therefore gives "noRows", not "noEnvFiles".
QString WorkspaceSetupWizardViewModel::secretsState() const
{
    if (!m_state || !m_state->plan || m_state->plan->envFiles.isEmpty())
        return QStringLiteral("noEnvFiles");
    for (int file : visibleEnvFiles()) {
        if (!m_state->plan->envFiles[file].reviewItems.isEmpty())
            return QStringLiteral("rows");
    }
    return QStringLiteral("noRows");
}

QString WorkspaceSetupWizardViewModel::selectAllAccessibleValue() const
{
    return allVisibleSecretsSelected() ? QStringLiteral("All selected") : QStringLiteral("Some deselected");
}

// Groups the detected secrets by env file, for the files that are selected at the moment.
QVariantList WorkspaceSetupWizardViewModel::secretGroups() const
{
    QVariantList groups;
    // This check also guarantees that m_state and its plan exist, which the loop below relies on
    // when it dereferences them.
    if (secretsState() != u"rows")
        return groups;
    for (int file : visibleEnvFiles()) {
        const WorkspaceSetupEnvFile& envFile = m_state->plan->envFiles[file];
        QVariantList rows;
        for (int item = 0; item < envFile.reviewItems.size(); ++item) {
            const WorkspaceSetupPlanSecret& secret = envFile.reviewItems[item];
            // The file and item numbers are positions in the plan, as setSecretIncluded() and
            // setSecretAction() expect them. With files 0 and 2 selected, the second group carries
            // file 2, not 1. Whether a row counts as included is read from its action and not from
            // its selected flag, the same test as in isSecretIncluded().
            rows.append(QVariantMap{
                {QStringLiteral("file"), file},
                {QStringLiteral("item"), item},
                {QStringLiteral("key"), secret.key},
                {QStringLiteral("typeLine"), secret.type + kMiddleDot + secret.confidence},
                {QStringLiteral("hasConflict"), secret.hasConflict},
                {QStringLiteral("action"), WorkspaceSetupWire::actionText(secret.action)},
                {QStringLiteral("included"), secret.action != WorkspaceSetupSecretAction::skip},
                {QStringLiteral("storeText"), QStringLiteral("Store: ") + secret.storePath},
                {QStringLiteral("replacementLine"), secret.replacementLine},
                {QStringLiteral("conflictText"),
                 secret.conflict ? QStringLiteral("Existing item: ") + *secret.conflict : QString()},
            });
        }
        // A selected file without review items still gets a group, with an empty row list, as long
        // as another selected file has some.
        groups.append(QVariantMap{{QStringLiteral("file"), file},
                                  {QStringLiteral("relativePath"), envFile.relativePath},
                                  {QStringLiteral("rows"), rows}});
    }
    return groups;
}

QVariantList WorkspaceSetupWizardViewModel::agentRules() const
{
    QVariantList rows;
    if (!m_state || !m_state->plan)
        return rows;
    for (int i = 0; i < m_state->plan->agentRules.size(); ++i) {
        const WorkspaceSetupAgentRule& rule = m_state->plan->agentRules[i];
        // The index is the position in plan.agentRules that setAgentRuleSelected() takes back.
        rows.append(QVariantMap{{QStringLiteral("index"), i},
                                {QStringLiteral("label"), rule.label},
                                {QStringLiteral("detail"), rule.targetPath + kMiddleDot + rule.state},
                                {QStringLiteral("selected"), rule.selected}});
    }
    return rows;
}

// Sums up what applying would cover, from the current selections. With 2 of 3 files selected, 4
// secrets and 1 rule it reads "2 env file(s), 4 secret row(s), 1 agent rule set(s)".
QString WorkspaceSetupWizardViewModel::reviewCounts() const
{
    if (!m_state || !m_state->plan)
        return {};
    const WorkspaceSetupPlanPayload& plan = *m_state->plan;
    qsizetype files = 0;
    for (const WorkspaceSetupEnvFile& file : plan.envFiles)
        files += file.selected ? 1 : 0;
    qsizetype rules = 0;
    for (const WorkspaceSetupAgentRule& rule : plan.agentRules)
        rules += rule.selected ? 1 : 0;
    return QString::number(files) + QStringLiteral(" env file(s), ") + QString::number(plan.selectedSecretCount()) +
           QStringLiteral(" secret row(s), ") + QString::number(rules) + QStringLiteral(" agent rule set(s)");
}

// Returns a key that names the note to show, not its text; storageNoteTitle() and
// folderNoteTitle() supply the titles.
QString WorkspaceSetupWizardViewModel::reviewNote() const
{
    if (!m_state || !m_state->plan)
        return {};
    // Checked before the mode, so a first setup with selected secrets gets the storage note. The
    // folder note is left for a first setup that stores none, and an update without secrets gets
    // no note.
    if (m_state->plan->selectedSecretCount() > 0)
        return QStringLiteral("storage");
    return m_state->plan->mode == WorkspaceSetupWizardMode::initWorkspace ? QStringLiteral("folder") : QString();
}

// Does not check for a plan and would read with an empty folder name. reviewNote() returns
// "storage" only when there is one.
QString WorkspaceSetupWizardViewModel::storageNoteTitle() const
{
    return QStringLiteral("Selected .env secrets will be stored in Kestrow under ") + planFolder() + u'.';
}

// Belongs to the "folder" note, which covers a first setup with no secret selected; that is why it
// speaks of the folder as created later.
QString WorkspaceSetupWizardViewModel::folderNoteTitle() const
{
    return planFolder() + QStringLiteral(" will be created when you store the first secret.");
}

// Follows nothingSelected(), which asks for more than an empty selection: a plan with a missing or
// unverified reference, or with a removed env file, gives no notice here.
QString WorkspaceSetupWizardViewModel::nothingSelectedNotice() const
{
    if (!m_state || !m_state->plan || !nothingSelected(*m_state->plan))
        return {};
    // The two modes differ in effect, so the wording does too: an update with no rules selected
    // takes the managed ones away, while a first setup writes just metadata.
    return m_state->plan->mode == WorkspaceSetupWizardMode::update
               ? QStringLiteral("No secrets or agent rules selected. Applying will remove any Kestrow-managed agent "
                                "rules from this workspace.")
               : QStringLiteral(
                     "No secrets or agent rules selected. Applying will create commit-safe workspace metadata only.");
}

// One display line for each reference, in the plan's order, and an empty list before the first
// plan.
QStringList WorkspaceSetupWizardViewModel::missingReferences() const
{
    QStringList lines;
    if (m_state && m_state->plan) {
        for (const WorkspaceSetupReference& reference : m_state->plan->missingReferences)
            lines.append(reference.displayLine);
    }
    return lines;
}

// Kept apart from missingReferences() so that references that could not be checked are not shown
// as missing.
QStringList WorkspaceSetupWizardViewModel::unverifiedReferences() const
{
    QStringList lines;
    if (m_state && m_state->plan) {
        for (const WorkspaceSetupReference& reference : m_state->plan->unverifiedReferences)
            lines.append(reference.displayLine);
    }
    return lines;
}

QString WorkspaceSetupWizardViewModel::guidanceFolderLine() const
{
    return QStringLiteral("Workspace folder: ") + planFolder();
}

// Wording that does not depend on the state. Sentences that name a folder or a count have methods
// of their own above, since they change with the plan. The angle brackets in the guidance command
// are placeholders for the user to fill in.
QVariantMap WorkspaceSetupWizardViewModel::texts() const
{
    return {
        {QStringLiteral("loadingTitle"), QStringLiteral("Building preview")},
        {QStringLiteral("loadingDetail"),
         QStringLiteral("Scanning env files and agent rule options without writing changes.")},
        {QStringLiteral("cancel"), QStringLiteral("Cancel")},
        {QStringLiteral("refresh"), QStringLiteral("Refresh preview")},
        {QStringLiteral("workspaceTitle"), QStringLiteral("Workspace")},
        {QStringLiteral("folderCaption"), QStringLiteral("Workspace vault folder")},
        {QStringLiteral("change"), QStringLiteral("Change\u2026")},
        {QStringLiteral("done"), QStringLiteral("Done")},
        {QStringLiteral("folderPrefix"), QStringLiteral("Workspaces")},
        {QStringLiteral("folderFieldName"), QStringLiteral("Workspace folder name")},
        {QStringLiteral("updatePreview"), QStringLiteral("Update preview")},
        {QStringLiteral("needsRefresh"), QStringLiteral("Preview needs refresh")},
        {QStringLiteral("envFilesTitle"), QStringLiteral("Env files")},
        {QStringLiteral("noEnvFiles"),
         QStringLiteral("No env files found. Workspace setup can still create commit-safe metadata.")},
        {QStringLiteral("secretsTitle"), QStringLiteral("Detected secrets")},
        {QStringLiteral("noSecretsNoFiles"),
         QStringLiteral("No env files were found, so there are no secrets to migrate right now.")},
        {QStringLiteral("noSecretRows"), QStringLiteral("No new secret rows detected in selected env files.")},
        {QStringLiteral("selectAll"), QStringLiteral("Select all visible secrets")},
        {QStringLiteral("actionLabel"), QStringLiteral("Action")},
        {QStringLiteral("update"), QStringLiteral("Update")},
        {QStringLiteral("reuse"), QStringLiteral("Reuse")},
        {QStringLiteral("skip"), QStringLiteral("Skip")},
        {QStringLiteral("guidanceTitle"), QStringLiteral("Add secrets after setup")},
        {QStringLiteral("guidanceClipboard"),
         QStringLiteral("Copy a secret, open Kestrow from the menu bar, and save it from the clipboard with Save to "
                        "workspace on. Kestrow can bind it to this workspace during save.")},
        {QStringLiteral("guidanceTerminal"), QStringLiteral("Or bind an existing CLI-enabled item from Terminal:")},
        {QStringLiteral("guidanceCommand"), QStringLiteral("kestrow workspace env add <NAME> <kestrow://...>")},
        {QStringLiteral("guidanceAfter"),
         QStringLiteral("After that, workspace run and agent commands can receive it as a normal env var.")},
        {QStringLiteral("agentRulesTitle"), QStringLiteral("Agent rules")},
        {QStringLiteral("reviewTitle"), QStringLiteral("Review")},
        {QStringLiteral("storageNoteLine1"),
         QStringLiteral("Your env files keep kestrow:// references instead of raw values.")},
        {QStringLiteral("storageNoteLine2"),
         QStringLiteral("Use workspace run or the configured agent rules to resolve them only when needed.")},
        {QStringLiteral("folderNoteLine"),
         QStringLiteral("Use Store Clipboard in Kestrow and keep Save to workspace enabled.")},
    };
}

} // namespace kestrow::wizards
