/*
 * Runs the data tab's exports, imports and full erase, and publishes their state through
 * m_notifier. An export fetches bytes into m_pending, stops for a question when items were left
 * out, and then passes the bytes to an export sheet. An import is driven by the import sheet,
 * whose phase changes and result are turned into alerts here. The erase goes through two
 * confirmations and an owner check. Flows are counted in m_running, and exports and the erase
 * don't start while processing() holds.
 */
#include "AuthenticatorUI/settings/SettingsDataTabModel.h"

#include "AuthenticatorData/AccountRepository.h"
#include "AuthenticatorData/VaultRepository.h"
#include "AuthenticatorUI/transfer/ExportSealing.h"
#include "AuthenticatorUI/transfer/ExportViewModel.h"
#include "AuthenticatorUI/transfer/TransferImportViewModel.h"

#include "platform/Crypto.h"

namespace kestrow::settings {

namespace {

// The order is that of exportMenuEntries() from index 2 on; chooseExportMenuEntry() maps by
// position, so change both together.
constexpr VaultItemType kKinds[] = {VaultItemType::password, VaultItemType::apiKey, VaultItemType::certificate,
                                    VaultItemType::secureNote, VaultItemType::sshKey};

QString prefixFor(VaultItemType kind)
{
    switch (kind) {
    case VaultItemType::password:
        return QStringLiteral("kestrow-vault-passwords-backup");
    case VaultItemType::apiKey:
        return QStringLiteral("kestrow-vault-api-keys-backup");
    case VaultItemType::certificate:
        return QStringLiteral("kestrow-vault-certificates-backup");
    case VaultItemType::secureNote:
        return QStringLiteral("kestrow-vault-secure-notes-backup");
    case VaultItemType::sshKey:
        return QStringLiteral("kestrow-vault-ssh-keys-backup");
    }
    return {};
}

QString nounFor(VaultItemType kind, bool singular)
{
    switch (kind) {
    case VaultItemType::password:
        return singular ? QStringLiteral("password") : QStringLiteral("passwords");
    case VaultItemType::apiKey:
        return singular ? QStringLiteral("API key") : QStringLiteral("API keys");
    case VaultItemType::certificate:
        return singular ? QStringLiteral("certificate") : QStringLiteral("certificates");
    case VaultItemType::secureNote:
        return singular ? QStringLiteral("secure note") : QStringLiteral("secure notes");
    case VaultItemType::sshKey:
        return singular ? QStringLiteral("SSH key") : QStringLiteral("SSH keys");
    }
    return {};
}

} // namespace

SettingsDataTabModel::SettingsDataTabModel(AccountRepository* accounts, VaultRepository* vault, Clock clock,
                                           QObject* parent)
    : QObject(parent),
      m_accounts(accounts),
      m_vault(vault),
      m_clock(std::move(clock)),
      m_importSheet(std::make_unique<transfer::TransferImportViewModel>(accounts, vault))
{
    // The sheet's phase says when a sealed file is being opened and when it failed.
    connect(m_importSheet.get(), &transfer::TransferImportViewModel::phaseChanged, this,
            &SettingsDataTabModel::importSheetChanged);
    connect(m_importSheet.get(), &transfer::TransferImportViewModel::imported, this, &SettingsDataTabModel::imported);
    m_notifier.reset();
}

SettingsDataTabModel::~SettingsDataTabModel()
{
    wipePending();
    // Done while this model's members still exist; with no sheet open the pointer is null and
    // delete does nothing.
    delete m_exportSheet.data();
}

void SettingsDataTabModel::dismissAlert()
{
    if (!m_showAlert)
        return;
    m_showAlert = false;
    m_notifier.notify();
}

QStringList SettingsDataTabModel::exportMenuEntries() const
{
    return {QStringLiteral("All Items"),    QString(),
            QStringLiteral("Passwords"),    QStringLiteral("API Keys"),
            QStringLiteral("Certificates"), QStringLiteral("Secure Notes"),
            QStringLiteral("SSH Keys")};
}

QString SettingsDataTabModel::exportQuestion() const
{
    // A non-empty m_omitted is what keeps the question open; exportTheRest() and cancelExport()
    // end it by clearing the list.
    return m_omitted.isEmpty() ? QString() : transfer::exportRules::omissionQuestion(m_omitted.size());
}

void SettingsDataTabModel::exportAccounts()
{
    runExport(QStringLiteral("authenticator-backup"), [this](QStringList& omitted) {
        if (!m_accounts)
            throw Error(QStringLiteral("Accounts are not available."));
        ExportOmissions left;
        QByteArray data = m_accounts->exportAccounts(&left);
        omitted = left.names;
        return data;
    });
}

void SettingsDataTabModel::exportAllVaultItems()
{
    runExport(QStringLiteral("kestrow-vault-all-backup"), [this](QStringList& omitted) {
        if (!m_vault)
            throw Error(QStringLiteral("The vault is not available."));
        ExportOmissions left;
        QByteArray data = m_vault->exportAllItems(&left);
        omitted = left.names;
        return data;
    });
}

void SettingsDataTabModel::exportVaultKind(VaultItemType kind)
{
    runExport(prefixFor(kind), [this, kind](QStringList& omitted) {
        if (!m_vault)
            throw Error(QStringLiteral("The vault is not available."));
        ExportOmissions left;
        QByteArray data = m_vault->exportItems(kind, &left);
        omitted = left.names;
        return data;
    });
}

void SettingsDataTabModel::chooseExportMenuEntry(int index)
{
    // Index 0 exports the whole vault and 1 matches nothing, as does an index past the end.
    // Indexes 2 to 6 pick a kind: 4 gives kKinds[2], the certificates.
    if (index == 0)
        exportAllVaultItems();
    else if (index >= 2 && index < 2 + int(std::size(kKinds)))
        exportVaultKind(kKinds[index - 2]);
}

void SettingsDataTabModel::runExport(const QString& prefix, const std::function<QByteArray(QStringList&)>& fetch)
{
    // One export at a time: a second one started during the question or with a sheet open would
    // replace the waiting bytes or the sheet pointer.
    if (processing() || m_exportSheet || !m_omitted.isEmpty())
        return;
    beginFlow();
    QStringList omitted;
    try {
        QByteArray data = fetch(omitted);
        // The old bytes are wiped before the assignment would drop them. A failed fetch throws
        // before this point and leaves m_pending and m_prefix as they were.
        wipePending();
        m_pending = std::move(data);
        m_prefix = prefix;
    } catch (const Error& error) {
        endFlow();
        report(QStringLiteral("Export Failed"), error.message());
        return;
    }
    endFlow();
    // The bytes wait in m_pending until exportTheRest() hands them on or cancelExport() wipes
    // them.
    if (!omitted.isEmpty()) {
        // Not a complete backup: the user decides whether the rest is worth saving.
        m_omitted = omitted;
        m_notifier.notify();
        return;
    }
    openExportSheet();
}

void SettingsDataTabModel::exportTheRest()
{
    if (m_omitted.isEmpty())
        return;
    m_omitted.clear();
    openExportSheet();
}

void SettingsDataTabModel::cancelExport()
{
    if (m_omitted.isEmpty())
        return;
    m_omitted.clear();
    wipePending();
    m_notifier.notify();
}

void SettingsDataTabModel::openExportSheet()
{
    // The bytes leave this model here: m_pending ends up empty, and wiping them becomes the
    // sheet's task.
    QByteArray data = std::exchange(m_pending, QByteArray());
    auto* sheet = new transfer::ExportViewModel(std::move(data), m_prefix, false, false, this);
    if (m_clock)
        sheet->setClock(m_clock);
    sheet->setOwnerCheck(m_exportOwnerCheck);
    connect(sheet, &transfer::ExportViewModel::dismissed, this, &SettingsDataTabModel::dismissExportSheet);
    m_exportSheet = sheet;
    m_notifier.notify();
}

// Called from the sheet's own dismissed signal, hence deleteLater(). The guard ignores a second
// signal.
void SettingsDataTabModel::dismissExportSheet()
{
    if (!m_exportSheet)
        return;
    // The sheet wiped its bytes and passwords when it was dismissed.
    m_exportSheet->deleteLater();
    // Cleared now although the object lives until the event loop deletes it, so that runExport()
    // accepts a new export at once.
    m_exportSheet = nullptr;
    m_notifier.notify();
}

void SettingsDataTabModel::openImportPicker(const QString& type)
{
    if (type != QLatin1String("accounts") && type != QLatin1String("vault"))
        return;
    m_importType = type;
    m_showImportPicker = true;
    m_notifier.notify();
}

void SettingsDataTabModel::importPicked(const QString& pathOrUrl)
{
    m_showImportPicker = false;
    m_notifier.notify();
    if (!pathOrUrl.isEmpty())
        importFile(pathOrUrl, m_importType);
}

void SettingsDataTabModel::importVaultFile(const QString& pathOrUrl)
{
    importFile(pathOrUrl, QStringLiteral("vault"));
}

void SettingsDataTabModel::importFile(const QString& pathOrUrl, const QString& type)
{
    // Nothing comes in while everything is being erased.
    if (m_erasing)
        return;
    // Raised before openFile(), because importSheetChanged() reports a failure only while this
    // flag is set and the phase may change during that call.
    m_showImportSheet = true;
    m_importSheet->openFile(pathOrUrl, type == QLatin1String("accounts")
                                           ? transfer::TransferImportViewModel::Expected::accounts
                                           : transfer::TransferImportViewModel::Expected::vault);
    // Refreshes the state even if openFile() sent no phase change. If a failure was already
    // reported, the flag is down and no second alert follows.
    importSheetChanged();
}

void SettingsDataTabModel::closeImportSheet()
{
    // Lowered before close(), so a phase change sent during it cannot lead importSheetChanged()
    // back into the failure branch.
    m_showImportSheet = false;
    m_importSheet->close();
    m_notifier.notify();
}

void SettingsDataTabModel::importSheetChanged()
{
    // Opening a sealed file runs on a worker: a flow of its own until it ends.
    const bool decrypting = m_importSheet->phase() == QLatin1String("working");
    // Reacts to the edges of the working phase alone: repeated signals in one phase would
    // otherwise begin or end a flow twice and upset m_running.
    if (decrypting != m_decrypting) {
        m_decrypting = decrypting;
        if (decrypting)
            beginFlow();
        else
            endFlow();
    }
    // A file that could not be read, opened or imported ends in the alert, not in the sheet.
    if (m_showImportSheet && m_importSheet->phase() == QLatin1String("failed")) {
        // Read before the sheet is closed, so that closing can't change the text shown in the
        // alert.
        const QString message = m_importSheet->message();
        closeImportSheet();
        report(QStringLiteral("Import Failed"), message);
        return;
    }
    m_notifier.notify();
}

void SettingsDataTabModel::imported(int count)
{
    // The whole text is built before closeImportSheet(), while the sheet still describes this
    // import. Three passwords with one duplicate kept read "Imported 3 passwords. Existing
    // duplicate IDs were kept."
    QString message = m_importSheet->holdsAccounts() ? accountCountText(count)
                                                     : vaultImportSummary(m_importSheet->vaultKind(), count);
    if (m_importSheet->duplicateCount() > 0)
        message += m_importSheet->overwriteExisting() ? QStringLiteral(" Existing duplicate IDs were overwritten.")
                                                      : QStringLiteral(" Existing duplicate IDs were kept.");
    closeImportSheet();
    report(QStringLiteral("Import Successful"), message);
}

QString SettingsDataTabModel::accountCountText(int count)
{
    return QStringLiteral("Imported %1 account%2.").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
}

QString SettingsDataTabModel::vaultImportSummary(std::optional<VaultItemType> kind, int count)
{
    // Without one kind for the whole import the neutral noun is used: 2 gives "Imported 2 vault
    // items.", 1 gives "Imported 1 vault item."
    if (!kind)
        return QStringLiteral("Imported %1 vault item%2.").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
    return QStringLiteral("Imported %1 %2.").arg(count).arg(nounFor(*kind, count == 1));
}

void SettingsDataTabModel::report(const QString& title, const QString& message)
{
    m_alertTitle = title;
    m_alertMessage = message;
    m_showAlert = true;
    m_notifier.notify();
}

void SettingsDataTabModel::beginFlow()
{
    // A count, not a flag: with two flows running, the end of one brings 2 down to 1 and the other
    // still counts.
    ++m_running;
    m_notifier.notify();
}

void SettingsDataTabModel::endFlow()
{
    if (m_running > 0)
        --m_running;
    m_notifier.notify();
}

void SettingsDataTabModel::requestDeleteAllData()
{
    if (processing() || m_showDeleteConfirm || m_showDeleteFinalConfirm)
        return;
    m_showDeleteConfirm = true;
    m_notifier.notify();
}

void SettingsDataTabModel::continueDeleteAllData()
{
    if (!m_showDeleteConfirm)
        return;
    // One confirmation shows at a time; confirmDeleteAllData() accepts only the second, so the
    // first can't be skipped.
    m_showDeleteConfirm = false;
    m_showDeleteFinalConfirm = true;
    m_notifier.notify();
}

void SettingsDataTabModel::cancelDeleteAllData()
{
    if (!m_showDeleteConfirm && !m_showDeleteFinalConfirm)
        return;
    m_showDeleteConfirm = false;
    m_showDeleteFinalConfirm = false;
    m_notifier.notify();
}

void SettingsDataTabModel::confirmDeleteAllData()
{
    if (!m_showDeleteFinalConfirm)
        return;
    m_showDeleteFinalConfirm = false;
    // A flow that began while the confirmations showed (a sealed file handed to the window, say)
    // may still write: the erase waits for no one and is refused.
    if (processing()) {
        report(QStringLiteral("Delete Failed"),
               QStringLiteral("An import or export is still running. Try again when it has finished."));
        return;
    }
    // Without an owner check nothing is erased; the confirmation just closes.
    if (!m_ownerCheck) {
        m_notifier.notify();
        return;
    }
    // Set before the check is asked, so importFile() refuses files while the owner is still
    // deciding as well as during the erase.
    m_erasing = true;
    beginFlow();
    m_ownerCheck(kEraseReason, [self = QPointer(this)](bool approved) {
        if (!self)
            return;
        // A refusal erases nothing and shows no alert. m_erasing stays set until eraseEverything()
        // has returned, so no import slips between the two.
        if (approved)
            self->eraseEverything();
        self->m_erasing = false;
        self->endFlow();
    });
}

void SettingsDataTabModel::eraseEverything()
{
    try {
        // Both repositories are checked before anything is deleted: a missing vault would
        // otherwise be noticed after the accounts were gone.
        if (!m_accounts || !m_vault)
            throw Error(QStringLiteral("The vault is not available."));
        // Accounts first: when they cannot go, the vault is left as it is.
        m_accounts->deleteAllAccounts();
        m_vault->deleteAllItems();
    } catch (const Error& error) {
        report(QStringLiteral("Delete Failed"), error.message());
        return;
    }
    report(QStringLiteral("All Data Deleted"),
           QStringLiteral("All accounts and vault items have been permanently removed."));
}

void SettingsDataTabModel::wipePending()
{
    // Overwritten first: clear() on its own would release the buffer with the exported data still
    // in it.
    crypto::secureWipe(m_pending);
    m_pending.clear();
}

} // namespace kestrow::settings
