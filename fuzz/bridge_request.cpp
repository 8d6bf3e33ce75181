// Decodes arbitrary bytes as a BridgeRequest, as the host does with every call's request bytes.
// A request that decodes must encode and decode again to an equal request with the same bytes.
#include "bridge/BridgeCoder.h"
#include "bridge/BridgeRequest.h"

#include <cstdint>
#include <cstdlib>

using namespace kestrow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    BridgeRequest request;
    try {
        request = BridgeCoder::decode<BridgeRequest>(bytes);
    } catch (const Error&) {
        return 0; // every refusal is one of the coder's errors
    }
    const QByteArray encoded = BridgeCoder::encode(request);
    const auto again = BridgeCoder::decode<BridgeRequest>(encoded);
    if (!(again == request) || BridgeCoder::encode(again) != encoded)
        std::abort();
    return 0;
}
