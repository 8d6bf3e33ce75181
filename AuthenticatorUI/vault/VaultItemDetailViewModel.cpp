#include "AuthenticatorUI/vault/VaultItemDetailViewModel.h"

#include "AuthenticatorUI/vault/VaultSecretCopy.h"
#include "AuthenticatorUI/vault/VaultFailureText.h"

#include "AuthenticatorData/KeychainError.h"
#include "AuthenticatorUI/design/ClipboardService.h"
#include "core/DecodedCertificate.h"
#include "core/StrictUtf8.h"
#include "AuthenticatorUI/vault/KestrowCommandGenerator.h"

#include "platform/Crypto.h"
#include "platform/Error.h"

#include <QDesktopServices>
#include <QLocale>
#include <QTimer>

namespace kestrow {

namespace {

const QString kCopyHint = QStringLiteral("Double-click to copy to clipboard");

struct KindTexts {
    const char* navigationTitle;
    const char* notFound;
    const char* deleteTitle;
};

const KindTexts& textsOf(VaultItemType kind)
{
    static const KindTexts texts[] = {
        {"Password", "Password item not found", "Delete Password?"},
        {"API Key", "API key item not found", "Delete API Key?"},
        {"Certificate", "Certificate item not found", "Delete Certificate?"},
        {"Secure Note", "Note item not found", "Delete Secure Note?"},
        {"SSH Key", "SSH key item not found", "Delete SSH Key?"},
    };
    return texts[static_cast<int>(kind)];
}

// The pane's own "no such item": the record vanished between the list and the load.
class LoaderError final : public Error {
public:
    explicit LoaderError(QString message) : Error(std::move(message)) {}
};

QString describe(std::exception_ptr error)
{
    return vaultFailureText(error, QStringLiteral("The item could not be read."));
}

// Strict UTF-8: a secret that is not text is never shown or copied half-repaired.
std::optional<QString> strictText(const QByteArray& bytes)
{
    return text::strictDecode(bytes);
}

QVariantMap field(const QString& id, const QString& label, const QString& value)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("label"), label},
            {QStringLiteral("value"), value},
            {QStringLiteral("mono"), false},
            {QStringLiteral("revealable"), false},
            {QStringLiteral("revealed"), false},
            {QStringLiteral("revealLabel"), QString()},
            {QStringLiteral("copyLabel"), QString()},
            {QStringLiteral("copyHint"), kCopyHint},
            {QStringLiteral("opensLink"), false},
            {QStringLiteral("accessibleValue"), value},
            {QStringLiteral("revealStyle"), QStringLiteral("icon")},
            {QStringLiteral("elidesMiddle"), false}};
}

template <typename Record>
std::optional<Record> findById(const QList<Record>& records, const QUuid& id)
{
    for (const Record& record : records)
        if (record.id == id)
            return record;
    return std::nullopt;
}

} // namespace

template <typename Visit>
auto VaultItemDetailViewModel::visitItem(Visit&& visit) const
{
    return std::visit(std::forward<Visit>(visit), m_item);
}

VaultItemDetailViewModel::VaultItemDetailViewModel(QObject* parent) : QObject(parent) {}

VaultItemDetailViewModel::~VaultItemDetailViewModel()
{
    wipeItem();
}

void VaultItemDetailViewModel::setPaths(const Paths& paths)
{
    m_paths = paths;
}

void VaultItemDetailViewModel::setVault(QObject* vault)
{
    auto* model = qobject_cast<VaultListViewModel*>(vault);
    if (model == m_vault)
        return;
    if (m_vault)
        disconnect(m_vault, nullptr, this, nullptr);
    m_vault = model;
    if (m_vault) {
        m_wasLocked = m_vault->isLocked();
        connect(m_vault, &VaultListViewModel::changed, this, [this] {
            const bool nowLocked = locked();
            if (nowLocked != m_wasLocked) {
                m_wasLocked = nowLocked;
                if (nowLocked)
                    resetReveals();
                Q_EMIT changed();
            }
        });
    }
    m_record = listRecord();
    if (m_record)
        m_kind = m_record->itemType();
    Q_EMIT changed();
}

void VaultItemDetailViewModel::setItemId(const QString& id)
{
    if (id == m_itemId)
        return;
    // Another item: a fresh pane, every value masked and nothing of the last item kept.
    m_itemId = id;
    wipeItem();
    m_item = std::monostate{};
    m_isLoading = true;
    m_error.reset();
    m_canDeleteStaleMetadata = false;
    m_revealed.clear();
    m_dataMode = hint;
    m_record = listRecord();
    if (m_record)
        m_kind = m_record->itemType();
    Q_EMIT changed();
}

VaultRepository* VaultItemDetailViewModel::repository() const
{
    return m_vault ? &m_vault->repository() : nullptr;
}

std::optional<VaultListViewModel::FolderItem> VaultItemDetailViewModel::listRecord() const
{
    if (!m_vault || m_itemId.isEmpty())
        return std::nullopt;
    return m_vault->item(QUuid(m_itemId));
}

bool VaultItemDetailViewModel::locked() const
{
    return m_vault && m_vault->isLocked();
}

VaultItemDetailViewModel::FullItem VaultItemDetailViewModel::resolveAndLoad()
{
    VaultRepository& vault = *repository();
    // One read of the stored lists, so the pane never works from a stale list; a missing secret
    // is found by the item's own read below, so no check of every other item's secret is needed.
    vault.reload();
    const QUuid id(m_itemId);
    const auto missing = [this]() -> LoaderError { return LoaderError(QString::fromLatin1(textsOf(m_kind).notFound)); };
    switch (m_kind) {
    case VaultItemType::password:
        if (auto record = findById(vault.passwords(), id))
            return vault.loadPassword(*record);
        throw missing();
    case VaultItemType::apiKey:
        if (auto record = findById(vault.apiKeys(), id))
            return vault.loadAPIKey(*record);
        throw missing();
    case VaultItemType::certificate:
        if (auto record = findById(vault.certificates(), id))
            return vault.loadCertificate(*record);
        throw missing();
    case VaultItemType::secureNote:
        if (auto record = findById(vault.notes(), id))
            return vault.loadNote(*record);
        throw missing();
    case VaultItemType::sshKey:
        if (auto record = findById(vault.sshKeys(), id))
            return vault.loadSSHKey(*record);
        throw missing();
    }
    throw missing();
}

void VaultItemDetailViewModel::load()
{
    if (!repository() || m_itemId.isEmpty())
        return;
    ++m_loadCount;
    m_isLoading = true;
    m_canDeleteStaleMetadata = false;
    try {
        setItem(resolveAndLoad());
        m_error.reset();
    } catch (const KeychainError& failure) {
        setItem(std::monostate{});
        m_error = failure.message();
        m_canDeleteStaleMetadata = failure.code() == KeychainErrorCode::itemNotFound;
    } catch (...) {
        setItem(std::monostate{});
        m_error = describe(std::current_exception());
    }
    m_isLoading = false;
    Q_EMIT changed();
}

void VaultItemDetailViewModel::setItem(FullItem item)
{
    wipeItem();
    m_item = std::move(item);
}

void VaultItemDetailViewModel::wipeItem()
{
    struct Wipe {
        void operator()(std::monostate&) const {}
        void operator()(PasswordItem& i) const { crypto::secureWipe(i.password); }
        void operator()(APIKeyItem& i) const { crypto::secureWipe(i.key); }
        void operator()(CertificateItem& i) const
        {
            if (i.privateKeyData)
                crypto::secureWipe(*i.privateKeyData);
            crypto::secureWipe(i.certificateData);
        }
        void operator()(SecureNoteItem& i) const { crypto::secureWipe(i.content); }
        void operator()(SSHKeyItem& i) const { crypto::secureWipe(i.privateKey); }
    };
    std::visit(Wipe{}, m_item);
}

// --- Header and frame -------------------------------------------------------------------------

QString VaultItemDetailViewModel::navigationTitle() const
{
    return QString::fromLatin1(textsOf(m_kind).navigationTitle);
}
QString VaultItemDetailViewModel::headerSymbol() const
{
    return systemImage(m_kind);
}
QString VaultItemDetailViewModel::deleteTitle() const
{
    return QString::fromLatin1(textsOf(m_kind).deleteTitle);
}

QString VaultItemDetailViewModel::itemName() const
{
    return m_record ? m_record->name() : QString();
}

QString VaultItemDetailViewModel::headerTitle() const
{
    const QString fallback = itemName();
    return visitItem([&](const auto& i) -> QString {
        using Item = std::decay_t<decltype(i)>;
        if constexpr (std::is_same_v<Item, std::monostate>)
            return fallback;
        else if constexpr (std::is_same_v<Item, SecureNoteItem>)
            return i.title;
        else
            return i.name;
    });
}

QString VaultItemDetailViewModel::deleteMessage() const
{
    return QStringLiteral("Permanently delete \"%1\"? This cannot be undone.").arg(itemName());
}

QString VaultItemDetailViewModel::convertMessage() const
{
    return QStringLiteral("Create an API key item from \"%1\" and remove the password item?").arg(itemName());
}

// --- Content ---------------------------------------------------------------------------------

QVariantList VaultItemDetailViewModel::fields() const
{
    const bool unlocked = !locked();
    const auto secretRow = [&](const QString& id, const QString& label, const QByteArray& bytes, const QString& noun,
                               const QString& copyLabel) {
        const bool revealed = m_revealed.contains(id) && unlocked;
        const std::optional<QString> text = revealed ? strictText(bytes) : std::nullopt;
        QVariantMap row = field(id, label, revealed ? text.value_or(QStringLiteral("***")) : kMask16);
        row[QStringLiteral("mono")] = revealed;
        row[QStringLiteral("revealable")] = true;
        row[QStringLiteral("revealed")] = revealed;
        row[QStringLiteral("revealLabel")] = (revealed ? QStringLiteral("Hide ") : QStringLiteral("Show ")) + noun;
        row[QStringLiteral("copyLabel")] = copyLabel;
        row[QStringLiteral("accessibleValue")] =
            revealed ? row.value(QStringLiteral("value")).toString() : QStringLiteral("Hidden");
        return row;
    };
    const auto websiteRow = [&](const std::optional<QString>& website) -> std::optional<QVariantMap> {
        if (!website || website->isEmpty())
            return std::nullopt;
        QVariantMap row = field(QStringLiteral("website"), QStringLiteral("Website"), *website);
        row[QStringLiteral("copyLabel")] = QStringLiteral("Copy Website");
        row[QStringLiteral("opensLink")] = websiteUrl(*website).has_value();
        // An address is read by its start and its end: one line that loses its middle, whole in
        // its tooltip, never broken mid-word.
        row[QStringLiteral("elidesMiddle")] = true;
        return row;
    };
    QVariantList rows;
    if (const auto* apiKey = std::get_if<APIKeyItem>(&m_item)) {
        rows.append(secretRow(QStringLiteral("key"), QStringLiteral("API Key"), apiKey->key, QStringLiteral("API key"),
                              secretCopyTitle(VaultItemType::apiKey)));
        if (auto row = websiteRow(apiKey->website))
            rows.append(*row);
    } else if (const auto* password = std::get_if<PasswordItem>(&m_item)) {
        QVariantMap user = field(QStringLiteral("username"), QStringLiteral("Username"), password->username);
        user[QStringLiteral("copyLabel")] = QStringLiteral("Copy Username");
        rows.append(user);
        rows.append(secretRow(QStringLiteral("password"), QStringLiteral("Password"), password->password,
                              QStringLiteral("password"), secretCopyTitle(VaultItemType::password)));
        if (auto row = websiteRow(password->website))
            rows.append(*row);
    } else if (const auto* sshKey = std::get_if<SSHKeyItem>(&m_item)) {
        rows.append(field(QStringLiteral("comment"), QStringLiteral("Comment"), sshKey->comment));
        rows.append(field(QStringLiteral("fingerprint"), QStringLiteral("Fingerprint"), sshKey->fingerprint));
    }
    return rows;
}

QVariantList VaultItemDetailViewModel::blocks() const
{
    const bool unlocked = !locked();
    QVariantList result;
    if (const auto* sshKey = std::get_if<SSHKeyItem>(&m_item)) {
        QVariantMap publicKey =
            field(QStringLiteral("publicKey"), QStringLiteral("Public Key"), QString::fromUtf8(sshKey->publicKey));
        publicKey[QStringLiteral("copyLabel")] = QStringLiteral("Copy Public Key");
        publicKey[QStringLiteral("mono")] = true;
        result.append(publicKey);
        const bool revealed = m_revealed.contains(QStringLiteral("privateKey")) && unlocked;
        // Key texts are shown with every ill-formed sequence as U+FFFD, never refused.
        QVariantMap privateKey = field(QStringLiteral("privateKey"), QStringLiteral("Private Key"),
                                       revealed ? QString::fromUtf8(sshKey->privateKey) : kMask8);
        privateKey[QStringLiteral("copyLabel")] = secretCopyTitle(VaultItemType::sshKey);
        privateKey[QStringLiteral("mono")] = true;
        privateKey[QStringLiteral("revealable")] = true;
        privateKey[QStringLiteral("revealed")] = revealed;
        privateKey[QStringLiteral("revealStyle")] = QStringLiteral("text");
        privateKey[QStringLiteral("revealTitle")] = revealed ? QStringLiteral("Hide") : QStringLiteral("Show");
        privateKey[QStringLiteral("revealLabel")] =
            revealed ? QStringLiteral("Hide private key") : QStringLiteral("Show private key");
        privateKey[QStringLiteral("accessibleValue")] =
            revealed ? privateKey.value(QStringLiteral("value")) : QStringLiteral("Hidden");
        result.append(privateKey);
    } else if (const auto* note = std::get_if<SecureNoteItem>(&m_item)) {
        const bool revealed = m_revealed.contains(QStringLiteral("content")) && unlocked;
        const QString text = revealed ? strictText(note->content).value_or(QString()) : kMask16;
        QVariantMap content = field(QStringLiteral("content"), QStringLiteral("Content"), text);
        content[QStringLiteral("copyLabel")] = QStringLiteral("Copy Content");
        content[QStringLiteral("revealable")] = true;
        content[QStringLiteral("revealed")] = revealed;
        content[QStringLiteral("revealLabel")] =
            revealed ? QStringLiteral("Hide content") : QStringLiteral("Show content");
        content[QStringLiteral("accessibleValue")] = revealed ? text : QStringLiteral("Hidden");
        result.append(content);
    }
    return result;
}

QString VaultItemDetailViewModel::notes() const
{
    struct Notes {
        std::optional<QString> fallback;
        std::optional<QString> operator()(const std::monostate&) const { return fallback; }
        std::optional<QString> operator()(const PasswordItem& i) const { return i.notes; }
        std::optional<QString> operator()(const APIKeyItem& i) const { return i.notes; }
        std::optional<QString> operator()(const CertificateItem& i) const { return i.notes ? i.notes : fallback; }
        std::optional<QString> operator()(const SecureNoteItem&) const { return std::nullopt; }
        std::optional<QString> operator()(const SSHKeyItem&) const { return std::nullopt; }
    };
    // A certificate shows its stored notes before the item is loaded; the other kinds only after.
    std::optional<QString> fallback;
    if (m_kind == VaultItemType::certificate && m_record)
        if (const auto* record = std::get_if<CertificateMetadata>(&m_record->record()))
            fallback = record->notes;
    return visitItem(Notes{fallback}).value_or(QString());
}

QString VaultItemDetailViewModel::formatDate(const QDateTime& date) const
{
    if (!date.isValid())
        return QString();
    const QLocale locale;
    const QDateTime local = date.toLocalTime();
    return locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(local.time(), QLocale::ShortFormat);
}

QString VaultItemDetailViewModel::createdText() const
{
    return formatDate(itemDate(&CertificateMetadata::createdAt, true));
}
QString VaultItemDetailViewModel::modifiedText() const
{
    return formatDate(itemDate(&CertificateMetadata::modifiedAt, false));
}

// The loaded item's creation or modification date; a certificate's stored one before it loads.
QDateTime VaultItemDetailViewModel::itemDate(QDateTime CertificateMetadata::*stored, bool created) const
{
    if (hasItem())
        return visitItem([created](const auto& i) -> QDateTime {
            if constexpr (std::is_same_v<std::decay_t<decltype(i)>, std::monostate>)
                return {};
            else
                return created ? i.createdAt : i.modifiedAt;
        });
    if (m_kind == VaultItemType::certificate && m_record)
        if (const auto* record = std::get_if<CertificateMetadata>(&m_record->record()))
            return record->*stored;
    return {};
}

QString VaultItemDetailViewModel::expiresText() const
{
    // Only passwords and API keys carry an expiry in the footer; a certificate's is in its card.
    if (const auto* item = std::get_if<PasswordItem>(&m_item); item && item->expiresAt)
        return formatDate(*item->expiresAt);
    if (const auto* item = std::get_if<APIKeyItem>(&m_item); item && item->expiresAt)
        return formatDate(*item->expiresAt);
    return QString();
}

QStringList VaultItemDetailViewModel::environments() const
{
    return visitItem([](const auto& i) -> QStringList {
        if constexpr (std::is_same_v<std::decay_t<decltype(i)>, std::monostate>)
            return {};
        else
            return i.environments;
    });
}

bool VaultItemDetailViewModel::isCliEnabled() const
{
    return visitItem([](const auto& i) -> bool {
        if constexpr (std::is_same_v<std::decay_t<decltype(i)>, std::monostate>)
            return false;
        else
            return i.isCliEnabled;
    });
}

QVariantList VaultItemDetailViewModel::commandOptions() const
{
    if (!m_record || !hasItem())
        return {};
    const auto provenance = std::visit(
        [](const auto& r) {
            return std::tuple{r.isScraped, r.scrapeMachineName, r.scrapeMachineId};
        },
        m_record->record());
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
        options.append(QVariantMap{{QStringLiteral("title"), command.title},
                                   {QStringLiteral("command"), command.command},
                                   {QStringLiteral("primary"), command.action == KestrowCommandAction::get}});
    }
    return options;
}

bool VaultItemDetailViewModel::isAdopted() const
{
    if (const auto* sshKey = std::get_if<SSHKeyItem>(&m_item))
        return sshKey->isScraped;
    if (m_kind == VaultItemType::sshKey && m_record)
        if (const auto* record = std::get_if<SSHKeyMetadata>(&m_record->record()))
            return record->isScraped;
    return false;
}

// --- Certificates ----------------------------------------------------------------------------

QVariantList VaultItemDetailViewModel::certificateInfo() const
{
    if (m_kind != VaultItemType::certificate)
        return {};
    std::optional<QString> issuer, subject;
    if (m_record)
        if (const auto* record = std::get_if<CertificateMetadata>(&m_record->record())) {
            issuer = record->issuer;
            subject = record->subject;
        }
    if (const auto* certificate = std::get_if<CertificateItem>(&m_item)) {
        if (certificate->issuer)
            issuer = certificate->issuer;
        if (certificate->subject)
            subject = certificate->subject;
    }
    QVariantList rows;
    if (issuer)
        rows.append(field(QStringLiteral("issuer"), QStringLiteral("Issuer"), *issuer));
    if (subject)
        rows.append(field(QStringLiteral("subject"), QStringLiteral("Subject"), *subject));
    return rows;
}

namespace {

std::optional<QDateTime> certificateExpiry(const std::optional<VaultListViewModel::FolderItem>& record,
                                           const CertificateItem* item)
{
    if (item && item->expirationDate)
        return item->expirationDate;
    if (record)
        if (const auto* metadata = std::get_if<CertificateMetadata>(&record->record()))
            return metadata->expirationDate;
    return std::nullopt;
}

} // namespace

QString VaultItemDetailViewModel::expiryText() const
{
    if (m_kind != VaultItemType::certificate)
        return QString();
    const std::optional<QDateTime> expiry = certificateExpiry(m_record, std::get_if<CertificateItem>(&m_item));
    return expiry ? QLocale().toString(expiry->toLocalTime().date(), QLocale::ShortFormat) : QString();
}

QString VaultItemDetailViewModel::expiryState() const
{
    if (m_kind != VaultItemType::certificate)
        return QString();
    const std::optional<QDateTime> expiry = certificateExpiry(m_record, std::get_if<CertificateItem>(&m_item));
    if (!expiry)
        return QString();
    const QDateTime current = now();
    if (*expiry < current)
        return QStringLiteral("expired");
    if (current.secsTo(*expiry) < kExpiryWarningSeconds)
        return QStringLiteral("soon");
    return QStringLiteral("normal");
}

QStringList VaultItemDetailViewModel::rawLines() const
{
    const auto* item = std::get_if<CertificateItem>(&m_item);
    if (!item || m_dataMode != raw)
        return {};
    return DecodedCertificate::maskedLines(item->certificateData);
}

QVariantList VaultItemDetailViewModel::decodedFields() const
{
    const auto* item = std::get_if<CertificateItem>(&m_item);
    if (!item || m_dataMode != decoded)
        return {};
    const std::optional<DecodedCertificate> certificate = DecodedCertificate::decode(item->certificateData);
    if (!certificate)
        return {};
    const auto row = [](const char* label, const QString& value) {
        return QVariantMap{{QStringLiteral("label"), QString::fromLatin1(label)}, {QStringLiteral("value"), value}};
    };
    return {row("Subject", certificate->subject),
            row("Issuer", certificate->issuer),
            row("Serial Number", certificate->serialNumber),
            row("Valid From", certificate->validFrom),
            row("Valid Until", certificate->validUntil),
            row("Signature Algorithm", certificate->signatureAlgorithm)};
}

void VaultItemDetailViewModel::toggleRawData()
{
    m_dataMode = m_dataMode == raw ? hint : raw;
    Q_EMIT changed();
}

void VaultItemDetailViewModel::toggleDecodedData()
{
    m_dataMode = m_dataMode == decoded ? hint : decoded;
    Q_EMIT changed();
}

// --- Actions ---------------------------------------------------------------------------------

void VaultItemDetailViewModel::toggleReveal(const QString& fieldId)
{
    if (locked())
        return;
    if (!m_revealed.remove(fieldId))
        m_revealed.insert(fieldId);
    Q_EMIT changed();
}

void VaultItemDetailViewModel::resetReveals()
{
    if (m_revealed.isEmpty())
        return;
    m_revealed.clear();
    Q_EMIT changed();
}

bool VaultItemDetailViewModel::refuseWhileLocked()
{
    if (!locked())
        return false;
    Q_EMIT design::ClipboardService::shared().copyFailed(QStringLiteral("Unlock Kestrow to copy secrets"));
    return true;
}

bool VaultItemDetailViewModel::copyField(const QString& id)
{
    if (refuseWhileLocked())
        return false;
    auto& clipboard = design::ClipboardService::shared();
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
        if (id == QLatin1String("publicKey"))
            return clipboard.copyText(QString::fromUtf8(sshKey->publicKey), QStringLiteral("Public key"));
    } else if (const auto* certificate = std::get_if<CertificateItem>(&m_item)) {
        if (id == QLatin1String("certificateData")) {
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
    if (!website || locked())
        return false;
    const std::optional<QUrl> url = websiteUrl(*website);
    if (!url)
        return false;
    return m_openUrl ? m_openUrl(*url) : QDesktopServices::openUrl(*url);
}

bool VaultItemDetailViewModel::copyCommand(const QString& command)
{
    if (command.isEmpty())
        return false;
    return design::ClipboardService::shared().copyText(command, QStringLiteral("Command"));
}

bool VaultItemDetailViewModel::copyPrimaryCommand()
{
    const QVariantList options = commandOptions();
    QString chosen =
        options.isEmpty() ? QString() : options.first().toMap().value(QStringLiteral("command")).toString();
    for (const QVariant& option : options)
        if (option.toMap().value(QStringLiteral("primary")).toBool()) {
            chosen = option.toMap().value(QStringLiteral("command")).toString();
            break;
        }
    return copyCommand(chosen);
}

void VaultItemDetailViewModel::openAuditLog()
{
    if (locked() || m_itemId.isEmpty())
        return;
    const QString name = itemName();
    Q_EMIT openAuditLogRequested(m_itemId, name);
    if (m_vault)
        m_vault->requestAuditLog(m_itemId, name);
}

void VaultItemDetailViewModel::deleteItem()
{
    VaultRepository* vault = repository();
    if (!vault || deleteDisabled())
        return;
    const QUuid id(m_itemId);
    try {
        switch (m_kind) {
        case VaultItemType::password:
            vault->deletePassword(id);
            break;
        case VaultItemType::apiKey:
            vault->deleteAPIKey(id);
            break;
        case VaultItemType::certificate:
            vault->deleteCertificate(id);
            break;
        case VaultItemType::secureNote:
            vault->deleteNote(id);
            break;
        case VaultItemType::sshKey:
            vault->deleteSSHKey(id);
            break;
        }
    } catch (...) {
        m_error = describe(std::current_exception());
        Q_EMIT changed();
        return;
    }
    // On a later turn, so the list clears its selection after this call has returned.
    QTimer::singleShot(0, this, &VaultItemDetailViewModel::deleted);
}

void VaultItemDetailViewModel::convertToAPIKey()
{
    VaultRepository* vault = repository();
    if (!vault || m_kind != VaultItemType::password || !convertEnabled())
        return;
    try {
        if (!vault->convertPasswordToAPIKey(QUuid(m_itemId), now())) {
            // The password went away meanwhile: said so, never a silent close.
            m_error = QString::fromLatin1(textsOf(m_kind).notFound);
            Q_EMIT changed();
            return;
        }
    } catch (...) {
        m_error = describe(std::current_exception());
        Q_EMIT changed();
        return;
    }
    QTimer::singleShot(0, this, &VaultItemDetailViewModel::deleted);
}

void VaultItemDetailViewModel::requestEdit()
{
    if (editDisabled() || locked())
        return;
    Q_EMIT editRequested(m_itemId, kind());
}

} // namespace kestrow
