#pragma once

#include "AuthenticatorUI/design/PropertyNotifier.h"
#include "AuthenticatorUI/workspaces/wizards/WorkspaceWizardServices.h"

#include <QObject>
#include <QUuid>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace kestrow::wizards {

struct WorkspaceResetWizardState {
    QUuid id;
    QString root;
    bool isLoading = false;
    bool isApplying = false;
    std::optional<QString> previewOutput;
    std::optional<QString> errorMessage;
    std::optional<QString> resultOutput;
};

// The reset wizard: the tool's dry run shown as section cards (and as raw text on request), an
// explicit acknowledgement when some env files cannot be restored, and the confirmed reset. The
// acknowledgement is checked again when the reset is confirmed, not only by the button, and the
// workspace's console command is stopped before the reset runs. GUI thread only.
class WorkspaceResetWizardViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the Workspace Center")
    Q_PROPERTY(bool open READ isOpen NOTIFY openChanged)
    Q_PROPERTY(QString rootPath READ rootPath NOTIFY rootPathChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool applying READ applying NOTIFY applyingChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY hasErrorChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    // "none" (no preview), "empty", "sections" or "raw" (text without sections).
    Q_PROPERTY(QString previewState READ previewState NOTIFY previewStateChanged)
    Q_PROPERTY(QVariantList sections READ sections NOTIFY sectionsChanged)
    Q_PROPERTY(QString rawPreview READ rawPreview NOTIFY rawPreviewChanged)
    Q_PROPERTY(
        bool rawPreviewExpanded READ rawPreviewExpanded WRITE setRawPreviewExpanded NOTIFY rawPreviewExpandedChanged)
    Q_PROPERTY(bool showsWarning READ showsWarning NOTIFY showsWarningChanged)
    Q_PROPERTY(bool acknowledged READ acknowledged WRITE setAcknowledged NOTIFY acknowledgedChanged)
    Q_PROPERTY(bool confirmEnabled READ confirmEnabled NOTIFY confirmEnabledChanged)
    Q_PROPERTY(bool refreshEnabled READ refreshEnabled NOTIFY refreshEnabledChanged)
    Q_PROPERTY(bool cancelEnabled READ cancelEnabled NOTIFY cancelEnabledChanged)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

public:
    explicit WorkspaceResetWizardViewModel(std::shared_ptr<const WorkspaceWizardServices> services,
                                           QObject* parent = nullptr);

    Q_INVOKABLE void openWizard(const QString& root);
    Q_INVOKABLE void cancel();
    void closeQuietly();
    Q_INVOKABLE void refreshPreview();
    Q_INVOKABLE void confirm();

    const std::optional<WorkspaceResetWizardState>& state() const { return m_state; }
    std::function<void()> onMissingWorkspace;

    bool isOpen() const { return m_state.has_value(); }
    QString rootPath() const { return m_state ? m_state->root : QString(); }
    bool loading() const { return m_state && m_state->isLoading; }
    bool applying() const { return m_state && m_state->isApplying; }
    bool hasError() const { return m_state && m_state->errorMessage; }
    QString errorMessage() const { return hasError() ? *m_state->errorMessage : QString(); }
    QString previewState() const;
    QVariantList sections() const;
    QString rawPreview() const;
    bool rawPreviewExpanded() const { return m_rawExpanded; }
    void setRawPreviewExpanded(bool expanded);
    bool showsWarning() const;
    bool acknowledged() const { return m_acknowledged; }
    void setAcknowledged(bool acknowledged);
    bool confirmEnabled() const;
    bool refreshEnabled() const { return m_state && !m_state->isLoading && !m_state->isApplying; }
    bool cancelEnabled() const { return m_state && !m_state->isApplying; }
    QVariantMap texts() const;

signals:
    void openChanged();
    void rootPathChanged();
    void loadingChanged();
    void applyingChanged();
    void hasErrorChanged();
    void errorMessageChanged();
    void previewStateChanged();
    void sectionsChanged();
    void rawPreviewChanged();
    void rawPreviewExpandedChanged();
    void showsWarningChanged();
    void acknowledgedChanged();
    void confirmEnabledChanged();
    void refreshEnabledChanged();
    void cancelEnabledChanged();

private:
    void startDryRun(const WorkspaceResetWizardState& started);
    void handlePreviewResult(const WorkspaceRunResult& result, const WorkspaceResetWizardState& started);
    void handleApplyResult(const WorkspaceRunResult& result, const WorkspaceResetWizardState& started);
    bool owns(const WorkspaceResetWizardState& started) const { return m_state && m_state->id == started.id; }
    // Whether the preview reports env files left without their values, which needs the
    // acknowledgement.
    bool needsAcknowledgement() const;
    void store(WorkspaceResetWizardState state);

    std::shared_ptr<const WorkspaceWizardServices> m_services;
    std::optional<WorkspaceResetWizardState> m_state;
    bool m_rawExpanded = false;
    bool m_acknowledged = false;
    // Tells each property's own signal, only for the properties whose value moved.
    design::PropertyNotifier m_notifier{this, staticMetaObject};
};

} // namespace kestrow::wizards
