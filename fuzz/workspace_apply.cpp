// A workspaceApply body as the bridge host reads it from a caller: it decodes or throws
// JsonDecodingError, nothing else escapes, and what decodes writes bytes that read back alike.
#include "bridge/BridgeCoder.h"
#include "bridge/WorkspaceApplyPayload.h"
#include "core/JsonDecoding.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kestrow;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const QByteArray written = BridgeCoder::encode(WorkspaceApplyPayload::fromJson(json::parseObject(bytes)));
        if (BridgeCoder::encode(WorkspaceApplyPayload::fromJson(json::parseObject(written))) != written)
            std::abort();
    } catch (const JsonDecodingError&) {}
    return 0;
}
