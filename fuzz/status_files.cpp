// The status files under ~/.kestrow (the CLI session file, the SSH agent's session file and its
// automation grants) are written by one process and read by others, so any bytes another
// process of the user put there reach these readers. Each input is decoded as each file, in
// memory, by the decoders the stores' own loaders use: a decode never throws, and once written
// by us what it returns reads back the same.
#include "bridge/BridgeSessionStatusStore.h"
#include "bridge/SSHAgentSessionStatusStore.h"
#include "bridge/SSHAutomationGrantStore.h"

#include <QByteArray>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace kestrow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    try {
        if (const auto snapshot = BridgeSessionStatusStore::decodeSnapshot(bytes)) {
            const QJsonObject written = snapshot->toJson();
            if (BridgeSessionStatusSnapshot::fromJson(written).toJson() != written)
                std::abort();
            BridgeSessionStatusStore::activeSessionsOf(*snapshot, now, [](std::int32_t) { return true; });
        }

        if (const auto snapshot = SSHAgentSessionStatusStore::decodeSnapshot(bytes)) {
            const QJsonObject written = snapshot->toJson();
            if (SSHAgentSessionSnapshot::fromJson(written).toJson() != written)
                std::abort();
        }

        if (const auto records = SSHAutomationGrantStore::decodeRecords(bytes)) {
            const QByteArray written = SSHAutomationGrantStore::encodeRecords(*records);
            const auto once = SSHAutomationGrantStore::decodeRecords(written);
            if (!once || SSHAutomationGrantStore::decodeRecords(SSHAutomationGrantStore::encodeRecords(*once)) != once)
                std::abort();
        }
    } catch (...) {
        // Reading a status file answers "nothing recorded" for anything it cannot use.
        std::abort();
    }
    return 0;
}
