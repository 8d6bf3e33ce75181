/*
 * Serialises one agent reply: encode() lets a visitor write the type byte and payload into a body
 * buffer, then wraps that body as the frame.
 */
#include "core/SSHAgentResponse.h"

#include "core/SSHAgentWireReader.h"

namespace kestrow {

namespace {

// Holds the buffer by reference, so the const call operators still append to encode()'s own body.
struct BodyWriter {
    QByteArray& body;

    void operator()(const SSHAgentResponse::IdentitiesAnswer& answer) const
    {
        body.append(static_cast<char>(SSHAgentResponse::kIdentitiesAnswer));
        appendSSHUInt32(body, static_cast<std::uint32_t>(answer.keys.size()));
        for (const auto& key : answer.keys) {
            appendSSHString(body, key.blob);
            appendSSHString(body, key.comment.toUtf8());
        }
    }
    void operator()(const SSHAgentResponse::SignResponse& response) const
    {
        body.append(static_cast<char>(SSHAgentResponse::kSignResponse));
        appendSSHString(body, response.signature);
    }
    void operator()(const SSHAgentResponse::Success&) const
    {
        body.append(static_cast<char>(SSHAgentResponse::kSuccess));
    }
    void operator()(const SSHAgentResponse::Failure&) const
    {
        body.append(static_cast<char>(SSHAgentResponse::kFailure));
    }
};

} // namespace

QByteArray SSHAgentResponse::encode() const
{
    QByteArray body;
    std::visit(BodyWriter{body}, m_payload);
    QByteArray frame;
    frame.reserve(4 + body.size());
    // A frame has the layout of an SSH string, so the length prefix comes for free: Success, whose
    // body is the single byte 6, becomes 00 00 00 01 06.
    appendSSHString(frame, body);
    return frame;
}

} // namespace kestrow
