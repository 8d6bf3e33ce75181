#pragma once

#include <QJsonArray>
#include <QSet>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace kestrow {

// The command-line tool's commands an automation credential may allow; the raw text is the case
// name and the JSON form.
enum class CapabilityCommand { exec, load, read, get, inject, ssh, list };

inline constexpr std::array<CapabilityCommand, 7> kAllCapabilityCommands{
    CapabilityCommand::exec,   CapabilityCommand::load, CapabilityCommand::read, CapabilityCommand::get,
    CapabilityCommand::inject, CapabilityCommand::ssh,  CapabilityCommand::list};

QString rawValue(CapabilityCommand command);
// Exact, case-sensitive: "Exec", " exec" and "" give no command.
std::optional<CapabilityCommand> capabilityCommandFromRawValue(QStringView raw);

inline size_t qHash(CapabilityCommand command, size_t seed = 0)
{
    return qHash(rawValue(command), seed);
}

// A set of commands as JSON: an array of raw texts, order free, repeats collapsing. One text that
// names no command fails the whole array (JsonDecodingError dataCorrupted under `key`); a non-array
// or non-string element is typeMismatch.
QSet<CapabilityCommand> decodeCapabilityCommands(const QJsonValue& value, const QString& key);
// Written in declaration order, so equal sets give equal arrays.
QJsonArray encodeCapabilityCommands(const QSet<CapabilityCommand>& commands);

} // namespace kestrow
