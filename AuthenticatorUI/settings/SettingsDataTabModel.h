#pragma once

#include "AuthenticatorUI/design/PropertyNotifier.h"
#include "AuthenticatorUI/transfer/ExportViewModel.h"
#include "AuthenticatorUI/transfer/TransferImportViewModel.h"

#include "core/VaultItemType.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace kestrow {
class AccountRepository;
class VaultRepository;
} // namespace kestrow

namespace kestrow::transfer {
class TransferImportViewModel;
} // namespace kestrow::transfer

namespace kestrow::settings {

// The settings window's Data tab: the Import & Export section's backups of the authenticator
// accounts and of the vault items (all kinds, or one).
//
// An export asks the repository for the backup, then opens the backup export sheet on it (an
// ExportViewModel: optional password, file name from the prefix, no sharing); a backup that had
// to leave items out asks first. An import opens the chosen file in the import sheet (a
// TransferImportViewModel, which asks a sealed file's password and always previews, with the
// keep-or-overwrite choice), restricted to the kind of backup the button names. Every outcome
// ends in the tab's result alert.
//
// The Danger Zone erases every account and vault item after two confirmations and the device
// owner's password. Running flows are counted (an export being fetched, an import sheet opening a
// sealed file on its worker, an erase from its owner prompt to its end): an erase starts only when
// none runs, and no export or import starts while an erase runs.
class SettingsDataTabModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application with its repositories")
    Q_PROPERTY(bool processing READ processing NOTIFY processingChanged)
    Q_PROPERTY(bool showDeleteAllDataConfirm READ showDeleteAllDataConfirm NOTIFY showDeleteAllDataConfirmChanged)
    Q_PROPERTY(bool showDeleteAllDataFinalConfirm READ showDeleteAllDataFinalConfirm NOTIFY
                   showDeleteAllDataFinalConfirmChanged)
    Q_PROPERTY(bool showAlert READ showAlert NOTIFY showAlertChanged)
    Q_PROPERTY(QString alertTitle READ alertTitle NOTIFY alertTitleChanged)
    Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY alertMessageChanged)
    Q_PROPERTY(QStringList exportMenuEntries READ exportMenuEntries CONSTANT)
    Q_PROPERTY(QString exportFileNamePrefix READ exportFileNamePrefix NOTIFY exportFileNamePrefixChanged)
    Q_PROPERTY(bool showExportDialog READ showExportDialog NOTIFY showExportDialogChanged)
    Q_PROPERTY(kestrow::transfer::ExportViewModel* exportSheet READ exportSheet NOTIFY exportSheetChanged)
    Q_PROPERTY(QString exportQuestion READ exportQuestion NOTIFY exportQuestionChanged)
    Q_PROPERTY(QStringList omittedNames READ omittedNames NOTIFY omittedNamesChanged)
    Q_PROPERTY(bool showImportPicker READ showImportPicker NOTIFY showImportPickerChanged)
    Q_PROPERTY(QString activeImportPicker READ activeImportPicker NOTIFY activeImportPickerChanged)
    Q_PROPERTY(bool showImportSheet READ showImportSheet NOTIFY showImportSheetChanged)
    Q_PROPERTY(kestrow::transfer::TransferImportViewModel* importSheet READ importSheet CONSTANT)

public:
    using Clock = std::function<QDateTime()>;
    // Asks the device owner with `reason`; `done` runs once, on the main thread.
    using OwnerCheck = std::function<void(const QString& reason, std::function<void(bool approved)> done)>;

    static inline const QString kEraseReason = QStringLiteral("Delete all accounts and vault items");

    SettingsDataTabModel(AccountRepository* accounts, VaultRepository* vault, Clock clock = {},
                         QObject* parent = nullptr);
    ~SettingsDataTabModel() override;

    // Some flow runs: an export being fetched, an import sheet decrypting, or an erase.
    bool processing() const { return m_running > 0; }
    // Without an owner check the erase is never run.
    void setOwnerCheck(OwnerCheck check) { m_ownerCheck = std::move(check); }
    // Handed to each backup export sheet, which asks it before a plain export is saved.
    void setExportOwnerCheck(OwnerCheck check) { m_exportOwnerCheck = std::move(check); }
    bool showAlert() const { return m_showAlert; }
    QString alertTitle() const { return m_alertTitle; }
    QString alertMessage() const { return m_alertMessage; }
    Q_INVOKABLE void dismissAlert();

    // The "Export Vault…" menu: "All Items", an empty entry for the divider, then one per kind.
    QStringList exportMenuEntries() const;
    QString exportFileNamePrefix() const { return m_prefix; }
    bool showExportDialog() const { return m_exportSheet != nullptr; }
    transfer::ExportViewModel* exportSheet() const { return m_exportSheet.get(); }
    QString exportQuestion() const;
    QStringList omittedNames() const { return m_omitted; }

    Q_INVOKABLE void exportAccounts();
    Q_INVOKABLE void exportAllVaultItems();
    void exportVaultKind(VaultItemType kind);
    // Runs the menu entry at `index` of exportMenuEntries.
    Q_INVOKABLE void chooseExportMenuEntry(int index);
    // The answer to the question about left-out items: open the sheet on the rest, or drop it.
    Q_INVOKABLE void exportTheRest();
    Q_INVOKABLE void cancelExport();

    bool showImportPicker() const { return m_showImportPicker; }
    // "accounts" or "vault".
    QString activeImportPicker() const { return m_importType; }
    Q_INVOKABLE void openImportPicker(const QString& type);
    // The file importer's outcome: a chosen file (a path or file URL), or an empty text for none.
    Q_INVOKABLE void importPicked(const QString& pathOrUrl);
    // A file handed to the window to import as a vault backup.
    Q_INVOKABLE void importVaultFile(const QString& pathOrUrl);
    bool showImportSheet() const { return m_showImportSheet; }
    transfer::TransferImportViewModel* importSheet() const { return m_importSheet.get(); }
    Q_INVOKABLE void closeImportSheet();

    bool showDeleteAllDataConfirm() const { return m_showDeleteConfirm; }
    bool showDeleteAllDataFinalConfirm() const { return m_showDeleteFinalConfirm; }
    // "Delete All Data…": the first confirmation, unless a flow runs.
    Q_INVOKABLE void requestDeleteAllData();
    // "Continue" at the first confirmation: the final one.
    Q_INVOKABLE void continueDeleteAllData();
    // "Delete Everything": the owner's password, then the erase.
    Q_INVOKABLE void confirmDeleteAllData();
    // "Cancel" at either confirmation.
    Q_INVOKABLE void cancelDeleteAllData();

    // "Imported 1 account." / "Imported 3 API keys." / "Imported 12 vault items."
    static QString accountCountText(int count);
    static QString vaultImportSummary(std::optional<VaultItemType> kind, int count);

signals:
    // One signal per property, sent only when its value changed.
    void processingChanged();
    void showDeleteAllDataConfirmChanged();
    void showDeleteAllDataFinalConfirmChanged();
    void showAlertChanged();
    void alertTitleChanged();
    void alertMessageChanged();
    void exportFileNamePrefixChanged();
    void showExportDialogChanged();
    void exportSheetChanged();
    void exportQuestionChanged();
    void omittedNamesChanged();
    void showImportPickerChanged();
    void activeImportPickerChanged();
    void showImportSheetChanged();

private:
    void runExport(const QString& prefix, const std::function<QByteArray(QStringList& omitted)>& fetch);
    void openExportSheet();
    void dismissExportSheet();
    void importFile(const QString& pathOrUrl, const QString& type);
    void importSheetChanged();
    void imported(int count);
    void report(const QString& title, const QString& message);
    void wipePending();
    void beginFlow();
    void endFlow();
    void eraseEverything();

    AccountRepository* m_accounts;
    VaultRepository* m_vault;
    Clock m_clock;
    OwnerCheck m_ownerCheck;
    OwnerCheck m_exportOwnerCheck;
    int m_running = 0;
    bool m_decrypting = false;
    bool m_erasing = false;
    bool m_showDeleteConfirm = false;
    bool m_showDeleteFinalConfirm = false;
    bool m_showAlert = false;
    QString m_alertTitle;
    QString m_alertMessage;
    QString m_prefix = QStringLiteral("authenticator-backup");
    QByteArray m_pending; // a backup waiting for the answer about left-out items
    QStringList m_omitted;
    QPointer<transfer::ExportViewModel> m_exportSheet; // owned; deleted later, as the view may still hold it
    bool m_showImportPicker = false;
    QString m_importType = QStringLiteral("accounts");
    bool m_showImportSheet = false;
    std::unique_ptr<transfer::TransferImportViewModel> m_importSheet;
    design::PropertyNotifier m_notifier{this, staticMetaObject};
};

} // namespace kestrow::settings
