/*
 * Converts agent capabilities to and from their raw texts and JSON arrays. Both directions go
 * through rawValue and walk kAgentJITCapabilityDisplayOrder, so a new capability needs an entry in
 * each: one left out of the list would be neither recognised on reading nor written.
 */
#include "bridge/AgentJITCapability.h"

#include "core/JsonDecoding.h"

namespace kestrow {

QString rawValue(AgentJITCapability capability)
{
    switch (capability) {
    case AgentJITCapability::exec:
        return QStringLiteral("exec");
    case AgentJITCapability::list:
        return QStringLiteral("list");
    }
    return QString();
}

std::optional<AgentJITCapability> agentJITCapabilityFromRawValue(QStringView raw)
{
    for (const AgentJITCapability capability : kAgentJITCapabilityDisplayOrder)
        if (raw == rawValue(capability))
            return capability;
    return std::nullopt;
}

QSet<AgentJITCapability> decodeAgentJITCapabilities(const QJsonValue& value, const QString& key)
{
    if (!value.isArray())
        throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, key);
    QSet<AgentJITCapability> capabilities;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isString())
            throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, key);
        const auto capability = agentJITCapabilityFromRawValue(element.toString());
        if (!capability)
            throw JsonDecodingError(JsonDecodingErrorCode::dataCorrupted, key);
        // Repeated texts collapse in the set: ["exec","exec"] decodes to the single capability
        // exec.
        capabilities.insert(*capability);
    }
    return capabilities;
}

QJsonArray encodeAgentJITCapabilities(const QSet<AgentJITCapability>& capabilities)
{
    // QSet has no dependable iteration order, so the fixed list drives the loop: a set filled as
    // list, exec is written as ["exec","list"].
    QJsonArray array;
    for (const AgentJITCapability capability : kAgentJITCapabilityDisplayOrder)
        if (capabilities.contains(capability))
            array.append(rawValue(capability));
    return array;
}

} // namespace kestrow
