// The agent command history is written by agent hooks outside Kestrow as well, so its reader
// meets whatever they wrote. A read never crashes, counts every line it leaves out, redacts what
// it keeps (a second redaction changes nothing), and what it keeps writes back as a line that
// reads as the same event.
#include "activity/AgentCommandHistoryStore.h"
#include "activity/AgentCommandRedaction.h"
#include "activity/internal/JsonLinesHistory.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace kestrow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const AgentCommandHistoryLoad load = AgentCommandHistoryStore::decode(bytes);
    if (load.events.size() + load.unreadableLineCount != JsonLinesHistory::splitLines(bytes).size())
        std::abort();
    for (const AgentCommandEvent& event : load.events) {
        using AgentCommandRedaction::Limits;
        if (AgentCommandRedaction::redactedArguments(event.arguments, Limits::none) != event.arguments ||
            AgentCommandRedaction::redactedCommand(event.command, Limits::none) != event.command)
            std::abort();
        const QByteArray line = event.toLine();
        if (line.contains('\n') || AgentCommandEvent::fromLine(line).toLine() != line)
            std::abort();
    }
    return 0;
}
