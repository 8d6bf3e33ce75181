/*
 * Carries a secure note between the form and the repository. The metadata gives the title at once;
 * the text arrives with loadItem() and is treated as a secret, with contentChanged() emitted by
 * hand when loading or wiping moves it. Both ways of saving go through makeItem(), which encodes
 * the text as UTF-8.
 */
#include "AuthenticatorUI/vault/SecureNoteItemForm.h"

#include "AuthenticatorData/VaultRepository.h"

#include "platform/Crypto.h"

namespace kestrow {

SecureNoteItemForm::SecureNoteItemForm(VaultRepository& repository, const std::optional<QString>& defaultFolderPath,
                                       QObject* parent)
    : VaultItemForm(repository, VaultItemType::secureNote, std::nullopt, defaultFolderPath, parent)
{
    fillShared(defaultFolderPath, false, {});
    startNotifying(m_notifier);
}

SecureNoteItemForm::SecureNoteItemForm(VaultRepository& repository, const SecureNoteMetadata& record, QObject* parent)
    : VaultItemForm(repository, VaultItemType::secureNote, record.id, std::nullopt, parent)
{
    fillRecord(record);
    startNotifying(m_notifier);
}

SecureNoteItemForm::~SecureNoteItemForm()
{
    // Wiped directly, without the signal that wipeSecrets() would emit.
    wipe(m_content);
}

void SecureNoteItemForm::fillRecord(const SecureNoteMetadata& record)
{
    m_title = record.title;
    fillSharedFrom(record);
}

void SecureNoteItemForm::wipeSecrets()
{
    if (replaceSecret(m_content, QString()))
        Q_EMIT contentChanged();
}

QList<VaultItemForm::FieldRefusal> SecureNoteItemForm::refusals() const
{
    QList<FieldRefusal> found;
    // The text is saved through toUtf8(), so text that fails the lossless check is refused instead
    // of being stored altered.
    if (!isLossless(m_content))
        found.append({QStringLiteral("content"), invalidMessage(kind())});
    return found + VaultItemForm::refusals();
}

SecureNoteItem SecureNoteItemForm::makeItem(const SecureNoteMetadata* stored, const QDateTime& now) const
{
    SecureNoteItem item;
    keepUnshownFields(item, stored, now);
    item.title = m_title;
    item.content = m_content.toUtf8();
    storeSharedInto(item);
    return SecureNoteItem::make(item);
}

void SecureNoteItemForm::loadItem()
{
    const SecureNoteMetadata record = storedRecord(m_repository.notes(), *itemId());
    SecureNoteItem item = m_repository.loadNote(record);
    fillRecord(record);
    if (replaceSecret(m_content, decodedOrEmpty(item.content)))
        Q_EMIT contentChanged();
    // Comes last because the decoding above still needs these bytes.
    crypto::secureWipe(item.content);
}

QUuid SecureNoteItemForm::addItem()
{
    SecureNoteItem item = makeItem(nullptr, now());
    m_repository.addNote(item);
    crypto::secureWipe(item.content);
    return item.id;
}

void SecureNoteItemForm::updateItem()
{
    // Fields the form does not show are taken from the record handed to this callback, not from
    // the one read in loadItem().
    m_repository.updateNoteFrom(*itemId(),
                                [this](const SecureNoteMetadata& stored) { return makeItem(&stored, now()); });
}

} // namespace kestrow
