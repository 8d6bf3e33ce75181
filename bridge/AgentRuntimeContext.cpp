/*
 * Cleans the identifiers a session sends and converts them to and from JSON. A value that fails
 * the cleaning in make() drops out alone and leaves the others in place. fromJson() does no
 * cleaning, so code that needs clean values from a decoded context has to pass them through
 * make().
 */
#include "bridge/AgentRuntimeContext.h"

#include "core/JsonDecoding.h"
#include "core/Text.h"

namespace kestrow {

namespace {
constexpr qsizetype kMaxValueLength = 128;
} // namespace

bool containsControlCharacters(QStringView text)
{
    // Walks whole scalars because some format characters, such as U+E0001, lie outside the BMP.
    // Seen as single QChars they would be surrogates, a different category, and go unnoticed.
    for (const uint scalar : text.toUcs4()) {
        const QChar::Category category = QChar::category(char32_t(scalar));
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            return true;
    }
    return false;
}

AgentRuntimeContext AgentRuntimeContext::make(std::optional<QString> platform, std::optional<QString> sessionID,
                                              std::optional<QString> turnID, std::optional<QString> agentID,
                                              std::optional<QString> agentType, std::optional<QString> toolUseID)
{
    // The values are positional and share one type, so a swapped pair would compile; keep them in
    // the order of the member declarations.
    return AgentRuntimeContext{sanitizedValue(platform), sanitizedValue(sessionID), sanitizedValue(turnID),
                               sanitizedValue(agentID),  sanitizedValue(agentType), sanitizedValue(toolUseID)};
}

std::optional<QString> AgentRuntimeContext::sanitizedValue(const std::optional<QString>& value)
{
    if (!value)
        return std::nullopt;
    const QString trimmed = text::trimmed(*value);
    // Trimming comes first, so "abc\n" is kept as "abc" while "a\nb" is dropped. The test also
    // precedes the cut, so a control character beyond the limit still rejects the value.
    if (trimmed.isEmpty() || containsControlCharacters(trimmed))
        return std::nullopt;
    return text::graphemePrefix(trimmed, kMaxValueLength);
}

bool AgentRuntimeContext::isEmpty() const
{
    // Presence decides, not content: a decoded empty text counts as a value.
    return !platform && !sessionID && !turnID && !agentID && !agentType && !toolUseID;
}

QJsonObject AgentRuntimeContext::toJson() const
{
    QJsonObject object;
    json::insertOptional(object, QStringLiteral("platform"), platform);
    json::insertOptional(object, QStringLiteral("sessionID"), sessionID);
    json::insertOptional(object, QStringLiteral("turnID"), turnID);
    json::insertOptional(object, QStringLiteral("agentID"), agentID);
    json::insertOptional(object, QStringLiteral("agentType"), agentType);
    json::insertOptional(object, QStringLiteral("toolUseID"), toolUseID);
    return object;
}

AgentRuntimeContext AgentRuntimeContext::fromJson(const QJsonObject& object)
{
    return AgentRuntimeContext{
        json::optionalString(object, QStringLiteral("platform")),
        json::optionalString(object, QStringLiteral("sessionID")),
        json::optionalString(object, QStringLiteral("turnID")),
        json::optionalString(object, QStringLiteral("agentID")),
        json::optionalString(object, QStringLiteral("agentType")),
        json::optionalString(object, QStringLiteral("toolUseID")),
    };
}

} // namespace kestrow
