// The stored pairing's JSON as a keychain item holds it: either it fails to decode with the JSON
// reader's error, or its encoding decodes back to an equal pairing and encodes to the same text.
#include "core/JsonDecoding.h"
#include "remote/RemoteApprovalStoredPairing.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray json(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const kestrow::RemoteApprovalStoredPairing pairing = kestrow::RemoteApprovalStoredPairing::fromJson(json);
        const QByteArray encoded = pairing.toJson();
        const kestrow::RemoteApprovalStoredPairing again = kestrow::RemoteApprovalStoredPairing::fromJson(encoded);
        if (!(again == pairing) || again.toJson() != encoded)
            std::abort();
    } catch (const kestrow::JsonDecodingError&) {}
    return 0;
}
