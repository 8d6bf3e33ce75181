// The agent command history is written by agent hooks outside Kestrow as well, so its reader
// meets whatever they wrote. A read never crashes, counts every line it leaves out, redacts what
// it keeps (a second redaction changes nothing), and what it keeps writes back as a line that
// reads as the same event. A command line that is its arguments joined, redacted as they were,
// comes out as the line split and redacted on its own does. A string read on the short way for
// plain ASCII reads as the strict scanner reads it.
#include "activity/AgentCommandHistoryStore.h"
#include "activity/AgentCommandRedaction.h"
#include "activity/internal/ActivityJson.h"
#include "activity/internal/JsonLinesHistory.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>

using namespace kestrow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const AgentCommandHistoryLoad load = AgentCommandHistoryStore::decode(bytes);
    if (load.events.size() + load.unreadableLineCount != JsonLinesHistory::splitLines(bytes).size())
        std::abort();
    // Each string of the input, wherever a quote opens one, read both ways.
    for (qsizetype quote = bytes.indexOf('"'); quote >= 0; quote = bytes.indexOf('"', quote + 1)) {
        const QByteArrayView text(bytes.constData() + quote, bytes.size() - quote);
        std::optional<std::pair<QString, qsizetype>> read;
        std::optional<std::pair<QString, qsizetype>> strict;
        try {
            StrictJsonScanner scanner(text);
            const QString string = activityJson::scanString(scanner);
            read = std::pair{string, scanner.left()};
        } catch (const StrictJsonError&) {
        }
        try {
            StrictJsonScanner scanner(text);
            const QString string = QString::fromUtf8(scanner.string());
            strict = std::pair{string, scanner.left()};
        } catch (const StrictJsonError&) {
        }
        if (read != strict)
            std::abort();
    }
    using AgentCommandRedaction::Limits;
    for (const JsonLineSpan& span : JsonLinesHistory::splitLines(bytes)) {
        const QJsonObject object = QJsonDocument::fromJson(bytes.mid(span.offset, span.length)).object();
        if (!object.value(QStringLiteral("arguments")).isArray() || !object.value(QStringLiteral("command")).isString())
            continue;
        QStringList arguments;
        for (const QJsonValue& argument : object.value(QStringLiteral("arguments")).toArray())
            arguments.append(argument.toString());
        const QString command = object.value(QStringLiteral("command")).toString();
        const auto joined = AgentCommandRedaction::redactedCommandOfArguments(
            command, arguments, AgentCommandRedaction::redactedArguments(arguments, Limits::none));
        if (joined && joined != AgentCommandRedaction::redactedCommand(command, Limits::none))
            std::abort();
    }
    for (const AgentCommandEvent& event : load.events) {
        if (AgentCommandRedaction::redactedArguments(event.arguments, Limits::none) != event.arguments ||
            AgentCommandRedaction::redactedCommand(event.command, Limits::none) != event.command)
            std::abort();
        const QByteArray line = event.toLine();
        if (line.contains('\n') || AgentCommandEvent::fromLine(line).toLine() != line)
            std::abort();
    }
    return 0;
}
