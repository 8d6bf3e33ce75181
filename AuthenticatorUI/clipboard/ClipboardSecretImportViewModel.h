#pragma once

#include "core/ClipboardImportRecords.h"
#include "workspace/ClipboardWorkspaceEnvBinding.h"
#include "workspace/ClipboardWorkspaceEnvPatch.h"
#include "core/SecretTextImportParser.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

#include <functional>
#include <optional>

namespace kestrow {

class AppLockService;
class VaultRepository;

// A project workspace the import can store into: its vault folder, managed env files and
// environments, as the workspace model gives them. Its identity is the root's cleaned path.
struct ClipboardSecretImportWorkspaceContext {
    QUrl root;
    QString name;
    QString folderPath;
    QStringList envFiles;
    std::optional<QString> activeEnvironment;
    QStringList availableEnvironments;
    bool operator==(const ClipboardSecretImportWorkspaceContext&) const = default;
    QString id() const;
};

// The clipboard import panel: the pasted text's candidates, where and how they are stored, the
// store itself, and the workspace `.env` patch and bindings offered afterwards. Every rule and
// text lives here; the QML only shows it. While the app is locked nothing of the vault is read,
// shown or written.
class ClipboardSecretImportViewModel final : public QObject {
    Q_OBJECT

    Q_PROPERTY(bool isLocked READ isLocked NOTIFY changed)
    Q_PROPERTY(QString parseMessage READ parseMessage CONSTANT)
    Q_PROPERTY(QString vaultLoadError READ vaultLoadError NOTIFY changed)
    Q_PROPERTY(bool hasSaveResults READ hasSaveResults NOTIFY changed)
    Q_PROPERTY(QVariantList candidates READ candidates NOTIFY changed)
    Q_PROPERTY(int candidateCount READ candidateCount CONSTANT)
    Q_PROPERTY(QString selectionCountText READ selectionCountText NOTIFY changed)
    // Destination.
    Q_PROPERTY(bool saveToWorkspace READ saveToWorkspace WRITE setSaveToWorkspace NOTIFY changed)
    Q_PROPERTY(bool canSaveToWorkspace READ canSaveToWorkspace CONSTANT)
    Q_PROPERTY(bool showsWorkspacePicker READ showsWorkspacePicker NOTIFY changed)
    Q_PROPERTY(QStringList workspaceNames READ workspaceNames CONSTANT)
    Q_PROPERTY(int workspaceIndex READ workspaceIndex NOTIFY changed)
    Q_PROPERTY(bool showsEnvironmentAssociation READ showsEnvironmentAssociation NOTIFY changed)
    Q_PROPERTY(QString environmentLabel READ environmentLabel NOTIFY changed)
    Q_PROPERTY(QVariantList environmentOptions READ environmentOptions NOTIFY changed)
    Q_PROPERTY(bool isDefaultEnvironment READ isDefaultEnvironment NOTIFY changed)
    Q_PROPERTY(QString folderPath READ folderPath WRITE setFolderPath NOTIFY changed)
    Q_PROPERTY(QString folderMenuTitle READ folderMenuTitle NOTIFY changed)
    Q_PROPERTY(QVariantList folderMenu READ folderMenu NOTIFY changed)
    Q_PROPERTY(bool showsNewFolderField READ showsNewFolderField NOTIFY changed)
    Q_PROPERTY(bool showsNewFolderNote READ showsNewFolderNote NOTIFY changed)
    // Secret details.
    Q_PROPERTY(bool showsSecretType READ showsSecretType NOTIFY changed)
    Q_PROPERTY(int providedSecretKind READ providedSecretKind WRITE setProvidedSecretKind NOTIFY changed)
    Q_PROPERTY(bool showsSecretName READ showsSecretName NOTIFY changed)
    Q_PROPERTY(QString providedSecretName READ providedSecretName WRITE setProvidedSecretName NOTIFY changed)
    Q_PROPERTY(bool showsUsername READ showsUsername NOTIFY changed)
    Q_PROPERTY(QString providedUsername READ providedUsername WRITE setProvidedUsername NOTIFY changed)
    Q_PROPERTY(bool enableCLI READ enableCLI WRITE setEnableCLI NOTIFY changed)
    Q_PROPERTY(bool showsExpiry READ showsExpiry NOTIFY changed)
    Q_PROPERTY(bool hasExpiry READ hasExpiry WRITE setHasExpiry NOTIFY changed)
    Q_PROPERTY(QString expiryDateText READ expiryDateText NOTIFY changed)
    // After saving.
    Q_PROPERTY(bool clearClipboard READ clearClipboard WRITE setClearClipboard NOTIFY changed)
    Q_PROPERTY(bool showsEnvPatchToggle READ showsEnvPatchToggle NOTIFY changed)
    Q_PROPERTY(bool isWorkspaceEnvPatchEnabled READ isWorkspaceEnvPatchEnabled WRITE setWorkspaceEnvPatchEnabled NOTIFY changed)
    Q_PROPERTY(QStringList envFiles READ envFiles NOTIFY changed)
    Q_PROPERTY(int envFileIndex READ envFileIndex WRITE setEnvFileIndex NOTIFY changed)
    Q_PROPERTY(bool showsBindingToggle READ showsBindingToggle NOTIFY changed)
    Q_PROPERTY(bool isWorkspaceEnvBindingEnabled READ isWorkspaceEnvBindingEnabled WRITE setWorkspaceEnvBindingEnabled NOTIFY changed)
    // Storing and results.
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(bool canStore READ canStore NOTIFY changed)
    Q_PROPERTY(QString resultsHeader READ resultsHeader NOTIFY changed)
    Q_PROPERTY(bool resultsSucceeded READ resultsSucceeded NOTIFY changed)
    Q_PROPERTY(QStringList failureLines READ failureLines NOTIFY changed)
    Q_PROPERTY(QVariantList savedReferences READ savedReferenceRows NOTIFY changed)
    Q_PROPERTY(QString envPatchMessage READ envPatchMessage NOTIFY changed)
    Q_PROPERTY(QString envPatchPreview READ envPatchPreview NOTIFY changed)
    Q_PROPERTY(bool hasEnvPatchPlan READ hasEnvPatchPlan NOTIFY changed)
    Q_PROPERTY(QString envBindingMessage READ envBindingMessage NOTIFY changed)
    Q_PROPERTY(QString envBindingPreview READ envBindingPreview NOTIFY changed)
    Q_PROPERTY(bool hasEnvBindingPlan READ hasEnvBindingPlan NOTIFY changed)

public:
    using Clock = std::function<QDateTime()>;
    using ActionChoice = ClipboardSecretImportSaveAction;

    ClipboardSecretImportViewModel(QString sourceText, std::optional<QString> preferredFolderPath,
                                   QList<ClipboardSecretImportWorkspaceContext> workspaceContexts,
                                   VaultRepository& vault, AppLockService* lock, Clock clock = {},
                                   QObject* parent = nullptr);

    static QString title() { return QStringLiteral("Store Clipboard in Kestrow"); }
    static QString lockedMessage() { return QStringLiteral("Unlock Kestrow to store the clipboard."); }
    static QString environmentHelp()
    {
        return QStringLiteral("Default is used only without a named environment. All is used in Default and every "
                              "named environment.");
    }

    bool isLocked() const;
    QString parseMessage() const { return m_parseMessage; }
    QString vaultLoadError() const { return m_vaultLoadError; }
    bool hasSaveResults() const { return !m_savedReferences.isEmpty() || !m_failedSaves.isEmpty(); }
    QVariantList candidates() const;
    int candidateCount() const { return static_cast<int>(m_candidates.size()); }
    QString selectionCountText() const;

    bool saveToWorkspace() const { return m_saveToWorkspace; }
    void setSaveToWorkspace(bool on);
    bool canSaveToWorkspace() const { return !m_contexts.isEmpty(); }
    bool showsWorkspacePicker() const { return m_saveToWorkspace && m_contexts.size() > 1; }
    QStringList workspaceNames() const;
    int workspaceIndex() const;
    bool showsEnvironmentAssociation() const { return m_saveToWorkspace && selectedWorkspace(); }
    QString environmentLabel() const;
    QVariantList environmentOptions() const;
    bool isDefaultEnvironment() const { return m_selectedEnvironmentTags.isEmpty(); }
    QString folderPath() const { return m_folderPath; }
    void setFolderPath(const QString& path);
    QString folderMenuTitle() const;
    QVariantList folderMenu() const;
    bool showsNewFolderField() const { return !isWorkspaceSaveActive() && m_isCreatingNewFolder; }
    bool showsNewFolderNote() const { return isWorkspaceFolderNew(); }

    bool showsSecretType() const { return anySelectedRequiresName(); }
    int providedSecretKind() const { return kindIndex(m_providedSecretKind); }
    void setProvidedSecretKind(int index);
    bool showsSecretName() const { return anySelectedRequiresName() || isSingleSecureNoteImport(); }
    QString providedSecretName() const { return m_providedSecretName; }
    void setProvidedSecretName(const QString& name);
    bool showsUsername() const
    {
        return anySelectedRequiresName() && m_providedSecretKind == SecretTextImportKind::password;
    }
    QString providedUsername() const { return m_providedUsername; }
    void setProvidedUsername(const QString& name);
    bool enableCLI() const { return m_enableCLI; }
    void setEnableCLI(bool on);
    bool showsExpiry() const;
    bool hasExpiry() const { return m_hasExpiry; }
    void setHasExpiry(bool on);
    QDateTime expiryDate() const { return m_expiryDate; }
    QString expiryDateText() const;

    bool clearClipboard() const { return m_clearClipboard; }
    void setClearClipboard(bool on);
    bool showsEnvPatchToggle() const;
    bool isWorkspaceEnvPatchEnabled() const { return m_isWorkspaceEnvPatchEnabled; }
    void setWorkspaceEnvPatchEnabled(bool on);
    QStringList envFiles() const;
    int envFileIndex() const;
    void setEnvFileIndex(int index);
    bool showsBindingToggle() const { return isWorkspaceSaveActive(); }
    bool isWorkspaceEnvBindingEnabled() const { return m_isWorkspaceEnvBindingEnabled; }
    void setWorkspaceEnvBindingEnabled(bool on);

    QString errorMessage() const { return m_errorMessage.value_or(QString()); }
    bool canStore() const;
    QString resultsHeader() const;
    bool resultsSucceeded() const { return !m_savedReferences.isEmpty(); }
    QStringList failureLines() const;
    QVariantList savedReferenceRows() const;
    const QList<ClipboardSecretImportSavedReference>& savedReferences() const { return m_savedReferences; }
    const QList<ClipboardSecretImportSaveFailure>& failedSaves() const { return m_failedSaves; }
    QString envPatchMessage() const { return m_envPatchMessage.value_or(QString()); }
    QString envPatchPreview() const { return m_envPatchPlan ? m_envPatchPlan->preview : QString(); }
    bool hasEnvPatchPlan() const { return m_envPatchPlan.has_value(); }
    QString envBindingMessage() const { return m_envBindingMessage.value_or(QString()); }
    QString envBindingPreview() const { return m_envBindingPlan ? m_envBindingPlan->preview : QString(); }
    bool hasEnvBindingPlan() const { return m_envBindingPlan.has_value(); }

    // The candidate rows' controls, by position.
    Q_INVOKABLE void setCandidateSelected(int position, bool selected);
    Q_INVOKABLE void setCandidateKind(int position, int kindIndex);
    Q_INVOKABLE void setCandidateAction(int position, int actionIndex);
    Q_INVOKABLE void selectAllCandidates();
    Q_INVOKABLE void clearCandidateSelection();

    Q_INVOKABLE void chooseNoFolder();
    Q_INVOKABLE void chooseNewFolder();
    Q_INVOKABLE void chooseFolder(const QString& path);
    Q_INVOKABLE void selectWorkspace(int index);
    Q_INVOKABLE void selectDefaultEnvironment();
    Q_INVOKABLE void toggleEnvironmentTag(const QString& name);
    Q_INVOKABLE void setExpiryDate(const QDateTime& date);
    Q_INVOKABLE void stepExpiryDays(int days);

    // Reads the vault's folders and items for the duplicate check; the panel runs it when shown
    // and again after an unlock. Does nothing while locked.
    Q_INVOKABLE void loadVaultContext();
    Q_INVOKABLE void requestUnlock();
    Q_INVOKABLE void storeSelectedSecrets();
    Q_INVOKABLE void applyWorkspaceEnvPatch();
    Q_INVOKABLE void applyWorkspaceEnvBindings();
    Q_INVOKABLE void copyAllReferencePaths();
    Q_INVOKABLE void copyReferencePath(int index);
    Q_INVOKABLE void cancel() { emit cancelled(); }

    // Read by the tests and by the store: the rules' own values.
    QList<SecretTextImportCandidate> parsedCandidates() const { return m_candidates; }
    QSet<int> selectedCandidateIndexes() const { return m_selected; }
    ClipboardSecretImportSaveAction resolvedSaveAction(int position) const;
    SecretTextImportCandidate effectiveCandidate(int position) const;
    QStringList knownFolders() const { return m_knownFolders; }
    QStringList environmentTagsForSaving() const;
    std::optional<QString> selectedWorkspaceFolderPath() const;
    bool isSecretNameMissing() const;
    const std::optional<ClipboardWorkspaceEnvPatchPlan>& envPatchPlan() const { return m_envPatchPlan; }
    const std::optional<ClipboardWorkspaceEnvBindingPlan>& envBindingPlan() const { return m_envBindingPlan; }

    static int kindIndex(SecretTextImportKind kind) { return kind == SecretTextImportKind::apiKey ? 1 : 0; }

signals:
    void changed();
    void cancelled();
    // After a store that saved at least one item: whether the user asked to clear the clipboard.
    void saved(bool clearClipboard);

private:
    const ClipboardSecretImportWorkspaceContext* selectedWorkspace() const;
    bool isWorkspaceSaveActive() const { return m_saveToWorkspace && selectedWorkspace(); }
    bool isSingleSecureNoteImport() const;
    bool anySelectedRequiresName() const;
    SecretTextImportKind effectiveKind(int position) const;
    QString candidateDisplayName(int position) const;
    QList<ClipboardSecretImportExistingItemIndex::Entry> matches(int position) const;
    ClipboardImportFolderOptions vaultFolderOptions() const;
    ClipboardImportFolderOptions workspaceFolderOptions() const;
    ClipboardImportFolderOptions activeFolderOptions() const;
    std::optional<QString> defaultWorkspaceFolderPath() const;
    bool isWorkspaceFolderNew() const;
    std::optional<QString> trimmedSecretName() const;
    std::optional<QString> trimmedUsername() const;
    void appendFolderLevel(QVariantList& rows, const ClipboardImportFolderOptions& options,
                           const std::optional<QString>& parent, int depth) const;

    void reconcileFolderPath();
    void handleSaveToWorkspaceChange();
    void refreshCandidateSelection();
    QStringList storeCandidate(const SecretTextImportCandidate& candidate, const std::optional<QString>& folder,
                               ClipboardSecretImportSaveAction action);
    void prepareWorkspaceEnvPatchPlan();
    void prepareWorkspaceEnvBindingPlan();
    QString workspaceRootPath() const;
    std::optional<QString> chosenEnvFile() const;

    VaultRepository& m_vault;
    QPointer<AppLockService> m_lock;
    Clock m_clock;
    QList<ClipboardSecretImportWorkspaceContext> m_contexts;
    QList<SecretTextImportCandidate> m_candidates;
    QString m_parseMessage;
    bool m_vaultContextLoaded = false;
    QString m_vaultLoadError;

    QString m_folderPath;
    bool m_isCreatingNewFolder = false;
    QStringList m_knownFolders;
    ClipboardSecretImportExistingItemIndex m_existingItemIndex;
    QSet<int> m_selected;
    QMap<int, ClipboardSecretImportSaveAction> m_saveActions;
    QMap<int, SecretTextImportKind> m_kindOverrides;
    SecretTextImportKind m_providedSecretKind = SecretTextImportKind::password;
    QString m_providedSecretName;
    QString m_providedUsername;
    bool m_enableCLI = true;
    bool m_clearClipboard = true;
    bool m_saveToWorkspace = false;
    bool m_hasExpiry = false;
    QDateTime m_expiryDate;
    std::optional<QString> m_errorMessage;
    bool m_isSaving = false;
    QList<ClipboardSecretImportSavedReference> m_savedReferences;
    QList<ClipboardSecretImportSaveFailure> m_failedSaves;
    std::optional<QString> m_selectedWorkspaceRootPath;
    QStringList m_selectedEnvironmentTags;
    std::optional<QString> m_selectedWorkspaceEnvFile;
    bool m_isWorkspaceEnvPatchEnabled = true;
    std::optional<ClipboardWorkspaceEnvPatchPlan> m_envPatchPlan;
    std::optional<QString> m_envPatchMessage;
    bool m_isWorkspaceEnvBindingEnabled = true;
    std::optional<ClipboardWorkspaceEnvBindingPlan> m_envBindingPlan;
    std::optional<QString> m_envBindingMessage;
};

} // namespace kestrow
