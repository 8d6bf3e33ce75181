/*
 * Converts a certificate summary to and from its JSON object, with the fields shared between
 * summaries delegated to the SummaryFields.h helpers. Only name is required among the fields
 * handled here.
 */
#include "bridge/BridgeCertificate.h"

#include "bridge/internal/SummaryFields.h"

namespace kestrow {

QJsonObject BridgeCertificate::toJson() const
{
    QJsonObject object;
    internal::writeSharedSummaryFields(object, *this);
    object.insert(QStringLiteral("name"), name);
    json::insertOptional(object, QStringLiteral("issuer"), issuer);
    json::insertOptional(object, QStringLiteral("subject"), subject);
    json::insertOptional(object, QStringLiteral("expirationDate"), expirationDate);
    return object;
}

BridgeCertificate BridgeCertificate::fromJson(const QJsonObject& object)
{
    BridgeCertificate summary;
    internal::readSharedSummaryFields(object, summary);
    summary.name = json::requireString(object, QStringLiteral("name"));
    summary.issuer = json::optionalString(object, QStringLiteral("issuer"));
    summary.subject = json::optionalString(object, QStringLiteral("subject"));
    // Absent or null means no known expiry, while a value that is not a readable date throws, so
    // bad data cannot pass for a missing date.
    summary.expirationDate = json::optionalDate(object, QStringLiteral("expirationDate"));
    return summary;
}

} // namespace kestrow
