#include "AuthenticatorData/CertificateMetadata.h"

#include "AuthenticatorData/internal/MetadataFields.h"

namespace kestrow {

CertificateMetadata CertificateMetadata::make(CertificateMetadata fields)
{
    fields.environments = VaultEnvironmentTags::normalize(fields.environments);
    return fields;
}

CertificateMetadata CertificateMetadata::initFromItem(const CertificateItem& item)
{
    CertificateMetadata record;
    metadata::copyCommonFields(record, item);
    record.name = item.name;
    record.expirationDate = item.expirationDate;
    record.issuer = item.issuer;
    record.subject = item.subject;
    record.notes = item.notes;
    return record;
}

bool CertificateMetadata::operator==(const CertificateMetadata& other) const
{
    using metadata::sameText;
    return metadata::commonFieldsEqual(*this, other) && sameText(name, other.name) &&
           metadata::sameDate(expirationDate, other.expirationDate) && sameText(issuer, other.issuer) &&
           sameText(subject, other.subject) && sameText(notes, other.notes);
}

QJsonObject CertificateMetadata::toJson() const
{
    QJsonObject object;
    metadata::writeCommonFields(object, *this);
    object.insert(QStringLiteral("name"), name);
    json::insertOptional(object, QStringLiteral("expirationDate"), expirationDate);
    json::insertOptional(object, QStringLiteral("issuer"), issuer);
    json::insertOptional(object, QStringLiteral("subject"), subject);
    json::insertOptional(object, QStringLiteral("notes"), notes);
    return object;
}

CertificateMetadata CertificateMetadata::fromJson(const QJsonObject& object)
{
    CertificateMetadata record;
    metadata::readCommonFields(object, record);
    record.name = json::requireString(object, QStringLiteral("name"));
    record.expirationDate = json::optionalDate(object, QStringLiteral("expirationDate"));
    record.issuer = json::optionalString(object, QStringLiteral("issuer"));
    record.subject = json::optionalString(object, QStringLiteral("subject"));
    record.notes = json::optionalString(object, QStringLiteral("notes"));
    return record;
}

} // namespace kestrow
