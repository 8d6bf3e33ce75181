/*
 * Keeps what the main window shows: the selected section and vault category, which transfer sheet
 * is open, and the workspace wizards. Sidebar rows come from AppSection and the kVaultKinds table,
 * and keys passed in are checked against the same tables before they become state. Changes are
 * announced through the one m_notifier. The sheet models are handed in from outside, and a sheet
 * opens only once its model is set. A file waiting in the router and a lock of the application
 * both go through the same open and close methods.
 */
#include "app/windows/MainWindowViewModel.h"

#include "AuthenticatorUI/settings/AppLockService.h"
#include "AuthenticatorUI/transfer/TransferExportViewModel.h"
#include "AuthenticatorUI/transfer/TransferImportViewModel.h"
#include "AuthenticatorUI/workspaces/wizards/WorkspaceWizardsViewModel.h"

#include <QStandardPaths>
#include <QVariantMap>

#include <array>
#include <utility>

namespace kestrow {

namespace {

// The five vault kinds in sidebar order, by their raw values.
const std::array<std::pair<const char*, const char*>, 5> kVaultKinds{{
    {"password", "Passwords"},
    {"apiKey", "API Keys"},
    {"certificate", "Certificates"},
    {"secureNote", "Secure Notes"},
    {"sshKey", "SSH Keys"},
}};

// An exact, case-sensitive match: "sshKey" is a kind, "sshkey" is not. The empty string is no kind
// either, so setSelectedVaultCategory() deals with it first.
bool isVaultKind(const QString& kind)
{
    for (const auto& [raw, name] : kVaultKinds) {
        if (kind == QLatin1String(raw)) {
            return true;
        }
    }
    return false;
}

} // namespace

MainWindowViewModel::MainWindowViewModel(QObject* parent) : QObject(parent)
{
    m_notifier.reset();
}

QVariantList MainWindowViewModel::sections() const
{
    QVariantList rows;
    for (AppSection section : kAllAppSections) {
        rows << QVariantMap{{QStringLiteral("key"), rawValue(section)},
                            {QStringLiteral("title"), title(section)},
                            {QStringLiteral("symbol"), systemImage(section)}};
    }
    return rows;
}

QVariantList MainWindowViewModel::vaultCategories() const
{
    // The empty kind is what setSelectedVaultCategory() takes as no category, and the key equals
    // what selectionKey() returns in that state.
    QVariantList rows{QVariantMap{{QStringLiteral("key"), QStringLiteral("vault-all")},
                                  {QStringLiteral("title"), QStringLiteral("All Items")},
                                  {QStringLiteral("kind"), QString()}}};
    for (const auto& [raw, name] : kVaultKinds) {
        rows << QVariantMap{{QStringLiteral("key"), QStringLiteral("vault-") + QLatin1String(raw)},
                            {QStringLiteral("title"), QLatin1String(name)},
                            {QStringLiteral("kind"), QLatin1String(raw)}};
    }
    return rows;
}

void MainWindowViewModel::setSelectedSection(const QString& raw)
{
    const std::optional<AppSection> section = appSectionFromRawValue(raw);
    // An unknown key leaves the selection as it was, and choosing the current section again sends
    // no notification.
    if (!section || *section == m_section) {
        return;
    }
    m_section = *section;
    m_notifier.notify();
}

void MainWindowViewModel::setSelectedVaultCategory(const QString& kind)
{
    // Empty means all items and becomes nullopt; an unknown kind changes nothing. Two empty
    // optionals compare equal below, so choosing all items twice notifies once at most.
    std::optional<QString> category;
    if (!kind.isEmpty()) {
        if (!isVaultKind(kind)) {
            return;
        }
        category = kind;
    }
    if (category == m_vaultCategory) {
        return;
    }
    m_vaultCategory = category;
    m_notifier.notify();
}

// Must produce the same keys as the sidebar rows. With the vault open and "apiKey" chosen it is
// "vault-apiKey", with no category "vault-all"; outside the vault it is the section's raw value,
// and the category is kept for the next visit.
QString MainWindowViewModel::selectionKey() const
{
    if (m_section == AppSection::vault) {
        return QStringLiteral("vault-") + m_vaultCategory.value_or(QStringLiteral("all"));
    }
    return rawValue(m_section);
}

QString MainWindowViewModel::detailTitle() const
{
    return title(m_section);
}

QString MainWindowViewModel::detailPlaceholder() const
{
    return placeholderText(m_section);
}

VaultKind::Kind MainWindowViewModel::selectedVaultKind() const
{
    for (std::size_t i = 0; i < kVaultKinds.size(); ++i) {
        // The position in kVaultKinds doubles as the item type index, so the table's order must
        // match vaultItemTypeFromIndex(): "certificate" is at 2 and asks for type 2. An unset
        // category equals no entry and falls through to all kinds.
        if (m_vaultCategory == QLatin1String(kVaultKinds[i].first)) {
            return VaultKind::of(vaultItemTypeFromIndex(static_cast<int>(i)));
        }
    }
    return VaultKind::AllKinds;
}

void MainWindowViewModel::setShowsStatusMenuButton(bool shows)
{
    if (shows != m_showsStatusMenuButton) {
        m_showsStatusMenuButton = shows;
        m_notifier.notify();
    }
}

void MainWindowViewModel::applyPendingSection(const QString& raw)
{
    setSelectedSection(raw);
}

// A null model turns the matching open method into a no-op.
void MainWindowViewModel::setTransferSheets(transfer::TransferImportViewModel* importer,
                                            transfer::TransferExportViewModel* exporter)
{
    m_importSheet = importer;
    m_exportSheet = exporter;
}

void MainWindowViewModel::setWorkspaceWizards(wizards::WorkspaceWizardsViewModel* models)
{
    m_workspaceWizards = models;
    if (models) {
        // showsWorkspaceWizard() is worked out from the wizards on each read and never stored, so
        // their open signals have to be passed on for the window to ask again.
        const auto changed = [this] { m_notifier.notify(); };
        connect(models->setup(), &wizards::WorkspaceSetupWizardViewModel::openChanged, this, changed);
        connect(models->reset(), &wizards::WorkspaceResetWizardViewModel::openChanged, this, changed);
        connect(models->sync(), &wizards::WorkspaceSyncWizardViewModel::openChanged, this, changed);
    }
    m_notifier.notify();
}

QObject* MainWindowViewModel::workspaceWizards() const
{
    return m_workspaceWizards;
}

bool MainWindowViewModel::showsWorkspaceWizard() const
{
    return m_workspaceWizards && (m_workspaceWizards->setup()->isOpen() || m_workspaceWizards->reset()->isOpen() ||
                                  m_workspaceWizards->sync()->isOpen());
}

QString MainWindowViewModel::exportFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QObject* MainWindowViewModel::importSheet() const
{
    return m_importSheet;
}

QObject* MainWindowViewModel::exportSheet() const
{
    return m_exportSheet;
}

void MainWindowViewModel::setOpenedImportRouter(OpenedImportRouter* router)
{
    // The old router is cut off first, so its later files no longer reach this window. Passing
    // null only detaches.
    if (m_router) {
        disconnect(m_router, nullptr, this, nullptr);
    }
    m_router = router;
    // Connecting does not itself take a file that is already waiting; that needs a call to
    // consumePendingImport().
    if (m_router) {
        connect(m_router, &OpenedImportRouter::pendingFileChanged, this, &MainWindowViewModel::consumePendingImport);
    }
}

void MainWindowViewModel::consumePendingImport()
{
    // Everything is checked before the file is taken, so without an import sheet it stays pending
    // in the router instead of being lost.
    if (!m_router || !m_importSheet || !m_router->pendingFile()) {
        return;
    }
    const std::optional<OpenedImportFile> file = m_router->takePendingFile();
    setSelectedSection(rawValue(AppSection::vault));
    openImportSheet(file->path);
}

void MainWindowViewModel::openImportSheet(const QString& pathOrUrl)
{
    if (!m_importSheet) {
        return;
    }
    // A newer file replaces the one shown, with its own preview first.
    if (m_showsExportSheet) {
        closeExportSheet();
    }
    // Runs even when the sheet is already showing; only the flag and its notification depend on
    // whether it was closed.
    m_importSheet->openFile(pathOrUrl);
    if (!m_showsImportSheet) {
        m_showsImportSheet = true;
        m_notifier.notify();
    }
}

void MainWindowViewModel::openExportSheet(bool accounts)
{
    if (!m_exportSheet) {
        return;
    }
    // The two sheets are never shown together: each open method closes the other sheet first.
    if (m_showsImportSheet) {
        closeImportSheet();
    }
    // The same pair of calls as in closeExportSheet(), needed here too because the sheet may
    // already be open with the other scope. The new scope is set after them.
    m_exportSheet->cancel();
    m_exportSheet->clear();
    m_exportSheet->setScope(accounts ? transfer::TransferExportViewModel::accounts
                                     : transfer::TransferExportViewModel::wholeVault);
    if (!m_showsExportSheet) {
        m_showsExportSheet = true;
        m_notifier.notify();
    }
}

void MainWindowViewModel::setAppLock(QObject* lock)
{
    // The lock arrives as a plain QObject. One that is not an AppLockService is stored but not
    // listened to, and null detaches the previous one.
    if (auto* previous = qobject_cast<AppLockService*>(m_appLock))
        disconnect(previous, nullptr, this, nullptr);
    m_appLock = lock;
    if (auto* service = qobject_cast<AppLockService*>(lock)) {
        connect(service, &AppLockService::isLockedChanged, this, [this, service] {
            // The signal comes on both changes; unlocking reopens nothing.
            if (service->isLocked())
                locked();
        });
    }
}

void MainWindowViewModel::locked()
{
    // A sheet that cannot be kept empty closes; the guide keeps its place, not its password.
    closeExportSheet();
    closeImportSheet();
    if (m_firstRunSetup) {
        // The guide is reached by property name, so "guide" here must match the property
        // FirstRunGuidePresenter declares. It is null while no guide is shown.
        if (QObject* guide = m_firstRunSetup->property("guide").value<QObject*>())
            guide->setProperty("password", QString());
    }
}

void MainWindowViewModel::closeImportSheet()
{
    // The model is closed even when the sheet is not on screen, so a lock reaches it either way;
    // the flag decides only about the notification.
    if (m_importSheet) {
        m_importSheet->close();
    }
    if (m_showsImportSheet) {
        m_showsImportSheet = false;
        m_notifier.notify();
    }
}

void MainWindowViewModel::closeExportSheet()
{
    if (m_exportSheet) {
        m_exportSheet->cancel();
        m_exportSheet->clear();
    }
    if (m_showsExportSheet) {
        m_showsExportSheet = false;
        m_notifier.notify();
    }
}

} // namespace kestrow
