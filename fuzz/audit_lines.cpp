// Audit log lines through the window's reader: it never fails, and what it returns carries the
// fields every entry must have.
#include "AuthenticatorData/AuditLogReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kestrow;
    const QByteArray line(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const std::optional<AuditLogAccess> access = AuditLogReader::parseLine(line)) {
        if (!access->timestamp.isValid())
            std::abort();
    }
    return 0;
}
