/*
 * Walks an export from a chosen path to a written file, as a chain of phases where each question
 * halts the flow until it is answered. exportTo starts the chain and proceed is entered again once
 * a plain export is approved; it gathers the data and may ask about left-out items before write
 * hands the work to a worker thread. m_data and m_sealer live between these steps and are moved
 * into the worker, whose outcome returns through m_watcher as an error text. Fields changed on the
 * way are announced by the next setPhase, so a new route through proceed must end in one.
 */
#include "AuthenticatorUI/transfer/TransferExportViewModel.h"

#include "AuthenticatorData/AccountRepository.h"
#include "AuthenticatorData/ExportEncryptor.h"
#include "AuthenticatorData/VaultRepository.h"
#include "AuthenticatorUI/transfer/ExportSealing.h"
#include "AuthenticatorUI/transfer/internal/TransferText.h"

#include "platform/Crypto.h"
#include "platform/Files.h"

#include <QPointer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

namespace kestrow::transfer {

namespace {

// Empty for accounts and wholeVault alike. build handles accounts before it calls this, so there
// an empty result means the whole vault.
std::optional<VaultItemType> kindOf(int scope)
{
    switch (scope) {
    case TransferExportViewModel::passwords:
        return VaultItemType::password;
    case TransferExportViewModel::apiKeys:
        return VaultItemType::apiKey;
    case TransferExportViewModel::certificates:
        return VaultItemType::certificate;
    case TransferExportViewModel::notes:
        return VaultItemType::secureNote;
    case TransferExportViewModel::sshKeys:
        return VaultItemType::sshKey;
    default:
        return std::nullopt;
    }
}

} // namespace

TransferExportViewModel::TransferExportViewModel(AccountRepository* accountRepository, VaultRepository* vaultRepository,
                                                 Clock clock, QObject* parent)
    : QObject(parent), m_accounts(accountRepository), m_vault(vaultRepository), m_clock(std::move(clock))
{
    connect(&m_watcher, &QFutureWatcher<QString>::finished, this, [this] {
        const QString error = m_watcher.result();
        if (error.isEmpty()) {
            m_savedPath = m_path;
            // The passwords go only on success. After a failure they stay typed, so a retry needs
            // just a new path.
            clear();
            setPhase(QStringLiteral("done"), QStringLiteral("Exported to ") + m_path);
            emit finished(true);
        } else {
            // The sheet stays as it was, so the user can choose another place and try again.
            setPhase(QStringLiteral("failed"), error);
            emit finished(false);
        }
    });
    m_notifier.reset();
}

// A worker still running is not waited for. It holds its own data, sealer and path and does not
// touch this object, so the file may still be written after the sheet is gone.
TransferExportViewModel::~TransferExportViewModel()
{
    clear();
    wipeData();
}

QStringList TransferExportViewModel::scopeOptions() const
{
    return {QStringLiteral("Authenticator accounts"), QStringLiteral("Whole vault"),
            displayName(VaultItemType::password),     displayName(VaultItemType::apiKey),
            displayName(VaultItemType::certificate),  displayName(VaultItemType::secureNote),
            displayName(VaultItemType::sshKey)};
}

void TransferExportViewModel::setScope(int scope)
{
    // The range check also guards suggestedFileName, which indexes an array with m_scope: -1 or 7
    // would read outside its seven names.
    if (scope == m_scope || scope < accounts || scope > sshKeys || m_phase == QLatin1String("working"))
        return;
    m_scope = scope;
    m_notifier.notify();
}

void TransferExportViewModel::setEncrypt(bool encrypt)
{
    if (encrypt == m_encrypt || m_phase == QLatin1String("working"))
        return;
    m_encrypt = encrypt;
    m_notifier.notify();
}

void TransferExportViewModel::setPassword(const QString& password)
{
    if (password == m_password)
        return;
    // Wiped before the assignment, because afterwards the old text can no longer be reached
    // through this member.
    wipeText(m_password);
    m_password = password;
    // A key already being derived is for the old password.
    m_sealer.reset();
    emit passwordChanged();
    // passwordChanged is emitted by hand above; this covers the properties computed from the
    // password, such as validationMessage and canExport.
    m_notifier.notify();
}

void TransferExportViewModel::setConfirmation(const QString& confirmation)
{
    if (confirmation == m_confirmation)
        return;
    wipeText(m_confirmation);
    m_confirmation = confirmation;
    emit confirmationChanged();
    m_notifier.notify();
}

QString TransferExportViewModel::validationMessage() const
{
    // For a plain export this text is a warning and does not block: canExport is still true. Under
    // encryption the length is checked first, so a short password that also differs from its
    // confirmation reports the length.
    if (!m_encrypt)
        return QStringLiteral("The file will hold your secrets unencrypted.");
    if (!exportRules::passwordLongEnough(m_password))
        return exportRules::shortPasswordText();
    if (m_password != m_confirmation)
        return QStringLiteral("The two passwords do not match.");
    return {};
}

bool TransferExportViewModel::canExport() const
{
    // The question phases, "done" and "failed" are not listed, so a new export may start from them
    // and replaces the one that was waiting.
    if (m_phase == QLatin1String("working") || m_phase == QLatin1String("approvingPlain"))
        return false;
    return !m_encrypt || (exportRules::passwordLongEnough(m_password) && m_password == m_confirmation);
}

QString TransferExportViewModel::suggestedFileName() const
{
    // In the order of the Scope enum, which must be kept when a scope is added: scope 3, apiKeys,
    // gives the prefix "kestrow-api-keys".
    static const char* const names[] = {"accounts",     "vault", "passwords", "api-keys",
                                        "certificates", "notes", "ssh-keys"};
    const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTime();
    return exportRules::fileName(QStringLiteral("kestrow-") + QLatin1String(names[m_scope]), now.date(), m_encrypt);
}

void TransferExportViewModel::exportTo(const QString& path)
{
    if (!canExport() || m_watcher.isRunning())
        return;
    m_path = localPath(path);
    if (m_path.isEmpty())
        return;
    // Approval counts for one export: a second plain export asks again. The data of an abandoned
    // one is wiped as well, so proceed builds afresh for the present scope.
    m_plainConfirmed = false;
    m_savedPath.clear();
    m_omitted.clear();
    wipeData();
    proceed();
}

void TransferExportViewModel::confirm()
{
    // With an owner check set, a yes here is not yet approval: m_plainConfirmed stays false until
    // the owner's answer arrives. A yes to the omissions goes straight to write, as the data is
    // already built. In other phases the call does nothing.
    if (m_phase == QLatin1String("confirmPlain")) {
        if (m_ownerCheck) {
            askOwner();
            return;
        }
        m_plainConfirmed = true;
        proceed();
    } else if (m_phase == QLatin1String("confirmOmissions")) {
        write();
    }
}

void TransferExportViewModel::askOwner()
{
    // Numbers the prompts so a late answer can be told apart. If prompt 1 is cancelled and a new
    // export opens prompt 2, the phase is "approvingPlain" again, and only the number shows that
    // an answer to 1 is stale.
    const quint64 ask = ++m_ownerAsk;
    // Set before the check is called: should it answer at once, the callback already needs to find
    // this phase.
    setPhase(QStringLiteral("approvingPlain"), QStringLiteral("Waiting for approval\u2026"));
    m_ownerCheck(exportRules::plainExportOwnerReason(), [self = QPointer(this), ask](bool approved) {
        // An answer to a prompt the user has since left behind changes nothing.
        if (!self || ask != self->m_ownerAsk || self->m_phase != QLatin1String("approvingPlain"))
            return;
        // No data has been gathered yet, since proceed stops at the plain question before build,
        // so a refusal has nothing to wipe.
        if (!approved) {
            self->setPhase(QStringLiteral("editing"), exportRules::plainExportRefusedText());
            return;
        }
        self->m_plainConfirmed = true;
        self->proceed();
    });
}

void TransferExportViewModel::cancel()
{
    // A write under way is not interrupted; its result decides the next phase.
    if (m_watcher.isRunning())
        return;
    wipeData();
    m_omitted.clear();
    // Leaving "approvingPlain" is also what makes a pending owner prompt's answer count for
    // nothing. The typed passwords stay; clear wipes those.
    setPhase(QStringLiteral("editing"));
}

void TransferExportViewModel::clear()
{
    // Noted before the wipe, so that a signal is sent only for a field that held text.
    const bool typedPassword = !m_password.isEmpty();
    const bool typedConfirmation = !m_confirmation.isEmpty();
    wipeText(m_password);
    wipeText(m_confirmation);
    if (typedPassword)
        emit passwordChanged();
    if (typedConfirmation)
        emit confirmationChanged();
    m_notifier.notify();
}

void TransferExportViewModel::proceed()
{
    // Asked before build, so no secrets are read out of the repositories until a plain export is
    // approved.
    if (!m_encrypt && !m_plainConfirmed) {
        setPhase(QStringLiteral("confirmPlain"), exportRules::plainExportQuestion());
        return;
    }
    if (!m_data) {
        // The key is derived on a thread of its own while the export is built here.
        m_sealer = m_encrypt ? std::make_shared<ExportSealer>(m_password) : nullptr;
        build();
        // build has failed and already shown why, so the "failed" phase must not be overwritten
        // here.
        if (!m_data)
            return;
        if (!m_omitted.isEmpty()) {
            setPhase(QStringLiteral("confirmOmissions"), exportRules::omissionQuestion(m_omitted.size()));
            return;
        }
    }
    write();
}

// Leaves m_data set on success. On an Error it leaves m_data empty and the phase "failed", which
// is how proceed tells the two apart.
void TransferExportViewModel::build()
{
    ExportOmissions omitted;
    try {
        if (m_scope == accounts) {
            if (!m_accounts)
                throw Error(QStringLiteral("Accounts are not available."));
            m_data = m_accounts->exportAccounts(&omitted);
        } else {
            if (!m_vault)
                throw Error(QStringLiteral("The vault is not available."));
            const std::optional<VaultItemType> kind = kindOf(m_scope);
            m_data = kind ? m_vault->exportItems(*kind, &omitted) : m_vault->exportAllItems(&omitted);
        }
    } catch (const Error& error) {
        // This drops the sealer too, as there is nothing left for its key to seal.
        wipeData();
        setPhase(QStringLiteral("failed"), error.message());
        return;
    }
    m_omitted = omitted.names;
}

void TransferExportViewModel::write()
{
    if (!m_data)
        return;
    // Moved out, not copied: QByteArray shares its buffer between copies, and a reference left in
    // m_data would make a later wipe act on a detached copy while the original stayed in memory.
    QByteArray data = std::exchange(*m_data, QByteArray());
    m_data.reset();
    std::shared_ptr<ExportSealer> sealer = std::exchange(m_sealer, nullptr);
    // The omissions question may have been open for a while. Typing a new password then drops the
    // sealer, so one is made here from the current password; a plain export must go on without
    // any.
    if (!m_encrypt)
        sealer.reset();
    else if (!sealer)
        sealer = std::make_shared<ExportSealer>(m_password);
    const QString path = m_path;
    // From here on canExport is false and setScope and setEncrypt refuse changes.
    setPhase(QStringLiteral("working"),
             m_encrypt ? QStringLiteral("Encrypting and saving\u2026") : QStringLiteral("Saving\u2026"));
    m_watcher.setFuture(QtConcurrent::run([data = std::move(data), sealer = std::move(sealer), path]() mutable {
        exportRules::Sealed sealed = exportRules::seal(std::move(data), sealer);
        // A failed sealing returns before the path is touched, so an existing file there is left
        // as it was.
        if (!sealed.error.isEmpty())
            return sealed.error;
        QString error;
        try {
            files::writeFileAtomically(path, sealed.bytes, files::kPrivateFileMode);
        } catch (const Error& failure) {
            // Failures of the write are turned into text here, because an exception leaving the
            // worker would be thrown again from m_watcher.result() in the finished handler.
            error = failure.message();
        } catch (const std::exception&) {
            error = QStringLiteral("The export could not be written.");
        }
        // Reached after a failed write as well.
        crypto::secureWipe(sealed.bytes);
        return error;
    }));
}

// The one place where the phase changes. An omitted message is empty, so the text of the previous
// phase does not linger.
void TransferExportViewModel::setPhase(const QString& phase, const QString& message)
{
    m_phase = phase;
    m_message = message;
    m_notifier.notify();
}

// The sealer goes with the data, since its key was derived for that export. The bytes are
// overwritten before reset, which alone would just free them.
void TransferExportViewModel::wipeData()
{
    m_sealer.reset();
    if (m_data)
        crypto::secureWipe(*m_data);
    m_data.reset();
}

} // namespace kestrow::transfer
