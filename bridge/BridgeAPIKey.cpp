/*
 * Converts an API key summary to and from its JSON object. Both directions leave the fields it
 * shares with other summaries to the SummaryFields.h helpers and handle only the API key's own
 * fields here.
 */
#include "bridge/BridgeAPIKey.h"

#include "bridge/internal/SummaryFields.h"

namespace kestrow {

QJsonObject BridgeAPIKey::toJson() const
{
    QJsonObject object;
    internal::writeSharedSummaryFields(object, *this);
    object.insert(QStringLiteral("name"), name);
    json::insertOptional(object, QStringLiteral("website"), website);
    json::insertOptional(object, QStringLiteral("expiresAt"), expiresAt);
    // An empty optional writes no key while a known false is written, so a reader can tell "no
    // secret" from "not checked".
    json::insertOptional(object, QStringLiteral("hasSecret"), hasSecret);
    return object;
}

BridgeAPIKey BridgeAPIKey::fromJson(const QJsonObject& object)
{
    BridgeAPIKey summary;
    internal::readSharedSummaryFields(object, summary);
    summary.name = json::requireString(object, QStringLiteral("name"));
    summary.website = json::optionalString(object, QStringLiteral("website"));
    summary.expiresAt = json::optionalDate(object, QStringLiteral("expiresAt"));
    summary.hasSecret = json::optionalBool(object, QStringLiteral("hasSecret"));
    return summary;
}

} // namespace kestrow
