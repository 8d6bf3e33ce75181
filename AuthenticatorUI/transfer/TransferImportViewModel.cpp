/*
 * Takes an export file from raw bytes through an optional decryption to a preview, and imports it
 * once the user agrees. Encrypted bytes wait in m_sealed for a password and are decrypted on a
 * worker thread; readable ones go to m_plaintext, which both preview and importNow read. preview
 * also settles whether accounts or vault items are imported, and importNow relies on that choice.
 * m_generation numbers the opened files, so a decryption that ends after its file was closed or
 * replaced is discarded. Bytes are wiped after an import, a failed open or preview, and a close.
 */
#include "AuthenticatorUI/transfer/TransferImportViewModel.h"

#include "AuthenticatorData/AccountRepository.h"
#include "AuthenticatorData/ExportEncryptor.h"
#include "AuthenticatorData/VaultRepository.h"
#include "AuthenticatorUI/transfer/internal/TransferText.h"

#include "platform/Crypto.h"
#include "platform/Files.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

namespace kestrow::transfer {

namespace {

// An account export is {"items": [...]} with no format name; a vault export names its format.
bool looksLikeAccountExport(const QByteArray& data)
{
    // Data that is not JSON, or whose top level is no object, gives an empty object here and so
    // the answer false.
    const QJsonObject object = QJsonDocument::fromJson(data).object();
    return object.contains(QStringLiteral("items")) && !object.contains(QStringLiteral("format"));
}

QString itemCount(int count)
{
    return count == 1 ? QStringLiteral("1 item") : QStringLiteral("%1 items").arg(count);
}

} // namespace

TransferImportViewModel::TransferImportViewModel(AccountRepository* accounts, VaultRepository* vault, QObject* parent)
    : QObject(parent), m_accounts(accounts), m_vault(vault)
{
    connect(&m_watcher, &QFutureWatcher<Opened>::finished, this, [this] {
        Opened opened = m_watcher.result();
        // The file was closed or replaced while its decryption ran. openFile raises the number
        // twice, in close and in openData, so a result stamped 2 meets 4 and is dropped.
        if (opened.generation != m_generation) {
            crypto::secureWipe(opened.plaintext);
            // An unlock asked for meanwhile could not start while the watcher was busy. Clearing
            // the flag in the same step keeps it from starting twice.
            if (std::exchange(m_unlockWaiting, false))
                startUnlock();
            return;
        }
        // The password and the sealed bytes are kept, so the user can correct the password and
        // unlock again.
        if (!opened.error.isEmpty()) {
            setPhase(QStringLiteral("needsPassword"), opened.error);
            return;
        }
        wipePassword();
        crypto::secureWipe(m_sealed);
        m_sealed.clear();
        m_plaintext = std::move(opened.plaintext);
        preview();
    });
    m_notifier.reset();
}

TransferImportViewModel::~TransferImportViewModel()
{
    // Not wipePassword, which would emit a signal from an object being destroyed. A running worker
    // has its own copies and is not waited for.
    wipeText(m_password);
    wipeBytes();
}

void TransferImportViewModel::setPassword(const QString& password)
{
    if (password == m_password)
        return;
    wipeText(m_password);
    m_password = password;
    emit passwordChanged();
}

QString TransferImportViewModel::previewSummary() const
{
    // The counts mean something only once a preview has succeeded. A total of 5 with 3 new and 2
    // duplicates reads "5 items: 3 new, 2 already in Kestrow."
    if (m_phase != QLatin1String("preview"))
        return {};
    if (m_total == 0)
        return QStringLiteral("The file holds nothing to import.");
    return itemCount(m_total) +
           QStringLiteral(": %1 new, %2 already in Kestrow.").arg(newItemCount()).arg(m_duplicates);
}

void TransferImportViewModel::setOverwriteExisting(bool overwrite)
{
    if (overwrite == m_overwrite)
        return;
    m_overwrite = overwrite;
    m_notifier.notify();
}

void TransferImportViewModel::setKeepFileAccess(bool keep)
{
    if (keep == m_keepFileAccess)
        return;
    m_keepFileAccess = keep;
    m_notifier.notify();
}

void TransferImportViewModel::openFile(const QString& pathOrUrl)
{
    // With no expectation the content decides: vault formats are tried first, then accounts.
    openFile(pathOrUrl, Expected::any);
}

void TransferImportViewModel::openFile(const QString& pathOrUrl, Expected expected)
{
    const QString path = localPath(pathOrUrl);
    // Closed before reading, so that a file that cannot be read does not leave the previous one's
    // preview or password behind. The name is set afterwards because close clears it.
    close();
    m_fileName = QFileInfo(path).fileName();
    QByteArray bytes;
    if (const std::optional<QString> cause = ImportExportService::readExportFile(path, bytes)) {
        fail(QStringLiteral("Failed to read file: ") + *cause);
        return;
    }
    openData(bytes, m_fileName, expected);
    crypto::secureWipe(bytes);
}

void TransferImportViewModel::openData(const QByteArray& data, const QString& fileName, Expected expected)
{
    // Makes the result of any decryption still running stale; the line clearing m_unlockWaiting
    // likewise drops an unlock meant for the previous file.
    ++m_generation;
    m_expected = expected;
    m_unlockWaiting = false;
    wipeBytes();
    // openFile passes m_fileName itself as this argument, so the member must not be cleared
    // earlier in this method.
    m_fileName = fileName;
    m_problems.clear();
    // The answers given for the last file are not this one's: it starts at keep, access lowered.
    m_overwrite = false;
    m_keepFileAccess = false;
    if (ExportEncryptor::isEncryptedExport(data)) {
        m_sealed = data;
        // Gives this object a buffer of its own. Without it the bytes would be shared with the
        // caller, and openFile wipes its copy as soon as this method returns.
        m_sealed.detach();
        setPhase(QStringLiteral("needsPassword"),
                 QStringLiteral("This file is encrypted. Enter the password it was exported with."));
        return;
    }
    m_plaintext = data;
    m_plaintext.detach();
    preview();
}

void TransferImportViewModel::unlock()
{
    // The phase leaves "needsPassword" right below, so a second press is ignored and at most one
    // unlock is ever waiting.
    if (m_phase != QLatin1String("needsPassword") || m_password.isEmpty())
        return;
    setPhase(QStringLiteral("working"), QStringLiteral("Decrypting\u2026"));
    // An earlier file's decryption still running is dropped when it ends; this one starts then.
    if (m_watcher.isRunning())
        m_unlockWaiting = true;
    else
        startUnlock();
}

void TransferImportViewModel::startUnlock()
{
    // Copied when the worker starts. Later typing does not reach a running decryption, while an
    // unlock that had to wait uses the password as it stands when its turn comes.
    QByteArray sealed = m_sealed;
    QString password = m_password;
    m_watcher.setFuture(QtConcurrent::run(
        [sealed = std::move(sealed), password = std::move(password), generation = m_generation]() mutable {
            Opened opened;
            // Carried along unchanged so the finished handler can compare it with the file open by
            // then.
            opened.generation = generation;
            try {
                opened.plaintext = ExportEncryptor::decrypt(sealed, password);
            } catch (const Error& error) {
                opened.error = error.message();
            }
            // Runs after a failed decryption too, because the error was caught above and not
            // passed on.
            wipeText(password);
            return opened;
        }));
}

void TransferImportViewModel::preview()
{
    // Shared by the two routes to an account preview: the caller expects accounts, or vault
    // detection has failed on something that looks like them. The fields are set after
    // previewImport returns, so a throw leaves them alone.
    const auto previewAccounts = [this] {
        if (!m_accounts)
            throw Error(QStringLiteral("Accounts are not available."));
        const AccountImportPreview preview = m_accounts->previewImport(m_plaintext);
        m_isAccounts = true;
        m_vaultKind.reset();
        m_contentTitle = QStringLiteral("Authenticator accounts");
        m_total = int(preview.totalItems);
        m_duplicates = int(preview.duplicateIDCount);
    };
    try {
        if (m_expected == Expected::accounts) {
            previewAccounts();
        } else {
            try {
                const VaultImportPayloadKind kind = VaultImportExportService::detectPayloadKind(m_plaintext);
                // This plain Error passes by the inner handler, which takes vault format errors
                // only, and ends in the outer one.
                if (!m_vault)
                    throw Error(QStringLiteral("The vault is not available."));
                const VaultImportPreview preview = m_vault->previewImport(m_plaintext);
                m_isAccounts = false;
                m_vaultKind = kind.item;
                m_contentTitle = kind.isAll() ? QStringLiteral("Vault items") : displayName(*kind.item);
                m_total = int(preview.totalItems);
                m_duplicates = int(preview.duplicateCount);
            } catch (const VaultImportExportError& error) {
                // Accounts are tried only if the caller did not insist on a vault file, detection
                // reported invalidJSON, and the top level has "items" but no "format". Otherwise
                // the vault's own error is the one shown.
                if (m_expected == Expected::vault || error.code() != VaultImportExportErrorCode::invalidJSON ||
                    !looksLikeAccountExport(m_plaintext))
                    throw;
                // Still inside the outer try, so a failure of this second attempt is also shown
                // through fail.
                previewAccounts();
            }
        }
    } catch (const Error& error) {
        fail(error.message());
        return;
    }
    // Comes last: previewSummary is empty until this phase, and the kind, title and counts set
    // above are announced together with it.
    setPhase(QStringLiteral("preview"));
}

void TransferImportViewModel::importNow()
{
    if (m_phase != QLatin1String("preview"))
        return;
    const ImportAccess access = m_keepFileAccess ? ImportAccess::asInFile : ImportAccess::lowered;
    m_problems.clear();
    int count = 0;
    try {
        // The repository chosen here was found non-null by preview, which sets m_isAccounts only
        // after using it.
        if (m_isAccounts) {
            const AccountImportResult result =
                m_accounts->importAccounts(m_plaintext,
                                           m_overwrite ? AccountImportConflictPolicy::overwriteExisting
                                                       : AccountImportConflictPolicy::keepExisting,
                                           access);
            count = int(result.imported);
            // An account import can succeed in part: the items that failed are listed while the
            // rest count as imported. Indexes start at 0, so index 0 is shown as "Item 1".
            for (const ImportItemFailure& failure : result.failures)
                m_problems.append(
                    QStringLiteral("Item %1 (%2): %3").arg(failure.index + 1).arg(failure.name, failure.message));
        } else {
            count = m_vault->importData(m_plaintext,
                                        m_overwrite ? VaultImportConflictPolicy::overwriteExisting
                                                    : VaultImportConflictPolicy::keepExisting,
                                        access);
        }
    } catch (const Error& error) {
        // The preview stays, so the user sees what was asked and can close or try again.
        m_message = error.message();
        m_phase = QStringLiteral("failed");
        m_notifier.notify();
        return;
    }
    // The plaintext is no longer needed. Leaving the "preview" phase below also means a second
    // importNow does nothing.
    wipeBytes();
    QString message = QStringLiteral("Imported ") + itemCount(count) + QLatin1Char('.');
    // With 3 imported and 1 problem the message is "Imported 3 items. 1 item could not be
    // imported."
    if (!m_problems.isEmpty())
        message += QStringLiteral(" %1 could not be imported.").arg(itemCount(int(m_problems.size())));
    setPhase(QStringLiteral("done"), message);
    emit imported(count);
}

void TransferImportViewModel::close()
{
    // A running decryption is not stopped; the new number makes the finished handler wipe and drop
    // its result.
    ++m_generation;
    m_unlockWaiting = false;
    wipePassword();
    wipeBytes();
    m_fileName.clear();
    m_contentTitle.clear();
    m_isAccounts = false;
    m_vaultKind.reset();
    m_expected = Expected::any;
    m_total = 0;
    m_duplicates = 0;
    m_problems.clear();
    m_overwrite = false;
    m_keepFileAccess = false;
    setPhase(QStringLiteral("empty"));
}

void TransferImportViewModel::fail(const QString& message)
{
    // A file that cannot be read or previewed keeps no bytes here, sealed or readable, so going on
    // means opening it again.
    wipeBytes();
    setPhase(QStringLiteral("failed"), message);
}

void TransferImportViewModel::setPhase(const QString& phase, const QString& message)
{
    m_phase = phase;
    m_message = message;
    // Also announces what callers changed beforehand without a notify of their own, such as the
    // fields reset by close.
    m_notifier.notify();
}

void TransferImportViewModel::wipePassword()
{
    // Keeps passwordChanged from being sent when there was nothing to wipe, as when close runs on
    // an empty sheet.
    if (m_password.isEmpty())
        return;
    wipeText(m_password);
    emit passwordChanged();
}

void TransferImportViewModel::wipeBytes()
{
    // Overwritten before clear, which by itself only lets go of the buffer with its contents
    // intact.
    crypto::secureWipe(m_sealed);
    m_sealed.clear();
    crypto::secureWipe(m_plaintext);
    m_plaintext.clear();
}

} // namespace kestrow::transfer
