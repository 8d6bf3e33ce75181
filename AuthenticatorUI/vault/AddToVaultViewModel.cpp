#include "AuthenticatorUI/vault/AddToVaultViewModel.h"

#include "AuthenticatorUI/vault/APIKeyItemForm.h"
#include "AuthenticatorUI/vault/CertificateItemForm.h"
#include "AuthenticatorUI/vault/SSHKeyItemForm.h"
#include "AuthenticatorUI/vault/SecureNoteItemForm.h"

#include "AuthenticatorData/VaultRepository.h"

#include "platform/SettingsStore.h"

#include <QVariantMap>

namespace kestrow {

PasswordGeneratorSettings passwordGeneratorSettings(const SettingsStore& defaults)
{
    PasswordGeneratorSettings settings;
    settings.length = defaults.optionalInteger(QStringLiteral("passwordLength")).value_or(settings.length);
    settings.uppercase = defaults.optionalBool(QStringLiteral("passwordIncludeUppercase")).value_or(true);
    settings.lowercase = defaults.optionalBool(QStringLiteral("passwordIncludeLowercase")).value_or(true);
    settings.numbers = defaults.optionalBool(QStringLiteral("passwordIncludeNumbers")).value_or(true);
    settings.symbols = defaults.optionalBool(QStringLiteral("passwordIncludeSymbols")).value_or(true);
    return settings;
}

namespace {

template <typename Form, typename Record>
VaultItemForm* editorIn(VaultRepository& repository, const QList<Record>& records, const QUuid& id, QObject* parent)
{
    for (const Record& record : records)
        if (record.id == id)
            return new Form(repository, record, parent);
    return nullptr;
}

} // namespace

VaultItemForm* makeVaultItemEditor(VaultRepository& repository, const QUuid& id, PasswordItemForm::Settings settings,
                                   QObject* parent)
{
    VaultItemForm* form = nullptr;
    for (const PasswordMetadata& record : repository.passwords())
        if (record.id == id)
            form = new PasswordItemForm(repository, record, std::move(settings), parent);
    if (!form)
        form = editorIn<APIKeyItemForm>(repository, repository.apiKeys(), id, parent);
    if (!form)
        form = editorIn<CertificateItemForm>(repository, repository.certificates(), id, parent);
    if (!form)
        form = editorIn<SecureNoteItemForm>(repository, repository.notes(), id, parent);
    if (!form)
        form = editorIn<SSHKeyItemForm>(repository, repository.sshKeys(), id, parent);
    if (form)
        form->startLoading();
    return form;
}

AddToVaultViewModel::AddToVaultViewModel(VaultRepository& repository, VaultItemType kind,
                                         const std::optional<QString>& defaultFolderPath,
                                         PasswordItemForm::Settings settings, QObject* parent)
    : QObject(parent), m_selectedKind(kind)
{
    m_forms = {new PasswordItemForm(repository, defaultFolderPath, std::move(settings), this),
               new APIKeyItemForm(repository, defaultFolderPath, this),
               new CertificateItemForm(repository, defaultFolderPath, this),
               new SecureNoteItemForm(repository, defaultFolderPath, this),
               new SSHKeyItemForm(repository, defaultFolderPath, this)};
    for (VaultItemForm* form : m_forms) {
        connect(form, &VaultItemForm::added, this, &AddToVaultViewModel::itemAdded);
        connect(form, &VaultItemForm::saved, this, &AddToVaultViewModel::saved);
        connect(form, &VaultItemForm::dismissRequested, this, &AddToVaultViewModel::dismissRequested);
    }
}

AddToVaultViewModel::~AddToVaultViewModel()
{
    close();
}

void AddToVaultViewModel::setSelectedKind(VaultKind::Kind kind)
{
    const std::optional<VaultItemType> type = vaultItemTypeFromIndex(kind);
    if (!type || kind == selectedKind())
        return;
    m_selectedKind = *type;
    Q_EMIT changed();
}

QVariantList AddToVaultViewModel::tabs()
{
    static const char* const titles[] = {"Password", "API Key", "Certificate", "Secure Note", "SSH Key"};
    QVariantList list;
    for (VaultItemType kind : kAllVaultItemTypes)
        list.append(QVariantMap{{QStringLiteral("kind"), static_cast<int>(kind)},
                                {QStringLiteral("title"), QString::fromLatin1(titles[static_cast<int>(kind)])},
                                {QStringLiteral("symbol"), formSymbol(kind)}});
    return list;
}

VaultItemForm* AddToVaultViewModel::form(VaultKind::Kind kind) const
{
    if (kind < 0 || kind >= int(m_forms.size()))
        return nullptr;
    return m_forms.at(std::size_t(kind));
}

void AddToVaultViewModel::cancel()
{
    Q_EMIT dismissRequested();
}

void AddToVaultViewModel::conceal()
{
    for (VaultItemForm* form : m_forms)
        form->conceal();
}

void AddToVaultViewModel::close()
{
    for (VaultItemForm* form : m_forms)
        form->close();
}

} // namespace kestrow
