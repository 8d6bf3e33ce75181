// /proc/<pid>/stat holds a name the process chose for itself (any bytes but NUL and newline, up
// to 16 of them, including ")" and spaces), so its parser meets text another process wrote. A
// parse never crashes, takes the name up to the last ")", and the terminal it decodes is a
// /dev path.
#include "platform/ProcessInfo.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace kestrow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView text(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<ProcessStat> stat = ProcessInfo::parseStat(text);
    if (!stat)
        return 0;
    if (text.lastIndexOf(')') < 0)
        std::abort();
    if (const auto terminal = ProcessInfo::terminalPath(stat->ttyNr);
        terminal && !terminal->startsWith(QStringLiteral("/dev/")))
        std::abort();
    return 0;
}
