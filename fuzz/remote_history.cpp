// The approval history file's bytes: either they fail to decode, or the entries they hold encode
// to a text that decodes to the same entries and encodes to itself.
#include "core/JsonDecoding.h"
#include "remote/RemoteApprovalHistoryStore.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using kestrow::RemoteApprovalHistoryStore;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const auto entries = RemoteApprovalHistoryStore::decode(bytes);
        const QByteArray encoded = RemoteApprovalHistoryStore::encode(entries);
        const auto again = RemoteApprovalHistoryStore::decode(encoded);
        if (again != entries || RemoteApprovalHistoryStore::encode(again) != encoded)
            std::abort();
    } catch (const kestrow::JsonDecodingError&) {}
    return 0;
}
