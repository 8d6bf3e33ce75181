// Plan and selection documents through the strict decoders the window and the tool read them
// with: bytes either decode or throw JsonDecodingError, nothing else escapes, and what decodes
// is written in a form that reads back to itself.
#include "core/JsonDecoding.h"
#include "workspace/WorkspaceSetupPlanPayload.h"
#include "workspace/WorkspaceSetupSelectionPayload.h"
#include "workspace/WorkspaceSyncPlanPayload.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

template <typename Payload>
void roundTrip(const QByteArray& bytes)
{
    try {
        // The written form is stable: what one encode gives decodes and encodes to the same bytes
        // (a lone surrogate is written as U+FFFD, so the first record may differ from the second).
        const QByteArray written = Payload::decode(bytes).encode();
        if (Payload::decode(written).encode() != written)
            std::abort();
    } catch (const kestrow::JsonDecodingError&) {}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kestrow;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    roundTrip<WorkspaceSetupPlanPayload>(bytes);
    roundTrip<WorkspaceSetupSelectionPayload>(bytes);
    roundTrip<WorkspaceSyncPlanPayload>(bytes);
    roundTrip<WorkspaceSyncSelectionPayload>(bytes);
    return 0;
}
