/*
 * Backs the form that adds or edits one certificate in the vault. Metadata fills the plain fields
 * through fillRecord, while the certificate text arrives separately in loadItem, so a form opened
 * on a record starts without it. Saving runs the other way: makeItem gathers the fields into a
 * CertificateItem, which addItem or updateItem passes to the repository.
 */
#include "AuthenticatorUI/vault/CertificateItemForm.h"

#include "AuthenticatorData/VaultRepository.h"

#include "platform/Crypto.h"

namespace kestrow {

CertificateItemForm::CertificateItemForm(VaultRepository& repository, const std::optional<QString>& defaultFolderPath,
                                         QObject* parent)
    : VaultItemForm(repository, VaultItemType::certificate, std::nullopt, defaultFolderPath, parent)
{
    fillShared(defaultFolderPath, false, {});
    // m_notifier belongs to this class and does not exist yet while the base constructor runs, so
    // it is started here, once the fields have their first values.
    startNotifying(m_notifier);
}

CertificateItemForm::CertificateItemForm(VaultRepository& repository, const CertificateMetadata& record,
                                         QObject* parent)
    : VaultItemForm(repository, VaultItemType::certificate, record.id, std::nullopt, parent)
{
    fillRecord(record);
    startNotifying(m_notifier);
}

CertificateItemForm::~CertificateItemForm()
{
    // Wipes the member directly; wipeSecrets could also emit certificateTextChanged.
    wipe(m_certificateText);
}

void CertificateItemForm::fillRecord(const CertificateMetadata& record)
{
    m_name = record.name;
    m_issuer = record.issuer.value_or(QString());
    m_subject = record.subject.value_or(QString());
    m_notes = record.notes.value_or(QString());
    fillSharedFrom(record);
}

void CertificateItemForm::wipeSecrets()
{
    if (replaceSecret(m_certificateText, QString()))
        Q_EMIT certificateTextChanged();
}

QList<VaultItemForm::FieldRefusal> CertificateItemForm::refusals() const
{
    QList<FieldRefusal> found;
    if (!isLossless(m_certificateText))
        found.append({QStringLiteral("certificateText"), invalidMessage(kind())});
    return found + VaultItemForm::refusals();
}

CertificateItem CertificateItemForm::makeItem(const CertificateMetadata* stored, const QDateTime& now) const
{
    CertificateItem item;
    keepUnshownFields(item, stored, now);
    item.name = m_name;
    item.certificateData = m_certificateText.toUtf8();
    item.privateKeyData = std::nullopt;
    item.issuer = present(m_issuer);
    item.subject = present(m_subject);
    item.notes = present(m_notes);
    storeSharedInto(item);
    return CertificateItem::make(item);
}

void CertificateItemForm::loadItem()
{
    // Reads the record again, so the plain fields and the certificate text come from the same
    // stored entry. The form must have an item id here.
    const CertificateMetadata record = storedRecord(m_repository.certificates(), *itemId());
    CertificateItem item = m_repository.loadCertificate(record);
    fillRecord(record);
    if (replaceSecret(m_certificateText, decodedOrEmpty(item.certificateData)))
        Q_EMIT certificateTextChanged();
    // The form has no use for the private key that was loaded along, so its bytes are wiped before
    // the item goes out of scope.
    if (item.privateKeyData)
        crypto::secureWipe(*item.privateKeyData);
}

QUuid CertificateItemForm::addItem()
{
    const CertificateItem item = makeItem(nullptr, now());
    m_repository.addCertificate(item);
    return item.id;
}

void CertificateItemForm::updateItem()
{
    // The item is built from the metadata passed to the callback, not from the record the form was
    // opened with.
    m_repository.updateCertificateFrom(*itemId(),
                                       [this](const CertificateMetadata& stored) { return makeItem(&stored, now()); });
}

} // namespace kestrow
