// What a WebDAV server answers: a record body either fails to read or reads to a record that
// writes back to the same body; a multistatus listing reads or fails without harm.
#include "remote/transport/internal/WebDAVResource.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString name = QStringLiteral("a1b2c3d4-0000-4000-8000-00000000000a");
    if (const auto resource = kestrow::webdav::decodeResource(bytes, name)) {
        const QByteArray written = kestrow::webdav::encodeResource(*resource);
        const auto again = kestrow::webdav::decodeResource(written, name);
        if (!again || !(again->record == resource->record) || again->writeID != resource->writeID ||
            again->batchID != resource->batchID || kestrow::webdav::encodeResource(*again) != written)
            std::abort();
    }
    (void)kestrow::webdav::parseMultistatus(bytes);
    return 0;
}
