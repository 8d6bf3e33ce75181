#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringView>

#include <optional>

namespace kestrow {

// Whether any Unicode scalar of the text is a control character: general category Cc (control)
// or Cf (format, such as the zero-width joiner). False for the empty text.
bool containsControlCharacters(QStringView text);

// The identifiers a coding agent's session sends with a request. make() cleans each value; JSON
// decoding takes the texts exactly as sent, so a decoded context encodes back to the same JSON.
struct AgentRuntimeContext {
    std::optional<QString> platform;
    std::optional<QString> sessionID;
    std::optional<QString> turnID;
    std::optional<QString> agentID;
    std::optional<QString> agentType;
    std::optional<QString> toolUseID;

    // Each value through sanitizedValue(), independently.
    static AgentRuntimeContext make(std::optional<QString> platform, std::optional<QString> sessionID,
                                    std::optional<QString> turnID, std::optional<QString> agentID,
                                    std::optional<QString> agentType, std::optional<QString> toolUseID);

    // Trimmed of white space and line breaks; absent when nothing is left or a control character
    // remains; otherwise its first 128 user-perceived characters.
    static std::optional<QString> sanitizedValue(const std::optional<QString>& value);

    bool isEmpty() const;
    bool operator==(const AgentRuntimeContext&) const = default;

    QJsonObject toJson() const;
    static AgentRuntimeContext fromJson(const QJsonObject& object);
};

} // namespace kestrow
