// The agent command history is written by agent hooks outside Kestrow as well, so its reader
// meets whatever they wrote. A read never crashes, counts every line it leaves out, redacts what
// it keeps (a second redaction changes nothing), and what it keeps writes back as a line that
// reads as the same event. A command line that is its arguments joined, redacted as they were,
// comes out as the line split and redacted on its own does. A string read on the short way for
// plain ASCII reads as the strict scanner reads it. A line reads the same with the memo of the
// lines before it as alone.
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
#include <exception>
#include <optional>
#include <utility>

using namespace kestrow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const AgentCommandHistoryLoad load = AgentCommandHistoryStore::decode(bytes);
    if (load.events.size() + load.unreadableLineCount != JsonLinesHistory::splitLines(bytes).size())
        std::abort();
    // What a read remembers of earlier lines never changes a line: each line read with the memo
    // of all the lines before it comes out as it does read alone, or both refuse it.
    AgentCommandEvent::RedactionMemo memo;
    for (int pass = 0; pass < 2; ++pass) {
        for (const JsonLineSpan& span : JsonLinesHistory::splitLines(bytes)) {
            const QByteArrayView line(bytes.constData() + span.offset, span.length);
            std::optional<AgentCommandEvent> alone;
            std::optional<AgentCommandEvent> remembered;
            try {
                alone = AgentCommandEvent::fromLine(line);
            } catch (const std::exception&) {
            }
            try {
                remembered = AgentCommandEvent::fromLine(line, memo);
            } catch (const std::exception&) {
            }
            if (alone != remembered)
                std::abort();
        }
    }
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
