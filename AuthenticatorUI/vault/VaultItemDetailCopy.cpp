// The detail pane's reveals and copies: secrets reveal and copy only while unlocked and go to the
// clipboard as secrets; the website opens only over http and https; the access card's commands.
#include "AuthenticatorUI/vault/VaultItemDetailRows.h"

#include "AuthenticatorUI/design/ClipboardService.h"
#include "AuthenticatorUI/vault/KestrowCommandGenerator.h"
#include "AuthenticatorUI/vault/VaultSecretCopy.h"

#include <QDesktopServices>

namespace kestrow {

using vaultdetail::strictText;

// --- Reveals and copies ----------------------------------------------------------------------

void VaultItemDetailViewModel::toggleReveal(const QString& fieldId)
{
    // The lock is checked before the set is touched, so a click while locked cannot store a reveal
    // that would take effect at the next unlock.
    if (locked())
        return;
    // remove() returns true when the id was in the set, so test and removal are one step: the
    // first click inserts "password", the second takes it out again.
    if (!m_revealed.remove(fieldId))
        m_revealed.insert(fieldId);
    m_notifier.notify();
}

void VaultItemDetailViewModel::resetReveals()
{
    // With nothing revealed there is nothing to redraw, so no notification goes out. The vault's
    // change handler calls this when the vault locks.
    if (m_revealed.isEmpty())
        return;
    m_revealed.clear();
    m_notifier.notify();
}

// Returns true when the copy must stop, having already told the user why through the clipboard
// service's copyFailed signal. Without a vault locked() is false, so nothing is refused.
bool VaultItemDetailViewModel::refuseWhileLocked()
{
    if (!locked())
        return false;
    Q_EMIT design::ClipboardService::shared().copyFailed(QStringLiteral("Unlock Kestrow to copy secrets"));
    return true;
}

bool VaultItemDetailViewModel::copyField(const QString& id)
{
    // The lock is asked before the id is looked at, so plain values such as the username are
    // refused too, not just the secrets.
    if (refuseWhileLocked())
        return false;
    auto& clipboard = design::ClipboardService::shared();
    // The ids are those given to the rows by fields() and blocks(). An id that does not belong to
    // the loaded kind, a website that is not set and an empty pane all fall through to the false
    // at the end.
    if (const auto* apiKey = std::get_if<APIKeyItem>(&m_item)) {
        if (id == QLatin1String("key"))
            return copyStoredSecret(apiKey->key, VaultItemType::apiKey);
        if (id == QLatin1String("website") && apiKey->website)
            return clipboard.copyText(*apiKey->website, QStringLiteral("Website"));
    } else if (const auto* password = std::get_if<PasswordItem>(&m_item)) {
        if (id == QLatin1String("password"))
            return copyStoredSecret(password->password, VaultItemType::password);
        if (id == QLatin1String("username"))
            return clipboard.copyText(password->username, QStringLiteral("Username"));
        if (id == QLatin1String("website") && password->website)
            return clipboard.copyText(*password->website, QStringLiteral("Website"));
    } else if (const auto* note = std::get_if<SecureNoteItem>(&m_item)) {
        if (id == QLatin1String("content"))
            return copyStoredSecret(note->content, VaultItemType::secureNote);
    } else if (const auto* sshKey = std::get_if<SSHKeyItem>(&m_item)) {
        if (id == QLatin1String("privateKey"))
            return copyStoredSecret(sshKey->privateKey, VaultItemType::sshKey);
        // Decoded the same forgiving way as in blocks(), so the copied text is the text on show.
        if (id == QLatin1String("publicKey"))
            return clipboard.copyText(QString::fromUtf8(sshKey->publicKey), QStringLiteral("Public key"));
    } else if (const auto* certificate = std::get_if<CertificateItem>(&m_item)) {
        if (id == QLatin1String("certificateData")) {
            // Certificate data may be binary, and bytes that are not strict UTF-8 are refused
            // before the clipboard is touched, rather than copied with replacement characters.
            const std::optional<QString> text = strictText(certificate->certificateData);
            if (!text)
                return false;
            // A bundle pasted with its private key is a secret copy: hinted and cleared later.
            if (text->contains(QLatin1String("PRIVATE KEY")))
                return clipboard.copySecret(*text, QStringLiteral("Certificate data"));
            return clipboard.copyText(*text, QStringLiteral("Certificate data"));
        }
    }
    return false;
}

std::optional<QUrl> VaultItemDetailViewModel::websiteUrl(const QString& website)
{
    const bool hasScheme =
        website.startsWith(QLatin1String("http://")) || website.startsWith(QLatin1String("https://"));
    // Any other scheme (file://, ftp://, a custom handler's) is refused rather than rewritten.
    if (!hasScheme && website.contains(QLatin1String("://")))
        return std::nullopt;
    // Strict mode makes a malformed address invalid, where the default mode would try to repair it
    // into something the user did not type. The host is tested as well, since an address can parse
    // without naming one.
    const QUrl url(hasScheme ? website : QStringLiteral("https://") + website, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    return url;
}

bool VaultItemDetailViewModel::openWebsite()
{
    std::optional<QString> website;
    if (const auto* apiKey = std::get_if<APIKeyItem>(&m_item))
        website = apiKey->website;
    else if (const auto* password = std::get_if<PasswordItem>(&m_item))
        website = password->website;
    // Kinds without a website leave the optional empty and stop here, as does a locked vault.
    if (!website || locked())
        return false;
    const std::optional<QUrl> url = websiteUrl(*website);
    if (!url)
        return false;
    // A handler in m_openUrl takes the place of the desktop's own opener, and its answer is
    // returned as the result.
    return m_openUrl ? m_openUrl(*url) : QDesktopServices::openUrl(*url);
}

bool VaultItemDetailViewModel::copyCommand(const QString& command)
{
    // An empty command is refused, so the user's clipboard is not replaced with nothing.
    if (command.isEmpty())
        return false;
    return design::ClipboardService::shared().copyText(command, QStringLiteral("Command"));
}

bool VaultItemDetailViewModel::copyPrimaryCommand()
{
    const QVariantList options = commandOptions();
    // The first option is only the default; the loop replaces it with the first one marked
    // primary. With no options the text stays empty and copyCommand returns false.
    QString chosen =
        options.isEmpty() ? QString() : options.first().toMap().value(QStringLiteral("command")).toString();
    for (const QVariant& option : options)
        if (option.toMap().value(QStringLiteral("primary")).toBool()) {
            chosen = option.toMap().value(QStringLiteral("command")).toString();
            break;
        }
    return copyCommand(chosen);
}

// --- Commands --------------------------------------------------------------------------------

QVariantList VaultItemDetailViewModel::commandOptions() const
{
    // Both are needed: the record gives the folder path and the origin, and commands are offered
    // only once the item has loaded.
    if (!m_record || !hasItem())
        return {};
    // Records of every kind share these three origin fields, so one generic lambda reads them into
    // a tuple for the comparison below.
    const auto provenance = m_record->visitRecord(
        [](const auto& r) { return std::tuple{r.isScraped, r.scrapeMachineName, r.scrapeMachineId}; });
    const Paths paths = m_paths.value_or(Paths::fromSystemEnvironment());
    const bool allMachines = KestrowCommandMachineIdentity::isFromAnotherMachine(
        std::get<0>(provenance), std::get<1>(provenance), std::get<2>(provenance),
        KestrowCommandMachineIdentity::load(paths));
    QVariantList options;
    for (const KestrowGeneratedCommand& command : KestrowGeneratedCommand::itemCommands(
             commandItemType(m_kind), itemName(), m_record->folderPath(), allMachines)) {
        // The chip offers the commands that read or list, never the ones that write env files.
        if (command.action == KestrowCommandAction::load)
            continue;
        // Marking the get command as primary is what lets copyPrimaryCommand find it wherever it
        // stands in the list.
        options.append(QVariantMap{{QStringLiteral("title"), command.title},
                                   {QStringLiteral("command"), command.command},
                                   {QStringLiteral("primary"), command.action == KestrowCommandAction::get}});
    }
    return options;
}

} // namespace kestrow
