// The agent file activity history is written by recorders outside Kestrow, so its reader meets
// whatever they wrote. A read never crashes, counts every line it leaves out, keeps no two hook
// reports of one tool use, and what it keeps writes back as a line that reads as the same event.
#include "activity/AgentFileActivityStore.h"
#include "activity/internal/JsonLinesHistory.h"

#include <QSet>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace kestrow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const AgentFileActivityLoad load = AgentFileActivityStore::decode(bytes);
    if (load.events.size() + load.unreadableLineCount > JsonLinesHistory::splitLines(bytes).size())
        std::abort();
    QSet<QString> keys;
    for (const AgentFileActivityEvent& event : load.events) {
        if (const auto key = AgentFileActivityStore::deduplicationKey(event)) {
            if (keys.contains(*key))
                std::abort();
            keys.insert(*key);
        }
        const QByteArray line = event.toLine();
        if (line.contains('\n') || AgentFileActivityEvent::fromLine(line).toLine() != line)
            std::abort();
    }
    return 0;
}
