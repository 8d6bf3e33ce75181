#pragma once

#include "AuthenticatorUI/design/PropertyNotifier.h"
#include "AuthenticatorUI/workspaces/wizards/WorkspaceWizardServices.h"
#include "workspace/WorkspaceSetupPlanPayload.h"

#include <QObject>
#include <QUuid>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace kestrow::wizards {

// One opening of the setup or update wizard; a new id each time, so a run's late outcome for a
// closed or replaced wizard is dropped.
struct WorkspaceSetupWizardState {
    QUuid id;
    QString root;
    WorkspaceSetupWizardMode mode = WorkspaceSetupWizardMode::initWorkspace;
    std::optional<QString> kestrowFolder;
    bool isFolderCustomizationExpanded = false;
    bool isLoading = false;
    bool isApplying = false;
    std::optional<WorkspaceSetupPlanPayload> plan;
    std::optional<QString> errorMessage;
    std::optional<QString> resultOutput;
};

// The first choices of a newly read plan: each file, row and rule as the tool proposes, a
// conflict row included as an update.
void applySetupSelectionDefaults(WorkspaceSetupPlanPayload& plan);

// The setup and update wizard: asks the tool for a plan without writing anything, lets the user
// review the folder, env files, detected secrets and agent rules in place, writes the choices to
// a private selection file and runs the apply. Every edit reads the whole state, changes a copy
// and stores it back; an edit for a closed wizard, a wizard without a plan or a position outside
// its lists changes nothing. GUI thread only.
class WorkspaceSetupWizardViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the Workspace Center")
    Q_PROPERTY(bool open READ isOpen NOTIFY openChanged)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(QString rootPath READ rootPath NOTIFY rootPathChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool applying READ applying NOTIFY applyingChanged)
    Q_PROPERTY(bool showsPlan READ showsPlan NOTIFY showsPlanChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY hasErrorChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QString resultOutput READ resultOutput NOTIFY resultOutputChanged)
    Q_PROPERTY(QString applyTitle READ applyTitle NOTIFY applyTitleChanged)
    Q_PROPERTY(bool applyEnabled READ applyEnabled NOTIFY applyEnabledChanged)
    Q_PROPERTY(bool cancelEnabled READ cancelEnabled NOTIFY cancelEnabledChanged)
    Q_PROPERTY(bool refreshEnabled READ refreshEnabled NOTIFY refreshEnabledChanged)
    Q_PROPERTY(bool planIsInit READ planIsInit NOTIFY planIsInitChanged)
    Q_PROPERTY(QString planFolder READ planFolder NOTIFY planFolderChanged)
    Q_PROPERTY(QString folderLine READ folderLine NOTIFY folderLineChanged)
    Q_PROPERTY(QString workspaceName READ workspaceName NOTIFY workspaceNameChanged)
    Q_PROPERTY(QString folderFieldText READ folderFieldText NOTIFY folderFieldTextChanged)
    Q_PROPERTY(QString folderAccessibleValue READ folderAccessibleValue NOTIFY folderAccessibleValueChanged)
    Q_PROPERTY(bool folderExpanded READ folderExpanded NOTIFY folderExpandedChanged)
    Q_PROPERTY(bool folderNeedsRefresh READ folderNeedsRefresh NOTIFY folderNeedsRefreshChanged)
    Q_PROPERTY(QString removedEnvFilesText READ removedEnvFilesText NOTIFY removedEnvFilesTextChanged)
    Q_PROPERTY(QVariantList envFiles READ envFiles NOTIFY envFilesChanged)
    Q_PROPERTY(QString secretsState READ secretsState NOTIFY secretsStateChanged)
    Q_PROPERTY(bool allVisibleSecretsSelected READ allVisibleSecretsSelected NOTIFY allVisibleSecretsSelectedChanged)
    Q_PROPERTY(QString selectAllAccessibleValue READ selectAllAccessibleValue NOTIFY selectAllAccessibleValueChanged)
    Q_PROPERTY(QVariantList secretGroups READ secretGroups NOTIFY secretGroupsChanged)
    Q_PROPERTY(QVariantList agentRules READ agentRules NOTIFY agentRulesChanged)
    Q_PROPERTY(QString reviewCounts READ reviewCounts NOTIFY reviewCountsChanged)
    Q_PROPERTY(QString reviewNote READ reviewNote NOTIFY reviewNoteChanged)
    Q_PROPERTY(QString storageNoteTitle READ storageNoteTitle NOTIFY storageNoteTitleChanged)
    Q_PROPERTY(QString folderNoteTitle READ folderNoteTitle NOTIFY folderNoteTitleChanged)
    Q_PROPERTY(QString nothingSelectedNotice READ nothingSelectedNotice NOTIFY nothingSelectedNoticeChanged)
    Q_PROPERTY(QStringList missingReferences READ missingReferences NOTIFY missingReferencesChanged)
    Q_PROPERTY(QStringList unverifiedReferences READ unverifiedReferences NOTIFY unverifiedReferencesChanged)
    Q_PROPERTY(QString guidanceFolderLine READ guidanceFolderLine NOTIFY guidanceFolderLineChanged)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

public:
    explicit WorkspaceSetupWizardViewModel(std::shared_ptr<const WorkspaceWizardServices> services,
                                           QObject* parent = nullptr);

    // Opens the sheet for the directory (replacing any open one) and starts the first preview.
    void openWizard(const QString& root, WorkspaceSetupWizardMode mode,
                    const std::optional<QString>& folder = std::nullopt);
    Q_INVOKABLE void openSetup(const QString& root) { openWizard(root, WorkspaceSetupWizardMode::initWorkspace); }
    Q_INVOKABLE void openUpdate(const QString& root) { openWizard(root, WorkspaceSetupWizardMode::update); }
    // Cancel and every other dismissal; a run still out is not stopped and its outcome dropped.
    Q_INVOKABLE void cancel();
    // Closes without a word (another wizard's run found the workspace gone).
    void closeQuietly();
    Q_INVOKABLE void refreshPreview();
    Q_INVOKABLE void apply();

    Q_INVOKABLE void setFolderExpanded(bool expanded);
    Q_INVOKABLE void setFolderName(const QString& text);
    Q_INVOKABLE void setEnvFileSelected(int file, bool selected);
    Q_INVOKABLE void setEnvironmentSuggestionConfirmed(int file, bool confirmed);
    Q_INVOKABLE void setSecretIncluded(int file, int item, bool included);
    // `action` is the wire word: "update", "reuse" or "skip" (and "create").
    Q_INVOKABLE void setSecretAction(int file, int item, const QString& action);
    Q_INVOKABLE void setVisibleSecretsIncluded(bool included);
    Q_INVOKABLE void setAgentRuleSelected(int rule, bool selected);

    // Queries, as the controls read them.
    bool isEnvFileSelected(int file) const;
    bool isEnvironmentSuggestionConfirmed(int file) const;
    bool isSecretIncluded(int file, int item) const;
    WorkspaceSetupSecretAction secretAction(int file, int item) const;
    bool isAgentRuleSelected(int rule) const;
    bool areVisibleSecretsSelected(const QList<int>& files) const;
    void setVisibleSecretsIncluded(const QList<int>& files, bool included);
    QList<int> visibleEnvFiles() const;
    bool needsFolderRefresh() const;
    QString applyButtonTitle() const;
    bool isApplyDisabled() const;

    const std::optional<WorkspaceSetupWizardState>& state() const { return m_state; }
    // Called by the coordinator when a run finds the workspace gone.
    std::function<void()> onMissingWorkspace;

    bool isOpen() const { return m_state.has_value(); }
    QString title() const;
    QString rootPath() const { return m_state ? m_state->root : QString(); }
    bool loading() const { return m_state && m_state->isLoading; }
    bool applying() const { return m_state && m_state->isApplying; }
    bool showsPlan() const { return m_state && !m_state->isLoading && m_state->plan; }
    bool hasError() const { return m_state && m_state->errorMessage; }
    QString errorMessage() const { return hasError() ? *m_state->errorMessage : QString(); }
    QString resultOutput() const { return m_state && m_state->resultOutput ? *m_state->resultOutput : QString(); }
    QString applyTitle() const { return applyButtonTitle(); }
    bool applyEnabled() const { return !isApplyDisabled(); }
    bool cancelEnabled() const { return !applying(); }
    bool refreshEnabled() const { return m_state && !m_state->isLoading && !m_state->isApplying; }
    bool planIsInit() const;
    QString planFolder() const;
    QString folderLine() const;
    QString workspaceName() const;
    QString folderFieldText() const;
    QString folderAccessibleValue() const;
    bool folderExpanded() const { return m_state && m_state->isFolderCustomizationExpanded; }
    bool folderNeedsRefresh() const { return needsFolderRefresh(); }
    QString removedEnvFilesText() const;
    QVariantList envFiles() const;
    QString secretsState() const;
    bool allVisibleSecretsSelected() const { return areVisibleSecretsSelected(visibleEnvFiles()); }
    QString selectAllAccessibleValue() const;
    QVariantList secretGroups() const;
    QVariantList agentRules() const;
    QString reviewCounts() const;
    QString reviewNote() const;
    QString storageNoteTitle() const;
    QString folderNoteTitle() const;
    QString nothingSelectedNotice() const;
    QStringList missingReferences() const;
    QStringList unverifiedReferences() const;
    QString guidanceFolderLine() const;
    QVariantMap texts() const;

signals:
    void openChanged();
    void titleChanged();
    void rootPathChanged();
    void loadingChanged();
    void applyingChanged();
    void showsPlanChanged();
    void hasErrorChanged();
    void errorMessageChanged();
    void resultOutputChanged();
    void applyTitleChanged();
    void applyEnabledChanged();
    void cancelEnabledChanged();
    void refreshEnabledChanged();
    void planIsInitChanged();
    void planFolderChanged();
    void folderLineChanged();
    void workspaceNameChanged();
    void folderFieldTextChanged();
    void folderAccessibleValueChanged();
    void folderExpandedChanged();
    void folderNeedsRefreshChanged();
    void removedEnvFilesTextChanged();
    void envFilesChanged();
    void secretsStateChanged();
    void allVisibleSecretsSelectedChanged();
    void selectAllAccessibleValueChanged();
    void secretGroupsChanged();
    void agentRulesChanged();
    void reviewCountsChanged();
    void reviewNoteChanged();
    void storageNoteTitleChanged();
    void folderNoteTitleChanged();
    void nothingSelectedNoticeChanged();
    void missingReferencesChanged();
    void unverifiedReferencesChanged();
    void guidanceFolderLineChanged();

private:
    QString previewCommand(const WorkspaceSetupWizardState& state) const;
    void startPreview(const WorkspaceSetupWizardState& started);
    void handlePreviewResult(const WorkspaceRunResult& result, const WorkspaceSetupWizardState& started);
    void handleApplyResult(const WorkspaceRunResult& result, const QString& selectionPath,
                           const WorkspaceSetupWizardState& started, const WorkspaceSetupPlanPayload& plan);
    bool owns(const WorkspaceSetupWizardState& started) const { return m_state && m_state->id == started.id; }
    // The common write: a copy of the plan changed by `edit` and stored back, when the wizard,
    // its plan and the file position are there.
    void editPlan(const std::function<bool(WorkspaceSetupPlanPayload&)>& edit);
    void store(WorkspaceSetupWizardState state);
    bool nothingSelected(const WorkspaceSetupPlanPayload& plan) const;

    std::shared_ptr<const WorkspaceWizardServices> m_services;
    std::optional<WorkspaceSetupWizardState> m_state;
    // Tells each property's own signal, only for the properties whose value moved.
    design::PropertyNotifier m_notifier{this, staticMetaObject};
};

} // namespace kestrow::wizards
