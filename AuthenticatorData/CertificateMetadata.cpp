/*
 * Builds certificate records from a caller's fields, a full item or JSON, and compares and writes
 * them. Shared fields pass through the metadata helpers, while name, expirationDate, issuer,
 * subject and notes are handled here by hand. A new field of that second kind must be added to
 * initFromItem, equality, toJson and readFields alike, or one of those paths silently drops it.
 */
#include "AuthenticatorData/CertificateMetadata.h"

#include "AuthenticatorData/internal/MetadataFields.h"
#include "AuthenticatorData/internal/MetadataListText.h"

namespace kestrow {

CertificateMetadata CertificateMetadata::make(CertificateMetadata fields)
{
    // The parameter is this function's own copy, so normalizing the tags leaves the caller's
    // record as it was.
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
    // Written unconditionally, even when empty, because readFields demands this key; the four
    // fields after it are optional on both sides.
    object.insert(QStringLiteral("name"), name);
    json::insertOptional(object, QStringLiteral("expirationDate"), expirationDate);
    json::insertOptional(object, QStringLiteral("issuer"), issuer);
    json::insertOptional(object, QStringLiteral("subject"), subject);
    json::insertOptional(object, QStringLiteral("notes"), notes);
    return object;
}

template <typename Fields>
CertificateMetadata CertificateMetadata::readFields(const Fields& fields)
{
    CertificateMetadata record;
    metadata::readCommonFields(fields, record);
    record.name = fields.requireString(u"name");
    record.expirationDate = fields.optionalDate(u"expirationDate");
    record.issuer = fields.optionalString(u"issuer");
    record.subject = fields.optionalString(u"subject");
    record.notes = fields.optionalString(u"notes");
    return record;
}

// The template's body is visible only in this source file, so each reader type used elsewhere
// needs its instantiation here, or the caller fails to link.
template CertificateMetadata CertificateMetadata::readFields(const metadata::JsonObjectFields&);
template CertificateMetadata CertificateMetadata::readFields(const metadata::TextFields&);

CertificateMetadata CertificateMetadata::fromJson(const QJsonObject& object)
{
    return readFields(metadata::JsonObjectFields(object));
}

} // namespace kestrow
