#include "AuthenticatorUI/vault/APIKeyItemForm.h"

#include "AuthenticatorData/VaultRepository.h"

#include "platform/Crypto.h"

namespace kestrow {

APIKeyItemForm::APIKeyItemForm(VaultRepository& repository, const std::optional<QString>& defaultFolderPath,
                               QObject* parent)
    : VaultItemForm(repository, VaultItemType::apiKey, std::nullopt, defaultFolderPath, parent)
{
    fillShared(defaultFolderPath, false, {});
    startNotifying(m_notifier);
}

APIKeyItemForm::APIKeyItemForm(VaultRepository& repository, const APIKeyMetadata& record, QObject* parent)
    : VaultItemForm(repository, VaultItemType::apiKey, record.id, std::nullopt, parent)
{
    fill(record.makeItem({}));
    startNotifying(m_notifier);
}

APIKeyItemForm::~APIKeyItemForm()
{
    wipe(m_key);
}

bool APIKeyItemForm::fill(const APIKeyItem& item)
{
    m_name = item.name;
    const bool keyMoved = replaceSecret(m_key, decodedOrEmpty(item.key));
    m_website = item.website.value_or(QString());
    m_notes = item.notes.value_or(QString());
    fillSharedFrom(item);
    return keyMoved;
}

void APIKeyItemForm::wipeSecrets()
{
    if (replaceSecret(m_key, QString()))
        Q_EMIT keyChanged();
}

QList<VaultItemForm::FieldRefusal> APIKeyItemForm::refusals() const
{
    QList<FieldRefusal> found;
    if (!isLossless(m_key))
        found.append({QStringLiteral("key"), invalidMessage(kind())});
    return found + VaultItemForm::refusals();
}

APIKeyItem APIKeyItemForm::makeItem(const APIKeyMetadata* stored, const QDateTime& now) const
{
    APIKeyItem item;
    keepUnshownFields(item, stored, now);
    item.name = m_name;
    item.key = m_key.toUtf8();
    item.website = present(m_website);
    item.notes = present(m_notes);
    storeSharedInto(item);
    return APIKeyItem::make(item);
}

void APIKeyItemForm::loadItem()
{
    const APIKeyMetadata record = storedRecord(m_repository.apiKeys(), *itemId());
    APIKeyItem item = m_repository.loadAPIKey(record);
    if (fill(item))
        Q_EMIT keyChanged();
    crypto::secureWipe(item.key);
}

QUuid APIKeyItemForm::addItem()
{
    APIKeyItem item = makeItem(nullptr, now());
    m_repository.addAPIKey(item);
    crypto::secureWipe(item.key);
    return item.id;
}

void APIKeyItemForm::updateItem()
{
    m_repository.updateAPIKeyFrom(*itemId(), [this](const APIKeyMetadata& stored) { return makeItem(&stored, now()); });
}

} // namespace kestrow
