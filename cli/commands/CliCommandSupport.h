#pragma once

#include "cli/CliCommandSpec.h"
#include "cli/CliError.h"
#include "core/ItemReferenceKind.h"
#include "platform/Error.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// What several commands check and print the same way.
namespace kestrow::CliCommandSupport {

[[noreturn]] void usage(const QString& message);
// A text from outside (an item name, a word typed) as the terminal may show it.
QString shown(const QString& text);
// One compact JSON document and a newline.
QByteArray compact(const QJsonObject& object);
// The folder path normalised; throws CliError(usage) for one with nothing in it.
QString normalizedFolder(const QString& folder);
// A value that cannot be put into the environment (the C environment ends a value at NUL).
void requireEnvironmentValue(const QString& value, const QString& itemName);

// The payload of a reply as its record; a payload that does not decode is the bridge's fault.
template <typename Payload>
Payload decodePayload(const QJsonObject& payload, const char* what)
{
    try {
        return Payload::fromJson(payload);
    } catch (const Error&) {
        throw CliError(CliErrorCode::bridgeFailure,
                       QStringLiteral("The bridge sent %1 that does not decode").arg(QString::fromLatin1(what)));
    }
}

// The kind word at `position` of the words, none when there is none; an unknown word is
// refused, naming the nouns of list (`listNouns`) or of the other commands.
std::optional<ItemReferenceKind> kindWord(const QStringList& words, qsizetype position, bool listNouns);
// The checks get, load and exec share: a kind, a name, --folder and --copy as the verb takes them.
void checkItemCommand(CliCommandLine& line, const CliParsedWords& parsed);
// A command that takes no words.
void requireNoWords(const CliCommandLine& line, const CliParsedWords& parsed);
// The checks of the write commands (add, edit, delete, convert, folder delete, access create,
// export accounts): their words against their usage, the kind's own options, and what only
// goes together.
void checkWriteCommand(CliCommandLine& line, const CliParsedWords& parsed);

} // namespace kestrow::CliCommandSupport
