#pragma once

#include "AuthenticatorUI/clipboard/ClipboardSecretImportViewModel.h"
#include "AuthenticatorUI/clipboard/SystemClipboard.h"
#include "AuthenticatorUI/design/ClipboardService.h"
#include "workspace/WorkspaceCenterSummary.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QString>

#include <memory>
#include <optional>

class QQmlEngine;

namespace kestrow {

class AppLockService;
class VaultRepository;

// Clears the clipboard when asked and it still holds exactly the imported text; a clipboard
// that changed in the meantime is the user's newer copy and stays.
void clearClipboardIfUnchanged(bool clear, const QString& importedText);

// The workspaces a store can go into: the summaries that are set up, valid and linked here, in
// their order, with their environments normalised as tags.
QList<ClipboardSecretImportWorkspaceContext> clipboardImportWorkspaceContexts(
    const QList<WorkspaceCenterSummary>& summaries);

// Opens the clipboard import panel, one at a time: a second request closes the first panel and
// opens a fresh one primed with the clipboard as it is now. The panel stays open on its results
// after a store until the user closes it.
class ClipboardSecretImportPresenter final : public QObject {
    Q_OBJECT

public:
    ClipboardSecretImportPresenter(QQmlEngine& engine, VaultRepository& vault, AppLockService* lock,
                                   QObject* parent = nullptr);
    ~ClipboardSecretImportPresenter() override;

    void present(const QString& sourceText, std::optional<QString> preferredFolderPath,
                 QList<ClipboardSecretImportWorkspaceContext> workspaceContexts);
    // Opens the panel on the clipboard's text as it is now, offering the usable workspaces among
    // `workspaceRoots` and proposing the first one's vault folder.
    void presentClipboard(const QStringList& workspaceRoots, const QString& environmentSelectionPath);
    void closePanel();

    QQuickWindow* panel() const { return m_panel; }
    ClipboardSecretImportViewModel* viewModel() const { return m_model.get(); }

private:
    QQmlEngine& m_engine;
    VaultRepository& m_vault;
    QPointer<AppLockService> m_lock;
    QPointer<QQuickWindow> m_panel;
    DesktopSystemClipboard m_clipboard{design::ClipboardService::shared()};
    std::unique_ptr<ClipboardSecretImportViewModel> m_model;
};

} // namespace kestrow
