/*
 * Keeps the state of a QML import panel in one object and derives from it what the panel shows.
 * Many getters hold no value of their own: they combine the candidate selection, the typed
 * details, m_destination and m_followUp, so one change can move several properties at once.
 * Control runs from the constructor, which takes the text, through loadVaultContext() and the
 * user's choices to storeSelectedSecrets(), and then to the two separate apply steps for the plans
 * m_followUp holds. Properties marked CONSTANT have no signal, so their values have to be settled
 * before QML first binds to them.
 */
#pragma once

#include "AuthenticatorUI/clipboard/ClipboardImportDestination.h"
#include "AuthenticatorUI/clipboard/ClipboardImportItemWriter.h"
#include "AuthenticatorUI/clipboard/ClipboardImportWorkspaceFollowUp.h"
#include "AuthenticatorUI/design/PropertyNotifier.h"
#include "core/ClipboardImportRecords.h"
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
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace kestrow {

// Names alone are enough here, because the header uses these types only as references, a pointer
// and a QPointer. Code that calls into them needs their full headers.
class AppLockService;
class SystemClipboard;
class VaultRepository;

// The clipboard import panel: the pasted text's candidates, where and how they are stored, the
// store itself, and the workspace `.env` patch and bindings offered afterwards. Every rule and
// text lives here; the QML only shows it. While the app is locked nothing of the vault is read,
// shown or written. Where the items go is the destination's, the vault writes are the writer's,
// and the workspace steps after the store are the follow-up's; this class ties them to the panel.
class ClipboardSecretImportViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the clipboard import presenter")

    Q_PROPERTY(bool isLocked READ isLocked NOTIFY isLockedChanged)
    Q_PROPERTY(QString parseMessage READ parseMessage CONSTANT)
    Q_PROPERTY(QString vaultLoadError READ vaultLoadError NOTIFY vaultLoadErrorChanged)
    Q_PROPERTY(bool hasSaveResults READ hasSaveResults NOTIFY hasSaveResultsChanged)
    Q_PROPERTY(QVariantList candidates READ candidates NOTIFY candidatesChanged)
    Q_PROPERTY(int candidateCount READ candidateCount CONSTANT)
    Q_PROPERTY(QString selectionCountText READ selectionCountText NOTIFY selectionCountTextChanged)
    // Destination.
    Q_PROPERTY(bool saveToWorkspace READ saveToWorkspace WRITE setSaveToWorkspace NOTIFY saveToWorkspaceChanged)
    Q_PROPERTY(bool canSaveToWorkspace READ canSaveToWorkspace CONSTANT)
    Q_PROPERTY(bool showsWorkspacePicker READ showsWorkspacePicker NOTIFY showsWorkspacePickerChanged)
    Q_PROPERTY(QStringList workspaceNames READ workspaceNames CONSTANT)
    Q_PROPERTY(int workspaceIndex READ workspaceIndex NOTIFY workspaceIndexChanged)
    Q_PROPERTY(
        bool showsEnvironmentAssociation READ showsEnvironmentAssociation NOTIFY showsEnvironmentAssociationChanged)
    Q_PROPERTY(QString environmentLabel READ environmentLabel NOTIFY environmentLabelChanged)
    Q_PROPERTY(QVariantList environmentOptions READ environmentOptions NOTIFY environmentOptionsChanged)
    Q_PROPERTY(bool isDefaultEnvironment READ isDefaultEnvironment NOTIFY isDefaultEnvironmentChanged)
    Q_PROPERTY(QString folderPath READ folderPath WRITE setFolderPath NOTIFY folderPathChanged)
    Q_PROPERTY(QString folderMenuTitle READ folderMenuTitle NOTIFY folderMenuTitleChanged)
    Q_PROPERTY(QVariantList folderMenu READ folderMenu NOTIFY folderMenuChanged)
    Q_PROPERTY(bool showsNewFolderField READ showsNewFolderField NOTIFY showsNewFolderFieldChanged)
    Q_PROPERTY(bool showsNewFolderNote READ showsNewFolderNote NOTIFY showsNewFolderNoteChanged)
    // Secret details.
    Q_PROPERTY(bool showsSecretType READ showsSecretType NOTIFY showsSecretTypeChanged)
    Q_PROPERTY(SecretKind providedSecretKind READ providedSecretKind WRITE setProvidedSecretKind NOTIFY
                   providedSecretKindChanged)
    Q_PROPERTY(bool showsSecretName READ showsSecretName NOTIFY showsSecretNameChanged)
    Q_PROPERTY(
        QString providedSecretName READ providedSecretName WRITE setProvidedSecretName NOTIFY providedSecretNameChanged)
    Q_PROPERTY(bool showsUsername READ showsUsername NOTIFY showsUsernameChanged)
    Q_PROPERTY(QString providedUsername READ providedUsername WRITE setProvidedUsername NOTIFY providedUsernameChanged)
    Q_PROPERTY(bool enableCLI READ enableCLI WRITE setEnableCLI NOTIFY enableCLIChanged)
    Q_PROPERTY(bool showsExpiry READ showsExpiry NOTIFY showsExpiryChanged)
    Q_PROPERTY(bool hasExpiry READ hasExpiry WRITE setHasExpiry NOTIFY hasExpiryChanged)
    Q_PROPERTY(QString expiryDateText READ expiryDateText NOTIFY expiryDateTextChanged)
    // After saving.
    Q_PROPERTY(bool clearClipboard READ clearClipboard WRITE setClearClipboard NOTIFY clearClipboardChanged)
    Q_PROPERTY(bool showsEnvPatchToggle READ showsEnvPatchToggle NOTIFY showsEnvPatchToggleChanged)
    Q_PROPERTY(bool isWorkspaceEnvPatchEnabled READ isWorkspaceEnvPatchEnabled WRITE setWorkspaceEnvPatchEnabled NOTIFY
                   isWorkspaceEnvPatchEnabledChanged)
    Q_PROPERTY(QStringList envFiles READ envFiles NOTIFY envFilesChanged)
    Q_PROPERTY(int envFileIndex READ envFileIndex WRITE setEnvFileIndex NOTIFY envFileIndexChanged)
    Q_PROPERTY(bool showsBindingToggle READ showsBindingToggle NOTIFY showsBindingToggleChanged)
    Q_PROPERTY(bool isWorkspaceEnvBindingEnabled READ isWorkspaceEnvBindingEnabled WRITE setWorkspaceEnvBindingEnabled
                   NOTIFY isWorkspaceEnvBindingEnabledChanged)
    // Storing and results.
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool canStore READ canStore NOTIFY canStoreChanged)
    Q_PROPERTY(QString resultsHeader READ resultsHeader NOTIFY resultsHeaderChanged)
    Q_PROPERTY(bool resultsSucceeded READ resultsSucceeded NOTIFY resultsSucceededChanged)
    Q_PROPERTY(QStringList failureLines READ failureLines NOTIFY failureLinesChanged)
    Q_PROPERTY(QVariantList savedReferences READ savedReferenceRows NOTIFY savedReferencesChanged)
    Q_PROPERTY(QString envPatchMessage READ envPatchMessage NOTIFY envPatchMessageChanged)
    Q_PROPERTY(QString envPatchPreview READ envPatchPreview NOTIFY envPatchPreviewChanged)
    Q_PROPERTY(bool hasEnvPatchPlan READ hasEnvPatchPlan NOTIFY hasEnvPatchPlanChanged)
    Q_PROPERTY(QString envBindingMessage READ envBindingMessage NOTIFY envBindingMessageChanged)
    Q_PROPERTY(QString envBindingPreview READ envBindingPreview NOTIFY envBindingPreviewChanged)
    Q_PROPERTY(bool hasEnvBindingPlan READ hasEnvBindingPlan NOTIFY hasEnvBindingPlanChanged)

public:
    // The kinds a secret's picker offers, in its order.
    enum class SecretKind { Password, APIKey };
    // QML sees the numeric values, Password as 0 and APIKey as 1, and kindIndex() returns the same
    // numbers. Reordering the enum without changing kindIndex() would make a picker show the wrong
    // kind.
    Q_ENUM(SecretKind)
    // What a candidate that matches a stored item does, in the picker's order.
    enum class DuplicateAction { Skip, UpdateExisting };
    // Narrower than ClipboardSecretImportSaveAction, which m_saveActions stores: this enum is only
    // the choice the picker can pass to setCandidateAction(), so the two types need a conversion
    // between them.
    Q_ENUM(DuplicateAction)

    using Clock = std::function<QDateTime()>;
    using ActionChoice = ClipboardSecretImportSaveAction;

    // The clipboard is kept as a reference, so it must outlive this object. The lock is kept as a
    // QPointer, which turns null by itself if the service is destroyed first. The clock defaults
    // to an empty std::function, and calling an empty one throws std::bad_function_call, so a
    // usable clock has to be in place before the first call.
    ClipboardSecretImportViewModel(QString sourceText, std::optional<QString> preferredFolderPath,
                                   QList<ClipboardSecretImportWorkspaceContext> workspaceContexts,
                                   VaultRepository& vault, SystemClipboard& clipboard, AppLockService* lock,
                                   Clock clock = {}, QObject* parent = nullptr);

    // The panel's fixed texts are plain static functions, neither properties nor invokables, so
    // QML cannot read them through this object and C++ code has to pass them on.
    static QString title() { return QStringLiteral("Store Clipboard in Kestrow"); }
    static QString lockedMessage() { return QStringLiteral("Unlock Kestrow to store the clipboard."); }
    static QString environmentHelp()
    {
        // This sentence promises users how environment tags are resolved, so it has to change
        // together with that rule.
        return QStringLiteral("Default is used only without a named environment. All is used in Default and every "
                              "named environment.");
    }

    bool isLocked() const;
    QString parseMessage() const { return m_parseMessage; }
    QString vaultLoadError() const { return m_vaultLoadError; }
    // Failures count as results too. With nothing saved and two failures this is true while
    // resultsSucceeded() is false; with one saved and two failures both are true.
    bool hasSaveResults() const { return !m_savedReferences.isEmpty() || !m_failedSaves.isEmpty(); }
    // Handed to QML as a plain list of values, not an item model. A view that uses it as its model
    // rebuilds its rows when the list is replaced, so a row's choices have to be kept in this
    // object rather than in the delegate.
    QVariantList candidates() const;
    // The property is CONSTANT, so QML would not notice a change in the list's size. Candidates
    // may be selected or given another kind after construction, but not added or removed.
    int candidateCount() const { return static_cast<int>(m_candidates.size()); }
    QString selectionCountText() const;

    bool saveToWorkspace() const { return m_destination.saveToWorkspace(); }
    // One switch reaches far: the workspace picker, the environment section, the new folder field
    // and the binding toggle all depend on the destination's workspace state.
    void setSaveToWorkspace(bool on);
    bool canSaveToWorkspace() const { return !m_destination.contexts().isEmpty(); }
    // A picker is useful only with a real choice. With one context it stays hidden even while
    // saving to the workspace is on; with two it appears.
    bool showsWorkspacePicker() const { return m_destination.saveToWorkspace() && m_destination.contexts().size() > 1; }
    QStringList workspaceNames() const { return m_destination.workspaceNames(); }
    int workspaceIndex() const { return m_destination.workspaceIndex(); }
    // Asks whether the workspace save is active, not merely whether the switch is on. The
    // destination decides the difference, so this must not be swapped for saveToWorkspace().
    bool showsEnvironmentAssociation() const { return m_destination.isWorkspaceSaveActive(); }
    QString environmentLabel() const { return m_destination.environmentLabel(); }
    QVariantList environmentOptions() const { return m_destination.environmentOptions(); }
    bool isDefaultEnvironment() const { return m_destination.isDefaultEnvironment(); }
    QString folderPath() const { return m_destination.folderPath(); }
    void setFolderPath(const QString& path);
    QString folderMenuTitle() const { return m_destination.folderMenuTitle(); }
    QVariantList folderMenu() const;
    bool showsNewFolderField() const
    {
        // An active workspace save wins over folder creation: the field stays hidden even if the
        // destination still reports that a new folder is being created.
        return !m_destination.isWorkspaceSaveActive() && m_destination.isCreatingNewFolder();
    }
    bool showsNewFolderNote() const { return m_destination.isWorkspaceFolderNew(); }

    bool showsSecretType() const { return anySelectedRequiresName(); }
    SecretKind providedSecretKind() const
    {
        // The picker knows two kinds while the parser's type may carry others, so whatever is not
        // apiKey reads as Password.
        return m_providedSecretKind == SecretTextImportKind::apiKey ? SecretKind::APIKey : SecretKind::Password;
    }
    void setProvidedSecretKind(SecretKind kind);
    // A name is asked for in two cases: a selected candidate cannot be stored without one, or the
    // import is a single secure note. The type picker and the username field follow only the first
    // case.
    bool showsSecretName() const { return anySelectedRequiresName() || isSingleSecureNoteImport(); }
    QString providedSecretName() const { return m_providedSecretName; }
    void setProvidedSecretName(const QString& name);
    bool showsUsername() const
    {
        // Only a password has a username. Switching the provided kind to APIKey makes this false,
        // but the getter does not clear m_providedUsername, so the stored text alone does not
        // prove that the field is shown.
        return anySelectedRequiresName() && m_providedSecretKind == SecretTextImportKind::password;
    }
    QString providedUsername() const { return m_providedUsername; }
    void setProvidedUsername(const QString& name);
    bool enableCLI() const { return m_enableCLI; }
    void setEnableCLI(bool on);
    bool showsExpiry() const;
    bool hasExpiry() const { return m_hasExpiry; }
    void setHasExpiry(bool on);
    // Returns the date whether or not hasExpiry() is true, so a caller must check that flag first.
    // It is not a property either; QML reads expiryDateText() and changes the date through
    // setExpiryDate() or stepExpiryDays().
    QDateTime expiryDate() const { return m_expiryDate; }
    QString expiryDateText() const;

    bool clearClipboard() const { return m_clearClipboard; }
    void setClearClipboard(bool on);
    bool showsEnvPatchToggle() const;
    bool isWorkspaceEnvPatchEnabled() const { return m_isWorkspaceEnvPatchEnabled; }
    void setWorkspaceEnvPatchEnabled(bool on);
    QStringList envFiles() const { return m_destination.envFiles(); }
    int envFileIndex() const { return m_destination.envFileIndex(); }
    void setEnvFileIndex(int index);
    bool showsBindingToggle() const { return m_destination.isWorkspaceSaveActive(); }
    bool isWorkspaceEnvBindingEnabled() const { return m_isWorkspaceEnvBindingEnabled; }
    void setWorkspaceEnvBindingEnabled(bool on);

    // QML gets an empty string when there is no error, so an error set to an empty text would look
    // the same as none.
    QString errorMessage() const { return m_errorMessage.value_or(QString()); }
    bool canStore() const;
    QString resultsHeader() const;
    // One saved item is enough, even if others failed. The failures are reported beside it through
    // failureLines().
    bool resultsSucceeded() const { return !m_savedReferences.isEmpty(); }
    QStringList failureLines() const;
    // This is what the QML property named savedReferences reads. The C++ method of that name
    // returns the typed list instead, so the two must not be confused.
    QVariantList savedReferenceRows() const;
    // Returns the live list, not a copy. A caller that needs the results to stay as they are while
    // a later store runs has to copy them.
    const QList<ClipboardSecretImportSavedReference>& savedReferences() const { return m_savedReferences; }
    const QList<ClipboardSecretImportSaveFailure>& failedSaves() const { return m_failedSaves; }
    QString envPatchMessage() const { return m_followUp.patchMessage().value_or(QString()); }
    // Falls back to an empty string without a plan, which keeps the optional from being
    // dereferenced while empty. Use hasEnvPatchPlan() to tell a missing plan from one whose
    // preview is empty.
    QString envPatchPreview() const { return envPatchPlan() ? envPatchPlan()->preview : QString(); }
    bool hasEnvPatchPlan() const { return envPatchPlan().has_value(); }
    QString envBindingMessage() const { return m_followUp.bindingMessage().value_or(QString()); }
    QString envBindingPreview() const { return envBindingPlan() ? envBindingPlan()->preview : QString(); }
    bool hasEnvBindingPlan() const { return envBindingPlan().has_value(); }

    // The candidate rows' controls, by position.
    Q_INVOKABLE void setCandidateSelected(int position, bool selected);
    // The enum is written with its full scope because moc records parameter types as they are
    // spelled, and QML calls look the type up by that text. Shortening it to SecretKind can leave
    // the call unable to resolve its argument.
    Q_INVOKABLE void setCandidateKind(int position, kestrow::ClipboardSecretImportViewModel::SecretKind kind);
    Q_INVOKABLE void setCandidateAction(int position, kestrow::ClipboardSecretImportViewModel::DuplicateAction action);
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
    // Separate from the store, so the panel can show envPatchPreview() before the user applies the
    // plan. The bindings have their own plan and call, and either can be applied without the
    // other.
    Q_INVOKABLE void applyWorkspaceEnvPatch();
    Q_INVOKABLE void applyWorkspaceEnvBindings();
    Q_INVOKABLE void copyAllReferencePaths();
    Q_INVOKABLE void copyReferencePath(int index);
    // Only announces the wish to close and changes no state here; whoever listens to the signal
    // has to act on it.
    Q_INVOKABLE void cancel() { emit cancelled(); }

    // Read by the tests and by the store: the rules' own values.
    QList<SecretTextImportCandidate> parsedCandidates() const { return m_candidates; }
    QSet<int> selectedCandidateIndexes() const { return m_selected; }
    ClipboardSecretImportSaveAction resolvedSaveAction(int position) const;
    SecretTextImportCandidate effectiveCandidate(int position) const;
    QStringList knownFolders() const { return m_destination.knownFolders(); }
    QStringList environmentTagsForSaving() const { return m_destination.environmentTagsForSaving(); }
    std::optional<QString> selectedWorkspaceFolderPath() const { return m_destination.selectedWorkspaceFolderPath(); }
    bool isSecretNameMissing() const;
    // A reference into the follow-up's state, so it must not be kept beyond this object's life or
    // assumed unchanged after a plan is prepared again.
    const std::optional<ClipboardWorkspaceEnvPatchPlan>& envPatchPlan() const { return m_followUp.patchPlan(); }
    const std::optional<ClipboardWorkspaceEnvBindingPlan>& envBindingPlan() const { return m_followUp.bindingPlan(); }

    // Gives the SecretKind position for a parser kind: apiKey gives 1, and password or anything
    // else gives 0, the same fallback as providedSecretKind().
    static int kindIndex(SecretTextImportKind kind) { return kind == SecretTextImportKind::apiKey ? 1 : 0; }

signals:
    // Each property that can change names its own signal here. A new property without one would
    // leave QML bindings showing the old value.
    void isLockedChanged();
    void vaultLoadErrorChanged();
    void hasSaveResultsChanged();
    void candidatesChanged();
    void selectionCountTextChanged();
    void saveToWorkspaceChanged();
    void showsWorkspacePickerChanged();
    void workspaceIndexChanged();
    void showsEnvironmentAssociationChanged();
    void environmentLabelChanged();
    void environmentOptionsChanged();
    void isDefaultEnvironmentChanged();
    void folderPathChanged();
    void folderMenuTitleChanged();
    void folderMenuChanged();
    void showsNewFolderFieldChanged();
    void showsNewFolderNoteChanged();
    void showsSecretTypeChanged();
    void providedSecretKindChanged();
    void showsSecretNameChanged();
    void providedSecretNameChanged();
    void showsUsernameChanged();
    void providedUsernameChanged();
    void enableCLIChanged();
    void showsExpiryChanged();
    void hasExpiryChanged();
    void expiryDateTextChanged();
    void clearClipboardChanged();
    void showsEnvPatchToggleChanged();
    void isWorkspaceEnvPatchEnabledChanged();
    void envFilesChanged();
    void envFileIndexChanged();
    void showsBindingToggleChanged();
    void isWorkspaceEnvBindingEnabledChanged();
    void errorMessageChanged();
    void canStoreChanged();
    void resultsHeaderChanged();
    void resultsSucceededChanged();
    void failureLinesChanged();
    void savedReferencesChanged();
    void envPatchMessageChanged();
    void envPatchPreviewChanged();
    void hasEnvPatchPlanChanged();
    void envBindingMessageChanged();
    void envBindingPreviewChanged();
    void hasEnvBindingPlanChanged();
    void cancelled();
    // After a store that saved at least one item: whether the user asked to clear the clipboard.
    void saved(bool clearClipboard);

private:
    // Every state change can move most of what the panel shows, so each one tells every property.
    void notifyChanged();
    bool isWorkspaceSaveActive() const { return m_destination.isWorkspaceSaveActive(); }
    bool isSingleSecureNoteImport() const;
    // The one test behind the type, name and username fields, so changing it moves all three.
    bool anySelectedRequiresName() const;
    SecretTextImportKind effectiveKind(int position) const;
    QString candidateDisplayName(int position) const;
    QList<ClipboardSecretImportExistingItemIndex::Entry> matches(int position) const;
    std::optional<QString> trimmedSecretName() const;
    std::optional<QString> trimmedUsername() const;

    void refreshCandidateSelection();
    void prepareWorkspaceEnvPatchPlan();
    void prepareWorkspaceEnvBindingPlan();

    // Members are constructed in the order they are declared, whatever order the constructor's
    // initializer list uses, so one that depends on another must stay below it.
    ClipboardImportItemWriter m_writer;
    SystemClipboard& m_clipboard;
    // Can be null from the start or become null later, so it needs a check before each use.
    QPointer<AppLockService> m_lock;
    Clock m_clock;
    ClipboardImportDestination m_destination;
    ClipboardImportWorkspaceFollowUp m_followUp;
    QList<SecretTextImportCandidate> m_candidates;
    QString m_parseMessage;
    bool m_vaultContextLoaded = false;
    QString m_vaultLoadError;

    ClipboardSecretImportExistingItemIndex m_existingItemIndex;
    // A set, so selecting a candidate twice still counts once. QSet has no order: {0, 2} may come
    // out as 2, 0, so work that must follow the panel's order should walk m_candidates instead.
    QSet<int> m_selected;
    QMap<int, ClipboardSecretImportSaveAction> m_saveActions;
    // Holds kinds chosen in place of the parsed ones. Look entries up with value() or contains():
    // the non-const operator[] inserts a default kind for a missing key, which would then pass for
    // a choice the user made.
    QMap<int, SecretTextImportKind> m_kindOverrides;
    SecretTextImportKind m_providedSecretKind = SecretTextImportKind::password;
    QString m_providedSecretName;
    QString m_providedUsername;
    bool m_enableCLI = true;
    bool m_clearClipboard = true;
    bool m_hasExpiry = false;
    // Separate from m_hasExpiry, so turning the expiry off need not lose the date. A default
    // QDateTime is invalid, so it needs a real date before being formatted or stepped.
    QDateTime m_expiryDate;
    std::optional<QString> m_errorMessage;
    bool m_isSaving = false;
    QList<ClipboardSecretImportSavedReference> m_savedReferences;
    QList<ClipboardSecretImportSaveFailure> m_failedSaves;
    // On by default, but this records only a wish. Whether there is something to apply is decided
    // by the plan in m_followUp, so code must check the plan and not this flag alone.
    bool m_isWorkspaceEnvPatchEnabled = true;
    bool m_isWorkspaceEnvBindingEnabled = true;
    // Declared last so that every other member is already built when it receives this object.
    // Placed higher, any getter called through it during construction could read members that do
    // not exist yet.
    design::PropertyNotifier m_notifier{this, staticMetaObject};
};

} // namespace kestrow
