/*
 * Sets up or updates a workspace: the tool builds a plan, the user edits the selections in it, and
 * the edited plan is handed back to the tool in a selection file. All of this lives in m_state,
 * which is empty while the wizard is closed and is replaced as a whole by store(). Edits of the
 * plan's selections go through editPlan(), which works on a copy. Each tool run starts after its
 * state has been stored, and its result is dropped if the wizard no longer owns that run. A typed
 * folder takes effect through a new preview, because a first setup cannot be applied while it
 * differs from the plan's folder.
 */
#include "AuthenticatorUI/workspaces/wizards/WorkspaceSetupWizardViewModel.h"

#include "AuthenticatorUI/workspaces/wizards/internal/WizardRuns.h"

#include "platform/Error.h"
#include "workspace/WorkspaceSetupSelectionPayload.h"

#include <QDir>
#include <QPointer>

namespace kestrow::wizards {

namespace {

// Positions come from the view and may be negative or belong to an older, longer plan; indexing a
// QList with one of those is not allowed.
bool inRange(int position, qsizetype size)
{
    return position >= 0 && position < size;
}

// Chooses the action from the conflict alone and does not remember an earlier one. A conflicting
// secret set to reuse becomes skip when it is excluded and update, not reuse, when it is included
// again.
WorkspaceSetupSecretAction includedAction(const WorkspaceSetupPlanSecret& secret, bool included)
{
    if (!included)
        return WorkspaceSetupSecretAction::skip;
    return secret.hasConflict ? WorkspaceSetupSecretAction::update : WorkspaceSetupSecretAction::create;
}

// Changes the flag and the action together. The row views read the action, so setting just one of
// them would let the display and the selection drift apart.
void setIncluded(WorkspaceSetupPlanSecret& secret, bool included)
{
    secret.selected = included;
    secret.action = includedAction(secret, included);
}

QString applyWord(WorkspaceSetupWizardMode mode)
{
    return mode == WorkspaceSetupWizardMode::update ? QStringLiteral("Apply update") : QStringLiteral("Apply setup");
}

// The project's own errors carry their message as a QString; for other exceptions what() is taken
// as UTF-8.
QString errorTextOf(const std::exception& error)
{
    if (const auto* ours = dynamic_cast<const Error*>(&error))
        return ours->message();
    return QString::fromUtf8(error.what());
}

} // namespace

// Turns the defaults that came with the plan into actual selections. It runs on each freshly
// decoded plan, so a refreshed preview discards the choices made in the one before.
void applySetupSelectionDefaults(WorkspaceSetupPlanPayload& plan)
{
    for (WorkspaceSetupEnvFile& file : plan.envFiles) {
        file.selected = file.selectedByDefault;
        for (WorkspaceSetupPlanSecret& secret : file.reviewItems) {
            secret.selected = secret.selectedByDefault;
            // A conflict overrides the default: the secret starts selected with the update action
            // even if the plan would have left it out. Without a conflict, a secret that is off by
            // default is set to skip, and one that is on keeps the action it was decoded with.
            if (secret.hasConflict) {
                secret.selected = true;
                secret.action = WorkspaceSetupSecretAction::update;
            } else if (!secret.selectedByDefault) {
                secret.action = WorkspaceSetupSecretAction::skip;
            }
        }
    }
    for (WorkspaceSetupAgentRule& rule : plan.agentRules)
        rule.selected = rule.selectedByDefault;
}

WorkspaceSetupWizardViewModel::WorkspaceSetupWizardViewModel(std::shared_ptr<const WorkspaceWizardServices> services,
                                                             QObject* parent)
    : QObject(parent), m_services(std::move(services))
{
    m_notifier.reset();
}

void WorkspaceSetupWizardViewModel::store(WorkspaceSetupWizardState state)
{
    m_state = std::move(state);
    m_notifier.notify();
}

// The command quoted in failure messages, without the leading "workspace" that startPreview()
// adds. The arguments and the fallback tool must stay the same as there, or the advice would name
// a different command from the one that ran.
QString WorkspaceSetupWizardViewModel::previewCommand(const WorkspaceSetupWizardState& state) const
{
    const QString tool =
        m_services->preferredAgenticTool ? m_services->preferredAgenticTool() : QStringLiteral("claudeCode");
    return setupPreviewArguments(state.mode, state.kestrowFolder, tool).join(u' ');
}

void WorkspaceSetupWizardViewModel::openWizard(const QString& root, WorkspaceSetupWizardMode mode,
                                               const std::optional<QString>& folder)
{
    WorkspaceSetupWizardState state;
    // A fresh id makes results of an earlier opening recognisable as stale, even for the same
    // root.
    state.id = QUuid::createUuid();
    state.root = QDir::cleanPath(root);
    state.mode = mode;
    state.kestrowFolder = folder;
    state.isLoading = true;
    // Stored before the run starts, because handlePreviewResult() looks for this state in m_state.
    store(state);
    startPreview(state);
}

void WorkspaceSetupWizardViewModel::startPreview(const WorkspaceSetupWizardState& started)
{
    const QString tool =
        m_services->preferredAgenticTool ? m_services->preferredAgenticTool() : QStringLiteral("claudeCode");
    QStringList words{QStringLiteral("workspace")};
    words += setupPreviewArguments(started.mode, started.kestrowFolder, tool);
    // The wizard can be destroyed while the tool runs; the pointer is then null and the result is
    // ignored.
    QPointer<WorkspaceSetupWizardViewModel> self(this);
    m_services->runTool(started.root, words, [self, started](const WorkspaceRunResult& result) {
        if (self)
            self->handlePreviewResult(result, started);
    });
}

void WorkspaceSetupWizardViewModel::cancel()
{
    // A running apply keeps the wizard open. closeQuietly() skips this check.
    if (!m_state || m_state->isApplying)
        return;
    closeQuietly();
}

void WorkspaceSetupWizardViewModel::closeQuietly()
{
    if (!m_state)
        return;
    m_state.reset();
    m_notifier.notify();
}

void WorkspaceSetupWizardViewModel::refreshPreview()
{
    if (!m_state)
        return;
    // Builds on the current state, so a folder typed since the last preview reaches the tool's
    // arguments.
    WorkspaceSetupWizardState state = startingRun(*m_state, &WorkspaceSetupWizardState::isLoading);
    store(state);
    startPreview(state);
}

void WorkspaceSetupWizardViewModel::handlePreviewResult(const WorkspaceRunResult& result,
                                                        const WorkspaceSetupWizardState& started)
{
    if (!owns(started))
        return;
    // Copies the current state, not the captured one, so that changes made during the run, such as
    // opening the folder editor, are kept.
    WorkspaceSetupWizardState state = *m_state;
    state.isLoading = false;
    if (!result.succeeded) {
        // Without a plan isApplyDisabled() is true, so nothing can be applied after a failed
        // preview.
        state.plan.reset();
        if (reportsMissingWorkspace(result)) {
            if (onMissingWorkspace)
                onMissingWorkspace();
            // Returns without storing the copy, so that the handler is free to close the wizard.
            return;
        }
        state.errorMessage = workspaceRunFailureMessage(QStringLiteral("Workspace preview failed"), result.errorText,
                                                        previewCommand(started));
        store(state);
        m_services->showStatus(QStringLiteral("Workspace preview failed."));
        return;
    }
    try {
        // decode() reports unreadable output by throwing. The plan is completed in a local
        // variable first, so a half-read one never reaches m_state.
        WorkspaceSetupPlanPayload plan = WorkspaceSetupPlanPayload::decode(result.output.toUtf8());
        applySetupSelectionDefaults(plan);
        // Takes over the folder the tool settled on, which makes the chosen folder and the plan's
        // equal and so allows applying. It has to be read before the plan is moved away on the
        // next line.
        state.kestrowFolder = plan.workspace.kestrowFolder;
        state.plan = std::move(plan);
        state.errorMessage.reset();
        store(state);
        m_services->showStatus(started.mode == WorkspaceSetupWizardMode::initWorkspace
                                   ? QStringLiteral("Workspace setup preview ready.")
                                   : QStringLiteral("Workspace update preview ready."));
    } catch (const std::exception& error) {
        state.errorMessage = workspacePreviewReadFailureMessage(QStringLiteral("Could not read workspace preview"),
                                                                errorTextOf(error), previewCommand(started));
        // Keeps the tool's raw output beside the message, since the run itself succeeded and its
        // text is what could not be read.
        state.resultOutput = result.output;
        store(state);
        m_services->showStatus(QStringLiteral("Workspace preview failed."));
    }
}

void WorkspaceSetupWizardViewModel::apply()
{
    // Checks the button's rule again, so a call that does not come through the enabled button is
    // refused too.
    if (!m_state || !m_state->plan || isApplyDisabled())
        return;
    WorkspaceSetupWizardState state = startingRun(*m_state, &WorkspaceSetupWizardState::isApplying);
    store(state);
    // The success message and the root to select are taken from the plan as it was sent, so the
    // callback holds its own copy.
    const WorkspaceSetupPlanPayload plan = *state.plan;
    QString path;
    // Encoding the selection and writing the file can both fail before any tool has started, so
    // this path has to end the applying state itself; no callback will do it.
    try {
        const QByteArray bytes = WorkspaceSetupSelectionPayload::fromPlan(plan, state.mode).encode();
        path = m_services->writeSelectionFile(QStringLiteral("kestrow-workspace-selection-"), bytes);
    } catch (const std::exception& error) {
        const QString word = applyWord(state.mode);
        // store() notified listeners just above, and one of them may have closed the wizard in the
        // meantime.
        if (m_state) {
            WorkspaceSetupWizardState failed = *m_state;
            failed.isApplying = false;
            failed.errorMessage = workspaceRunStartFailureMessage(word + QStringLiteral(" could not start"),
                                                                  errorTextOf(error), previewCommand(failed));
            store(failed);
        }
        m_services->showStatus(word + QStringLiteral(" failed. See details for next steps."));
        return;
    }
    const QStringList words{QStringLiteral("workspace"), WorkspaceSetupWire::modeText(state.mode),
                            QStringLiteral("--apply-json"), path};
    QPointer<WorkspaceSetupWizardViewModel> self(this);
    // Shares ownership of the services with the callback. If the wizard is gone when the tool
    // ends, the selection file can still be removed.
    const auto services = m_services;
    m_services->runTool(state.root, words, [self, services, path, state, plan](const WorkspaceRunResult& result) {
        if (self)
            self->handleApplyResult(result, path, state, plan);
        else if (services->removeSelectionFile)
            services->removeSelectionFile(path);
    });
}

void WorkspaceSetupWizardViewModel::handleApplyResult(const WorkspaceRunResult& result, const QString& selectionPath,
                                                      const WorkspaceSetupWizardState& started,
                                                      const WorkspaceSetupPlanPayload& plan)
{
    // Comes before every return below, so the file is removed after success, after failure and
    // also when the wizard has moved on to something else.
    if (m_services->removeSelectionFile)
        m_services->removeSelectionFile(selectionPath);
    if (!owns(started))
        return;
    WorkspaceSetupWizardState state = *m_state;
    state.isApplying = false;
    if (!result.succeeded) {
        if (reportsMissingWorkspace(result)) {
            if (onMissingWorkspace)
                onMissingWorkspace();
            return;
        }
        const QString word = applyWord(started.mode);
        state.errorMessage =
            workspaceRunFailureMessage(word + QStringLiteral(" failed"), result.errorText, previewCommand(started));
        store(state);
        m_services->showStatus(word + QStringLiteral(" failed."));
        return;
    }
    const QString planRoot = plan.workspace.root;
    // The plan's root wins because the tool may have resolved the workspace to another directory
    // than the one opened. With "/a/b" opened and "/a" in the plan, "/a" is selected; an empty
    // root in the plan leaves "/a/b".
    const QString selected = QDir::cleanPath(planRoot.isEmpty() ? started.root : planRoot);
    if (m_services->selectWorkspace)
        m_services->selectWorkspace(selected);
    // The plan and the started state are the callback's own copies, so the message below can still
    // read them once m_state is empty.
    m_state.reset();
    m_notifier.notify();
    m_services->showStatus(workspaceSetupApplySuccessMessage(plan, started.mode));
    if (m_services->refreshWorkspaces)
        m_services->refreshWorkspaces();
}

// --- Rules of the footer and the folder --------------------------------------------------------

QString WorkspaceSetupWizardViewModel::applyButtonTitle() const
{
    // A closed wizard reads "Apply setup", the same as a first setup whose plan has not arrived.
    if (!m_state || m_state->mode == WorkspaceSetupWizardMode::update)
        return m_state ? QStringLiteral("Apply update") : QStringLiteral("Apply setup");
    if (m_state->plan && nothingSelected(*m_state->plan))
        return QStringLiteral("Create workspace");
    return QStringLiteral("Apply setup");
}

// True when applying would have no secret, rule, reference or removed file to deal with. A plan
// with nothing ticked but one missing reference is therefore not empty, and the button stays at
// "Apply setup" instead of "Create workspace".
bool WorkspaceSetupWizardViewModel::nothingSelected(const WorkspaceSetupPlanPayload& plan) const
{
    bool anyRule = false;
    for (const WorkspaceSetupAgentRule& rule : plan.agentRules)
        anyRule = anyRule || rule.selected;
    return plan.selectedSecretCount() == 0 && !anyRule && plan.missingReferences.isEmpty() &&
           plan.unverifiedReferences.isEmpty() && plan.removedEnvFiles.isEmpty();
}

bool WorkspaceSetupWizardViewModel::isApplyDisabled() const
{
    if (!m_state || !m_state->plan || m_state->isLoading || m_state->isApplying)
        return true;
    // An update is not held back by the folder comparison below, which concerns first setups.
    if (m_state->plan->mode == WorkspaceSetupWizardMode::update)
        return false;
    const QString planFolderText = m_state->plan->workspace.kestrowFolder;
    const QString chosen = m_state->kestrowFolder.value_or(planFolderText);
    // The plan was made for its own folder, so after a change the preview must be refreshed first.
    // Both sides are normalised, so a mere difference in spelling that this removes does not block
    // applying.
    return normalizeWorkspaceFolderPath(chosen) != normalizeWorkspaceFolderPath(planFolderText);
}

// The same comparison as in isApplyDisabled(), but without regard to a running tool, so it tells
// the user why applying is off. The two must change together.
bool WorkspaceSetupWizardViewModel::needsFolderRefresh() const
{
    if (!m_state || !m_state->plan || m_state->plan->mode != WorkspaceSetupWizardMode::initWorkspace)
        return false;
    const QString planFolderText = m_state->plan->workspace.kestrowFolder;
    return normalizeWorkspaceFolderPath(m_state->kestrowFolder.value_or(planFolderText)) !=
           normalizeWorkspaceFolderPath(planFolderText);
}

void WorkspaceSetupWizardViewModel::setFolderExpanded(bool expanded)
{
    if (!m_state)
        return;
    WorkspaceSetupWizardState state = *m_state;
    state.isFolderCustomizationExpanded = expanded;
    store(state);
}

void WorkspaceSetupWizardViewModel::setFolderName(const QString& text)
{
    if (!m_state)
        return;
    WorkspaceSetupWizardState state = *m_state;
    // If the helper returns "demo", the folder becomes "Workspaces/demo". The plan keeps its old
    // folder, so needsFolderRefresh() turns true if the two differ.
    state.kestrowFolder = QStringLiteral("Workspaces/") + setupFolderLeafName(text, workspaceName());
    store(state);
}

// --- The common write and the plan's edits ---------------------------------------------------

void WorkspaceSetupWizardViewModel::editPlan(const std::function<bool(WorkspaceSetupPlanPayload&)>& edit)
{
    if (!m_state || !m_state->plan)
        return;
    // The edit works on a copy, and a false return discards it without a notification. An edit
    // must therefore return true for its change to last.
    WorkspaceSetupWizardState state = *m_state;
    if (edit(*state.plan))
        store(state);
}

// Leaves the secrets of the file as they are. They drop out of the visible groups and come back
// with the same actions when the file is selected again.
void WorkspaceSetupWizardViewModel::setEnvFileSelected(int file, bool selected)
{
    editPlan([&](WorkspaceSetupPlanPayload& plan) {
        if (!inRange(file, plan.envFiles.size()))
            return false;
        plan.envFiles[file].selected = selected;
        return true;
    });
}

void WorkspaceSetupWizardViewModel::setEnvironmentSuggestionConfirmed(int file, bool confirmed)
{
    editPlan([&](WorkspaceSetupPlanPayload& plan) {
        if (!inRange(file, plan.envFiles.size()))
            return false;
        plan.envFiles[file].environmentSuggestionConfirmed = confirmed;
        return true;
    });
}

void WorkspaceSetupWizardViewModel::setSecretIncluded(int file, int item, bool included)
{
    editPlan([&](WorkspaceSetupPlanPayload& plan) {
        if (!inRange(file, plan.envFiles.size()) || !inRange(item, plan.envFiles[file].reviewItems.size()))
            return false;
        setIncluded(plan.envFiles[file].reviewItems[item], included);
        return true;
    });
}

void WorkspaceSetupWizardViewModel::setSecretAction(int file, int item, const QString& actionWord)
{
    // A word that names no known action is ignored, and the row keeps the one it has.
    const std::optional<WorkspaceSetupSecretAction> action = WorkspaceSetupWire::actionFromText(actionWord);
    if (!action)
        return;
    editPlan([&](WorkspaceSetupPlanPayload& plan) {
        if (!inRange(file, plan.envFiles.size()) || !inRange(item, plan.envFiles[file].reviewItems.size()))
            return false;
        WorkspaceSetupPlanSecret& secret = plan.envFiles[file].reviewItems[item];
        secret.action = *action;
        // Keeps the flag in step with the action, as setIncluded() does, but allows actions such
        // as reuse that setIncluded() does not choose.
        secret.selected = *action != WorkspaceSetupSecretAction::skip;
        return true;
    });
}

void WorkspaceSetupWizardViewModel::setVisibleSecretsIncluded(bool included)
{
    setVisibleSecretsIncluded(visibleEnvFiles(), included);
}

// Changes all rows in one edit, so there is a single notification however many files are listed. A
// position out of range is passed over instead of cancelling the whole edit, unlike in the setters
// for one row.
void WorkspaceSetupWizardViewModel::setVisibleSecretsIncluded(const QList<int>& files, bool included)
{
    editPlan([&](WorkspaceSetupPlanPayload& plan) {
        for (int file : files) {
            if (!inRange(file, plan.envFiles.size()))
                continue;
            for (WorkspaceSetupPlanSecret& secret : plan.envFiles[file].reviewItems)
                setIncluded(secret, included);
        }
        return true;
    });
}

void WorkspaceSetupWizardViewModel::setAgentRuleSelected(int rule, bool selected)
{
    editPlan([&](WorkspaceSetupPlanPayload& plan) {
        if (!inRange(rule, plan.agentRules.size()))
            return false;
        plan.agentRules[rule].selected = selected;
        return true;
    });
}

bool WorkspaceSetupWizardViewModel::isEnvFileSelected(int file) const
{
    return m_state && m_state->plan && inRange(file, m_state->plan->envFiles.size()) &&
           m_state->plan->envFiles[file].selected;
}

bool WorkspaceSetupWizardViewModel::isEnvironmentSuggestionConfirmed(int file) const
{
    return m_state && m_state->plan && inRange(file, m_state->plan->envFiles.size()) &&
           m_state->plan->envFiles[file].environmentSuggestionConfirmed.value_or(false);
}

WorkspaceSetupSecretAction WorkspaceSetupWizardViewModel::secretAction(int file, int item) const
{
    if (!m_state || !m_state->plan || !inRange(file, m_state->plan->envFiles.size()) ||
        !inRange(item, m_state->plan->envFiles[file].reviewItems.size()))
        return WorkspaceSetupSecretAction::skip;
    return m_state->plan->envFiles[file].reviewItems[item].action;
}

bool WorkspaceSetupWizardViewModel::isSecretIncluded(int file, int item) const
{
    return secretAction(file, item) != WorkspaceSetupSecretAction::skip;
}

bool WorkspaceSetupWizardViewModel::isAgentRuleSelected(int rule) const
{
    return m_state && m_state->plan && inRange(rule, m_state->plan->agentRules.size()) &&
           m_state->plan->agentRules[rule].selected;
}

// True when the listed files have at least one row and none is skipped. Two files with rows
// "create, update" and none at all give true; one skipped row gives false, and so does a list
// without any rows, which keeps "select all" from looking ticked over nothing.
bool WorkspaceSetupWizardViewModel::areVisibleSecretsSelected(const QList<int>& files) const
{
    if (!m_state || !m_state->plan)
        return false;
    bool seen = false;
    for (int file : files) {
        if (!inRange(file, m_state->plan->envFiles.size()))
            continue;
        for (const WorkspaceSetupPlanSecret& secret : m_state->plan->envFiles[file].reviewItems) {
            if (secret.action == WorkspaceSetupSecretAction::skip)
                return false;
            seen = true;
        }
    }
    return seen;
}

// Visible means selected in the env file list. The result holds positions in the full plan, in
// ascending order, so files 0 and 2 give 0 and 2, and the numbers can be used directly as indexes.
QList<int> WorkspaceSetupWizardViewModel::visibleEnvFiles() const
{
    QList<int> files;
    if (!m_state || !m_state->plan)
        return files;
    for (int i = 0; i < m_state->plan->envFiles.size(); ++i) {
        if (m_state->plan->envFiles[i].selected)
            files.append(i);
    }
    return files;
}

} // namespace kestrow::wizards
