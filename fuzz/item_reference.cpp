// Item references as an environment, a `.env` row or a workspace binding hands them over: a text
// either is no reference, with a reason, or reads to a record whose written form reads back to
// the same record.
#include "core/KestrowItemReference.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using kestrow::KestrowItemReference;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    KestrowItemReference::ParseFailure failure{};
    const std::optional<KestrowItemReference> reference = KestrowItemReference::parse(text, &failure);
    if (!reference)
        return 0;
    const QString written = reference->text();
    if (KestrowItemReference::parse(written) != reference || reference->text() != written)
        std::abort();
    return 0;
}
