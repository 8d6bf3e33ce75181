// Bytes a paired phone sends or a record carries, read as a descriptor, a request envelope and a
// decision envelope: each read either refuses the bytes or gives a record whose encoding is
// exactly the bytes read.
#include "remote/RemoteJITApprovalCanonicalCoding.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace coding = kestrow::RemoteJITApprovalCanonicalCoding;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        if (coding::encodeDescriptor(coding::decodeDescriptor(bytes)) != bytes)
            std::abort();
    } catch (const kestrow::RemoteJITApprovalValidationError&) {}
    try {
        if (coding::encodeRequestEnvelope(coding::decodeRequestEnvelope(bytes)) != bytes)
            std::abort();
    } catch (const kestrow::RemoteJITApprovalValidationError&) {}
    try {
        if (coding::encodeDecision(coding::decodeDecision(bytes)) != bytes)
            std::abort();
    } catch (const kestrow::RemoteJITApprovalValidationError&) {}
    return 0;
}
