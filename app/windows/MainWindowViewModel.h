#pragma once

#include "AuthenticatorUI/design/PropertyNotifier.h"
#include "app/windows/AppSection.h"
#include "app/windows/OpenedImportRouter.h"

#include "AuthenticatorUI/vault/VaultKind.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>

namespace kestrow {

namespace transfer {
class TransferExportViewModel;
class TransferImportViewModel;
} // namespace transfer

namespace wizards {
class WorkspaceWizardsViewModel;
} // namespace wizards

// The main window's rules and texts: the sidebar's rows, the selected section and vault kind,
// the selection key that places the highlight, and the placeholder of sections whose screens
// come later. The QML view only lays these out.
class MainWindowViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList sections READ sections CONSTANT)
    Q_PROPERTY(QVariantList vaultCategories READ vaultCategories CONSTANT)
    Q_PROPERTY(QString selectedSection READ selectedSection WRITE setSelectedSection NOTIFY selectedSectionChanged)
    Q_PROPERTY(QString selectedVaultCategory READ selectedVaultCategory WRITE setSelectedVaultCategory NOTIFY
                   selectedVaultCategoryChanged)
    Q_PROPERTY(QString selectionKey READ selectionKey NOTIFY selectionKeyChanged)
    Q_PROPERTY(QString detailTitle READ detailTitle NOTIFY detailTitleChanged)
    Q_PROPERTY(QString detailPlaceholder READ detailPlaceholder NOTIFY detailPlaceholderChanged)
    Q_PROPERTY(bool showsVaultCategories READ showsVaultCategories NOTIFY showsVaultCategoriesChanged)
    Q_PROPERTY(bool showsStatusMenuButton READ showsStatusMenuButton NOTIFY showsStatusMenuButtonChanged)
    Q_PROPERTY(QString statusMenuTitle READ statusMenuTitle CONSTANT)
    Q_PROPERTY(QObject* updater READ updater CONSTANT)
    Q_PROPERTY(QObject* firstRunSetup READ firstRunSetup CONSTANT)
    Q_PROPERTY(QObject* vault READ vault CONSTANT)
    // The vault kind the sidebar selects; AllKinds for all items.
    Q_PROPERTY(kestrow::VaultKind::Kind selectedVaultKind READ selectedVaultKind NOTIFY selectedVaultKindChanged)
    Q_PROPERTY(QObject* appLock READ appLock CONSTANT)
    Q_PROPERTY(QObject* accounts READ accounts CONSTANT)
    Q_PROPERTY(QObject* accessCenter READ accessCenter CONSTANT)
    Q_PROPERTY(QObject* workspaceCenter READ workspaceCenter CONSTANT)
    Q_PROPERTY(QObject* workspaceWizards READ workspaceWizards CONSTANT)
    Q_PROPERTY(bool showsWorkspaceWizard READ showsWorkspaceWizard NOTIFY showsWorkspaceWizardChanged)
    Q_PROPERTY(QObject* importSheet READ importSheet CONSTANT)
    Q_PROPERTY(QObject* exportSheet READ exportSheet CONSTANT)
    Q_PROPERTY(bool showsImportSheet READ showsImportSheet NOTIFY showsImportSheetChanged)
    Q_PROPERTY(bool showsExportSheet READ showsExportSheet NOTIFY showsExportSheetChanged)
    Q_PROPERTY(QString importAccountsTitle READ importAccountsTitle CONSTANT)
    Q_PROPERTY(QString importVaultTitle READ importVaultTitle CONSTANT)
    Q_PROPERTY(QString exportAccountsTitle READ exportAccountsTitle CONSTANT)
    Q_PROPERTY(QString exportVaultTitle READ exportVaultTitle CONSTANT)
    Q_PROPERTY(QString exportFolder READ exportFolder CONSTANT)

public:
    explicit MainWindowViewModel(QObject* parent = nullptr);

    // The update view model the window's "Check for Updates…" command follows; none in tests
    // that do not need it.
    void setUpdater(QObject* updater) { m_updater = updater; }
    QObject* updater() const { return m_updater; }

    // The first-run guide's presenter (FirstRunGuidePresenter); none: the window has no guide. Set
    // before the window is loaded.
    void setFirstRunSetup(QObject* setup) { m_firstRunSetup = setup; }
    QObject* firstRunSetup() const { return m_firstRunSetup; }

    // The vault section's list model (VaultListViewModel); none: the section shows its
    // placeholder. Set before the window is loaded.
    void setVault(QObject* vault) { m_vault = vault; }
    QObject* vault() const { return m_vault; }
    VaultKind::Kind selectedVaultKind() const;
    // The app lock (AppLockService) whose lock screen covers the window; none: the window never
    // locks (tests and the screen gallery). Set before the window is loaded. Each lock closes the
    // transfer sheets and empties the guide's password, so no typed secret waits under the lock
    // screen.
    void setAppLock(QObject* lock);
    QObject* appLock() const { return m_appLock; }

    // The authenticator section's browser (AccountBrowserViewModel); none: the section shows
    // its placeholder. Set before the window is loaded.
    void setAccounts(QObject* accounts) { m_accounts = accounts; }
    QObject* accounts() const { return m_accounts; }

    // The Access Center section's model (AccessCenterViewModel); none: the section shows its
    // placeholder. Set before the window is loaded.
    void setAccessCenter(QObject* accessCenter) { m_accessCenter = accessCenter; }
    QObject* accessCenter() const { return m_accessCenter; }
    // The Workspace section's model (WorkspaceCenterViewModel); none: the section shows its
    // placeholder.
    void setWorkspaceCenter(QObject* workspaceCenter) { m_workspaceCenter = workspaceCenter; }
    QObject* workspaceCenter() const { return m_workspaceCenter; }
    // The Workspace section's setup, reset and sync sheets; none: the window has none. Set before
    // the window is loaded.
    void setWorkspaceWizards(wizards::WorkspaceWizardsViewModel* models);
    QObject* workspaceWizards() const;
    // Whether one of the three wizards is open. The window makes the sheets the first time one
    // is, not with the window: until then they would only hold memory.
    bool showsWorkspaceWizard() const;

    // The export and import sheets' models; none: the window offers neither. Set before the
    // window is loaded.
    void setTransferSheets(transfer::TransferImportViewModel* importer, transfer::TransferExportViewModel* exporter);
    QObject* importSheet() const;
    QObject* exportSheet() const;
    bool showsImportSheet() const { return m_showsImportSheet; }
    bool showsExportSheet() const { return m_showsExportSheet; }
    static QString importAccountsTitle() { return QStringLiteral("Import Accounts\u2026"); }
    static QString importVaultTitle() { return QStringLiteral("Import Vault\u2026"); }
    static QString exportAccountsTitle() { return QStringLiteral("Export Accounts\u2026"); }
    static QString exportVaultTitle() { return QStringLiteral("Export Vault\u2026"); }
    // Where the export sheet proposes to save: the user's documents folder.
    static QString exportFolder();

    // Files opened with Kestrow come through `router`: each one the window takes selects the
    // vault and opens the import sheet on the file's preview (or its password question).
    void setOpenedImportRouter(OpenedImportRouter* router);
    // Takes the router's pending file, if any; the window calls it when it comes up.
    Q_INVOKABLE void consumePendingImport();
    // The import sheet on a file the user picked (a local path or a file URL).
    Q_INVOKABLE void openImportSheet(const QString& pathOrUrl);
    // The export sheet with the accounts, or the whole vault, chosen.
    Q_INVOKABLE void openExportSheet(bool accounts);
    // Closing a sheet forgets its file and its typed passwords.
    Q_INVOKABLE void closeImportSheet();
    Q_INVOKABLE void closeExportSheet();

    // Where no tray shows the status menu, the window offers it; the menu is the same one.
    bool showsStatusMenuButton() const { return m_showsStatusMenuButton; }
    void setShowsStatusMenuButton(bool shows);
    static QString statusMenuTitle() { return QStringLiteral("Developer Control Center"); }
    Q_INVOKABLE void openStatusMenu() { emit statusMenuRequested(); }
    // The sidebar's Settings button and Ctrl+, open the settings window.
    Q_INVOKABLE void openSettings() { emit settingsRequested(); }
    // The Kestrow menu's Quit (Ctrl+Q): the windowed application ends.
    Q_INVOKABLE void quit() { emit quitRequested(); }

    QVariantList sections() const;        // {key, title, symbol}
    QVariantList vaultCategories() const; // {key, title, kind}: All, then the five kinds

    QString selectedSection() const { return rawValue(m_section); }
    void setSelectedSection(const QString& raw);
    QString selectedVaultCategory() const { return m_vaultCategory.value_or(QString()); }
    void setSelectedVaultCategory(const QString& kind); // empty: all kinds

    QString selectionKey() const;
    QString detailTitle() const;
    QString detailPlaceholder() const;
    bool showsVaultCategories() const { return m_section == AppSection::vault; }

    // Another component asks for a section (the status menu's "Open Access Center").
    Q_INVOKABLE void applyPendingSection(const QString& raw);

signals:
    // One signal per property, sent only when its value changed.
    void selectedSectionChanged();
    void selectedVaultCategoryChanged();
    void selectionKeyChanged();
    void detailTitleChanged();
    void detailPlaceholderChanged();
    void showsVaultCategoriesChanged();
    void showsStatusMenuButtonChanged();
    void selectedVaultKindChanged();
    void showsImportSheetChanged();
    void showsExportSheetChanged();
    void showsWorkspaceWizardChanged();
    void statusMenuRequested();
    void settingsRequested();
    void quitRequested();

private:
    void locked();

    AppSection m_section = AppSection::authenticator;
    std::optional<QString> m_vaultCategory;
    QObject* m_updater = nullptr;
    QObject* m_firstRunSetup = nullptr;
    QObject* m_vault = nullptr;
    QObject* m_appLock = nullptr;
    QObject* m_accounts = nullptr;
    QObject* m_accessCenter = nullptr;
    QObject* m_workspaceCenter = nullptr;
    wizards::WorkspaceWizardsViewModel* m_workspaceWizards = nullptr;
    bool m_showsStatusMenuButton = false;
    transfer::TransferImportViewModel* m_importSheet = nullptr;
    transfer::TransferExportViewModel* m_exportSheet = nullptr;
    OpenedImportRouter* m_router = nullptr;
    bool m_showsImportSheet = false;
    bool m_showsExportSheet = false;
    design::PropertyNotifier m_notifier{this, staticMetaObject};
};

} // namespace kestrow
