/*
 * Maps capability commands to raw texts and sets of them to JSON arrays. The switch in rawValue is
 * the only place the texts are spelled; parsing and encoding both walk kAllCapabilityCommands and
 * compare or emit what it returns. A new command therefore needs a case there and an entry in that
 * array.
 */
#include "bridge/CapabilityCommand.h"

#include "core/JsonDecoding.h"

namespace kestrow {

QString rawValue(CapabilityCommand command)
{
    switch (command) {
    case CapabilityCommand::exec:
        return QStringLiteral("exec");
    case CapabilityCommand::load:
        return QStringLiteral("load");
    case CapabilityCommand::read:
        return QStringLiteral("read");
    case CapabilityCommand::get:
        return QStringLiteral("get");
    case CapabilityCommand::inject:
        return QStringLiteral("inject");
    case CapabilityCommand::ssh:
        return QStringLiteral("ssh");
    case CapabilityCommand::list:
        return QStringLiteral("list");
    }
    // Reached only by a value that is none of the enumerators, such as one made by a cast.
    return QString();
}

std::optional<CapabilityCommand> capabilityCommandFromRawValue(QStringView raw)
{
    for (const CapabilityCommand command : kAllCapabilityCommands)
        if (raw == rawValue(command))
            return command;
    return std::nullopt;
}

QSet<CapabilityCommand> decodeCapabilityCommands(const QJsonValue& value, const QString& key)
{
    if (!value.isArray())
        throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, key);
    QSet<CapabilityCommand> commands;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isString())
            throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, key);
        const auto command = capabilityCommandFromRawValue(element.toString());
        // Throwing here drops the commands gathered so far, so ["exec","foo"] yields no set at
        // all.
        if (!command)
            throw JsonDecodingError(JsonDecodingErrorCode::dataCorrupted, key);
        commands.insert(*command);
    }
    return commands;
}

QJsonArray encodeCapabilityCommands(const QSet<CapabilityCommand>& commands)
{
    QJsonArray array;
    // Walks the fixed array because QSet has no stable iteration order: {list, exec} becomes
    // ["exec","list"].
    for (const CapabilityCommand command : kAllCapabilityCommands)
        if (commands.contains(command))
            array.append(rawValue(command));
    return array;
}

} // namespace kestrow
