/*
 * Converts a password summary to JSON and back, both directions using the same keys. The internal
 * helpers handle the fields shared with other kinds; the password's own fields follow, with name
 * and username required.
 */
#include "bridge/BridgePassword.h"

#include "bridge/internal/SummaryFields.h"

namespace kestrow {

QJsonObject BridgePassword::toJson() const
{
    QJsonObject object;
    internal::writeSharedSummaryFields(object, *this);
    object.insert(QStringLiteral("name"), name);
    object.insert(QStringLiteral("username"), username);
    json::insertOptional(object, QStringLiteral("website"), website);
    json::insertOptional(object, QStringLiteral("expiresAt"), expiresAt);
    json::insertOptional(object, QStringLiteral("hasSecret"), hasSecret);
    return object;
}

BridgePassword BridgePassword::fromJson(const QJsonObject& object)
{
    BridgePassword summary;
    internal::readSharedSummaryFields(object, summary);
    summary.name = json::requireString(object, QStringLiteral("name"));
    summary.username = json::requireString(object, QStringLiteral("username"));
    summary.website = json::optionalString(object, QStringLiteral("website"));
    summary.expiresAt = json::optionalDate(object, QStringLiteral("expiresAt"));
    // Kept as an optional instead of falling back to false, so a reader can still tell an unknown
    // state from a password without a secret.
    summary.hasSecret = json::optionalBool(object, QStringLiteral("hasSecret"));
    return summary;
}

} // namespace kestrow
