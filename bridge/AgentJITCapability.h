#pragma once

#include <QJsonArray>
#include <QJsonValue>
#include <QSet>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace kestrow {

// What a just-in-time grant lets a coding agent do; the raw text is the case name and the JSON
// form.
enum class AgentJITCapability { exec, list };

// Every case, which is also the order screens list a grant's capabilities in.
inline constexpr std::array<AgentJITCapability, 2> kAgentJITCapabilityDisplayOrder{AgentJITCapability::exec,
                                                                                   AgentJITCapability::list};

QString rawValue(AgentJITCapability capability);
// Exact and case-sensitive: "Exec" or " exec" is no capability.
std::optional<AgentJITCapability> agentJITCapabilityFromRawValue(QStringView raw);

inline size_t qHash(AgentJITCapability capability, size_t seed = 0)
{
    return qHash(rawValue(capability), seed);
}

// A set as JSON: an array of raw texts whose order carries no meaning. A text that names no
// capability fails the array (JsonDecodingError dataCorrupted under `key`); a non-array or a
// non-string element is typeMismatch. Written in display order, so equal sets give equal arrays.
QSet<AgentJITCapability> decodeAgentJITCapabilities(const QJsonValue& value, const QString& key);
QJsonArray encodeAgentJITCapabilities(const QSet<AgentJITCapability>& capabilities);

} // namespace kestrow
