// One frame of the SSH agent protocol from a client: parsing gives a message or an
// SSHAgentError, never a read past the input or an allocation beyond it.
#include "core/SSHAgentMessage.h"
#include "core/SSHAgentResponse.h"
#include "core/SSHAgentWireReader.h"
#include "core/SSHKeyTypeDetector.h"

#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView frame(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const auto message = kestrow::SSHAgentMessage::parse(frame);
        if (const auto* sign = message.as<kestrow::SSHAgentMessage::SignRequest>()) {
            if (sign->keyBlob.size() + sign->data.size() > frame.size())
                std::abort();
            // Answer as the agent would, echoing the client's bytes back.
            const QByteArray reply =
                kestrow::SSHAgentResponse(kestrow::SSHAgentResponse::SignResponse{sign->data}).encode();
            if (reply.size() != sign->data.size() + 9)
                std::abort();
        }
        if (const auto* extension = message.as<kestrow::SSHAgentMessage::ExtensionRequest>()) {
            if (extension->name.contains(QChar(u'\0')))
                std::abort();
        }
    } catch (const kestrow::SSHAgentError&) {}

    // The reader on its own: every read either succeeds within the input or changes nothing.
    kestrow::SSHAgentWireReader reader(frame);
    while (!reader.atEnd()) {
        const qsizetype before = reader.position();
        if (!reader.readText() && !reader.readString()) {
            if (reader.position() != before)
                std::abort();
            reader.readByte();
        }
        if (reader.position() <= before || reader.position() > frame.size())
            std::abort();
    }
    kestrow::SSHKeyTypeDetector::detect(frame);
    return 0;
}
