#pragma once

#include "AuthenticatorUI/design/PropertyNotifier.h"
#include "AuthenticatorUI/workspaces/wizards/WorkspaceWizardServices.h"
#include "workspace/WorkspaceSyncPlanPayload.h"

#include <QFutureWatcher>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QUuid>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace kestrow::wizards {

struct WorkspaceSyncWizardState {
    QUuid id;
    QString root;
    std::optional<QString> kestrowFolder;
    bool isLoading = false;
    bool isApplying = false;
    std::optional<WorkspaceSyncPlanPayload> plan;
    std::optional<QString> errorMessage;
    std::optional<QString> resultOutput;
};

// A decrypted bundle cut down to the workspace's folder: only those items are imported.
struct WorkspaceSyncBundlePreview {
    QByteArray export_; // the vault export of the kept items; secret, wiped when dropped
    QStringList keptNames;
    int leftOut = 0;
};

// The items of a decrypted vault export (one kind or every kind) that lie in `folder` or below
// it. Throws Error when the bytes are not a vault export.
WorkspaceSyncBundlePreview workspaceSyncBundleItemsInFolder(const QByteArray& plaintext, const QString& folder);

// The vault sync review: the tool's comparison of the workspace's bindings with its vault
// folder, rows ticked and given actions in place, and the apply. Rows that need a value are done
// here before the tool runs: a typed replacement secret is stored as a new item (and, when an
// apply is retried, that same item is updated, so nothing is stored twice); an encrypted bundle
// is opened on a worker thread, shown as the items under the workspace's folder, and only those
// are imported. The typed values and the bundle password stay in this object's memory, are wiped
// whenever the sheet closes, and never reach the selection file, the tool's arguments or its
// environment. GUI thread only.
class WorkspaceSyncWizardViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the Workspace Center")
    Q_PROPERTY(bool open READ isOpen NOTIFY openChanged)
    Q_PROPERTY(QString rootPath READ rootPath NOTIFY rootPathChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool applying READ applying NOTIFY applyingChanged)
    Q_PROPERTY(bool showsPlan READ showsPlan NOTIFY showsPlanChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY hasErrorChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QString resultOutput READ resultOutput NOTIFY resultOutputChanged)
    Q_PROPERTY(QString vaultFolderLine READ vaultFolderLine NOTIFY vaultFolderLineChanged)
    Q_PROPERTY(QString rowCountLine READ rowCountLine NOTIFY rowCountLineChanged)
    Q_PROPERTY(bool hasRows READ hasRows NOTIFY hasRowsChanged)
    Q_PROPERTY(bool showsNoActionHint READ showsNoActionHint NOTIFY showsNoActionHintChanged)
    Q_PROPERTY(bool showsUnavailableHint READ showsUnavailableHint NOTIFY showsUnavailableHintChanged)
    Q_PROPERTY(QVariantList groups READ groups NOTIFY groupsChanged)
    Q_PROPERTY(bool selectMissingEnabled READ selectMissingEnabled NOTIFY selectMissingEnabledChanged)
    Q_PROPERTY(bool selectExtrasEnabled READ selectExtrasEnabled NOTIFY selectExtrasEnabledChanged)
    Q_PROPERTY(bool clearSelectionEnabled READ clearSelectionEnabled NOTIFY clearSelectionEnabledChanged)
    Q_PROPERTY(QVariantList bulkChoices READ bulkChoices NOTIFY bulkChoicesChanged)
    Q_PROPERTY(QString bundleFileName READ bundleFileName NOTIFY bundleFileNameChanged)
    Q_PROPERTY(bool bundleOpening READ bundleOpening NOTIFY bundleOpeningChanged)
    Q_PROPERTY(bool canOpenBundle READ canOpenBundle NOTIFY canOpenBundleChanged)
    Q_PROPERTY(QString bundlePreviewText READ bundlePreviewText NOTIFY bundlePreviewTextChanged)
    Q_PROPERTY(bool applyEnabled READ applyEnabled NOTIFY applyEnabledChanged)
    Q_PROPERTY(bool refreshEnabled READ refreshEnabled NOTIFY refreshEnabledChanged)
    Q_PROPERTY(bool cancelEnabled READ cancelEnabled NOTIFY cancelEnabledChanged)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

public:
    explicit WorkspaceSyncWizardViewModel(std::shared_ptr<const WorkspaceWizardServices> services,
                                          QObject* parent = nullptr);
    ~WorkspaceSyncWizardViewModel() override;

    void openWizard(const QString& root, const std::optional<QString>& folder = std::nullopt);
    Q_INVOKABLE void openForRoot(const QString& root) { openWizard(root); }
    Q_INVOKABLE void refreshReview();
    // Cancel: closes and forgets what was typed (refused while applying, as the button is).
    Q_INVOKABLE void cancel();
    // Any other close of the sheet: it closes and what was typed is wiped.
    Q_INVOKABLE void dismiss();
    void closeQuietly() { dismiss(); }
    Q_INVOKABLE void apply();

    Q_INVOKABLE void setRowSelected(const QString& id, bool selected);
    Q_INVOKABLE void setRowAction(const QString& id, const QString& action);
    Q_INVOKABLE void selectRows(const QString& status);
    Q_INVOKABLE void clearSelection();
    Q_INVOKABLE void setSelectedAction(const QString& action);

    Q_INVOKABLE void setSecretValue(const QString& id, const QString& value);
    // What was typed for the row, to show it (masked) again when its editor comes back.
    Q_INVOKABLE QString secretValue(const QString& id) const;
    // A local path or a file URL.
    Q_INVOKABLE void setBundlePath(const QString& path);
    Q_INVOKABLE void setBundlePassword(const QString& password);
    // Opens the chosen bundle with the typed password, off the GUI thread, and shows which of
    // its items would be imported.
    Q_INVOKABLE void openBundle();

    const std::optional<WorkspaceSyncWizardState>& state() const { return m_state; }
    std::function<void()> onMissingWorkspace;
    // Whether anything typed is still held (for the tests of the wipe).
    bool holdsTypedSecrets() const
    {
        return !m_secretValues.isEmpty() || !m_bundlePassword.isEmpty() || m_bundle.has_value();
    }

    bool isOpen() const { return m_state.has_value(); }
    QString rootPath() const { return m_state ? m_state->root : QString(); }
    bool loading() const { return m_state && m_state->isLoading; }
    bool applying() const { return m_state && m_state->isApplying; }
    bool showsPlan() const { return m_state && !m_state->isLoading && m_state->plan; }
    bool hasError() const { return m_state && m_state->errorMessage; }
    QString errorMessage() const { return hasError() ? *m_state->errorMessage : QString(); }
    QString resultOutput() const { return m_state && m_state->resultOutput ? *m_state->resultOutput : QString(); }
    QString vaultFolderLine() const;
    QString rowCountLine() const;
    bool hasRows() const { return m_state && m_state->plan && !m_state->plan->rows.isEmpty(); }
    bool showsNoActionHint() const;
    bool showsUnavailableHint() const;
    QVariantList groups() const;
    bool selectMissingEnabled() const;
    bool selectExtrasEnabled() const;
    bool clearSelectionEnabled() const;
    QVariantList bulkChoices() const;
    QString bundleFileName() const;
    bool bundleOpening() const { return m_bundleOpening; }
    bool canOpenBundle() const { return m_bundlePath && !m_bundlePassword.isEmpty() && !m_bundleOpening && !m_bundle; }
    QString bundlePreviewText() const;
    bool applyEnabled() const;
    bool refreshEnabled() const { return m_state && !m_state->isLoading && !m_state->isApplying; }
    bool cancelEnabled() const { return m_state && !m_state->isApplying; }
    QVariantMap texts() const;

signals:
    void openChanged();
    void rootPathChanged();
    void loadingChanged();
    void applyingChanged();
    void showsPlanChanged();
    void hasErrorChanged();
    void errorMessageChanged();
    void resultOutputChanged();
    void vaultFolderLineChanged();
    void rowCountLineChanged();
    void hasRowsChanged();
    void showsNoActionHintChanged();
    void showsUnavailableHintChanged();
    void groupsChanged();
    void selectMissingEnabledChanged();
    void selectExtrasEnabledChanged();
    void clearSelectionEnabledChanged();
    void bulkChoicesChanged();
    void bundleFileNameChanged();
    void bundleOpeningChanged();
    void canOpenBundleChanged();
    void bundlePreviewTextChanged();
    void applyEnabledChanged();
    void refreshEnabledChanged();
    void cancelEnabledChanged();

private:
    struct BundleOutcome {
        std::optional<WorkspaceSyncBundlePreview> preview;
        QString failure;
    };

    QString reviewCommand(const WorkspaceSyncWizardState& state) const;
    void startReview(const WorkspaceSyncWizardState& started);
    void handleReviewResult(const WorkspaceRunResult& result, const WorkspaceSyncWizardState& started);
    void handleApplyResult(const WorkspaceRunResult& result, const QString& selectionPath,
                           const WorkspaceSyncWizardState& started);
    void bundleOpened();
    // The rows the window does itself, then the selection file and the tool's run.
    void continueApply(const WorkspaceSyncPlanPayload& plan, const WorkspaceSyncWizardState& started);
    WorkspaceSyncPlanPayload prepareVaultItems(WorkspaceSyncPlanPayload plan, const WorkspaceSyncWizardState& started);
    void createReplacementItem(const WorkspaceSyncRowPayload& row, const QString& root);
    void startFailure(const WorkspaceSyncWizardState& started, const QString& errorText);
    bool owns(const WorkspaceSyncWizardState& started) const { return m_state && m_state->id == started.id; }
    void editPlan(const std::function<void(WorkspaceSyncPlanPayload&)>& edit);
    void store(WorkspaceSyncWizardState state);
    bool needsBundle(const WorkspaceSyncPlanPayload& plan) const;
    void forgetBundle();
    void wipeTypedSecrets();

    std::shared_ptr<const WorkspaceWizardServices> m_services;
    std::optional<WorkspaceSyncWizardState> m_state;
    QMap<QString, QString> m_secretValues;
    std::optional<QString> m_bundlePath;
    QString m_bundlePassword;
    std::optional<WorkspaceSyncBundlePreview> m_bundle;
    bool m_bundleOpening = false;
    // Apply was pressed while the bundle still had to be opened: the preview is shown first.
    bool m_applyAwaitsBundle = false;
    // Counts changes of the chosen file and password, so an opening that ends after one is dropped.
    quint64 m_bundleGeneration = 0;
    quint64 m_openingGeneration = 0;
    QFutureWatcher<BundleOutcome> m_bundleWatcher;
    // The item each `create` row stored, by workspace root and row id, so a retried apply
    // updates it rather than adding a second one. Kept until an apply of that workspace succeeds.
    QHash<QString, QUuid> m_createdItems;
    // Tells each property's own signal, only for the properties whose value moved.
    design::PropertyNotifier m_notifier{this, staticMetaObject};
};

} // namespace kestrow::wizards
