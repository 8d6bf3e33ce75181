#include "core/SSHAgentMessage.h"

#include "core/SSHAgentWireReader.h"

namespace kestrow {

namespace {

[[noreturn]] void fail(SSHAgentErrorCode code)
{
    throw SSHAgentError(code);
}

SSHAgentMessage::SignRequest readSignRequest(SSHAgentWireReader& body)
{
    auto keyBlob = body.readString();
    if (!keyBlob)
        fail(SSHAgentErrorCode::malformedMessage);
    auto data = body.readString();
    if (!data)
        fail(SSHAgentErrorCode::malformedMessage);
    // Older clients send no flags; bytes after the flags are ignored.
    const std::uint32_t flags = body.readUInt32().value_or(0);
    return {std::move(*keyBlob), std::move(*data), flags};
}

SSHAgentMessage::ExtensionRequest readExtension(SSHAgentWireReader& body)
{
    auto name = body.readText();
    if (!name)
        fail(SSHAgentErrorCode::malformedMessage);
    return {std::move(*name), body.readRest()};
}

} // namespace

SSHAgentMessage SSHAgentMessage::parse(QByteArrayView frame)
{
    SSHAgentWireReader header(frame);
    const auto declaredLength = header.readUInt32();
    if (!declaredLength || header.atEnd())
        fail(SSHAgentErrorCode::messageTooShort);
    if (static_cast<std::uint64_t>(*declaredLength) > static_cast<std::uint64_t>(header.remaining()))
        fail(SSHAgentErrorCode::messageTooShort);
    // The limit is on the message the length declares; bytes after it are the caller's surplus,
    // which the format lets a reader ignore, however many there are.
    if (*declaredLength > kSSHAgentMaxMessageLength)
        fail(SSHAgentErrorCode::malformedMessage);

    const std::uint8_t type = *header.readByte();
    SSHAgentWireReader body(frame.sliced(header.position()));
    switch (type) {
    case kRequestIdentities:
        return SSHAgentMessage(RequestIdentities{});
    case kSignRequest:
        return SSHAgentMessage(readSignRequest(body));
    case kAddIdentity:
        return SSHAgentMessage(AddIdentity{});
    case kRemoveIdentity:
        return SSHAgentMessage(RemoveIdentity{});
    case kExtension:
        return SSHAgentMessage(readExtension(body));
    default:
        return SSHAgentMessage(Unsupported{type});
    }
}

} // namespace kestrow
