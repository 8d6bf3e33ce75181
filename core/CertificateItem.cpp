/*
 * Puts a certificate record into normal form, compares two records and carries them to and from
 * JSON. toJson() builds a QJsonObject, writeJson() streams the same members to a writer, and
 * fromJson() reads them back under the same keys. Fields common to vault items go through the
 * internal helpers, so the methods here spell out only the certificate's own. A new member has to
 * be added to all three JSON methods and to operator==, or it is lost on a round trip or ignored
 * in a comparison.
 */
#include "core/CertificateItem.h"

#include "core/VaultEnvironmentTags.h"
#include "core/internal/VaultItemFields.h"

namespace kestrow {

CertificateItem CertificateItem::make(CertificateItem fields)
{
    // Only the environments change; the rest of the by-value copy is returned as given.
    fields.environments = VaultEnvironmentTags::normalize(fields.environments);
    return fields;
}

bool CertificateItem::operator==(const CertificateItem& other) const
{
    using internal::sameDate;
    using internal::sameText;
    return internal::commonFieldsEqual(*this, other) && sameText(name, other.name) &&
           certificateData == other.certificateData && privateKeyData == other.privateKeyData &&
           sameDate(expirationDate, other.expirationDate) && sameText(issuer, other.issuer) &&
           sameText(subject, other.subject) && sameText(notes, other.notes);
}

QJsonObject CertificateItem::toJson() const
{
    QJsonObject object;
    internal::writeCommonFields(object, *this);
    object.insert(QStringLiteral("name"), name);
    object.insert(QStringLiteral("certificateData"), json::encodeBytes(certificateData));
    json::insertOptional(object, QStringLiteral("privateKeyData"), privateKeyData);
    json::insertOptional(object, QStringLiteral("expirationDate"), expirationDate);
    json::insertOptional(object, QStringLiteral("issuer"), issuer);
    json::insertOptional(object, QStringLiteral("subject"), subject);
    json::insertOptional(object, QStringLiteral("notes"), notes);
    return object;
}

void CertificateItem::writeJson(json::MemberWriter& out) const
{
    // QJsonObject keeps its keys sorted, so the members go out alphabetically, with the helper
    // calls placed where their keys fall. Moving a line breaks the match with toJson().
    out.base64(QLatin1StringView("certificateData"), certificateData);
    internal::writeCreatedAndEnvironments(out, *this);
    out.optionalDate(QLatin1StringView("expirationDate"), expirationDate);
    internal::writeFolderThroughScraped(out, *this);
    out.optionalText(QLatin1StringView("issuer"), issuer);
    out.date(QLatin1StringView("modifiedAt"), modifiedAt);
    out.text(QLatin1StringView("name"), name);
    out.optionalText(QLatin1StringView("notes"), notes);
    out.optionalBase64(QLatin1StringView("privateKeyData"), privateKeyData);
    internal::writeScrapeMachine(out, *this);
    out.optionalText(QLatin1StringView("subject"), subject);
}

CertificateItem CertificateItem::fromJson(const QJsonObject& object)
{
    CertificateItem item;
    internal::readCommonFields(object, item);
    // The name and the certificate bytes are the two own fields read as required; the other five
    // may be absent.
    item.name = json::requireString(object, QStringLiteral("name"));
    item.certificateData = json::requireBytes(object, QStringLiteral("certificateData"));
    item.privateKeyData = json::optionalBytes(object, QStringLiteral("privateKeyData"));
    item.expirationDate = json::optionalDate(object, QStringLiteral("expirationDate"));
    item.issuer = json::optionalString(object, QStringLiteral("issuer"));
    item.subject = json::optionalString(object, QStringLiteral("subject"));
    item.notes = json::optionalString(object, QStringLiteral("notes"));
    return item;
}

} // namespace kestrow
