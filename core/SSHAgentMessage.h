#pragma once

#include "core/SSHAgentError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <variant>

namespace kestrow {

// One request of the OpenSSH agent protocol, as a client sent it.
class SSHAgentMessage final {
public:
    // SSH_AGENTC_REQUEST_IDENTITIES (11).
    struct RequestIdentities {
        bool operator==(const RequestIdentities&) const = default;
    };
    // SSH_AGENTC_SIGN_REQUEST (13). A request without flags has flags 0.
    struct SignRequest {
        QByteArray keyBlob;
        QByteArray data;
        std::uint32_t flags = 0;
        bool operator==(const SignRequest&) const = default;
    };
    // SSH_AGENTC_ADD_IDENTITY (17); the key material is not read.
    struct AddIdentity {
        bool operator==(const AddIdentity&) const = default;
    };
    // SSH_AGENTC_REMOVE_IDENTITY (18); the key blob is not read.
    struct RemoveIdentity {
        bool operator==(const RemoveIdentity&) const = default;
    };
    // SSH_AGENTC_EXTENSION (27): the extension's name and its fields, left raw.
    struct ExtensionRequest {
        QString name;
        QByteArray payload;
        bool operator==(const ExtensionRequest&) const = default;
    };
    // Any other type byte; the body is not read.
    struct Unsupported {
        std::uint8_t type = 0;
        bool operator==(const Unsupported&) const = default;
    };

    using Payload =
        std::variant<RequestIdentities, SignRequest, AddIdentity, RemoveIdentity, ExtensionRequest, Unsupported>;

    static constexpr std::uint8_t kRequestIdentities = 11;
    static constexpr std::uint8_t kSignRequest = 13;
    static constexpr std::uint8_t kAddIdentity = 17;
    static constexpr std::uint8_t kRemoveIdentity = 18;
    static constexpr std::uint8_t kExtension = 27;

    SSHAgentMessage(Payload payload) : m_payload(std::move(payload)) {}

    // Reads one whole frame, its 4-byte length included. Bytes beyond the declared length are
    // accepted. Throws SSHAgentError: messageTooShort when the frame is shorter than its header
    // or its declared length; malformedMessage when a field runs past the end, an extension name
    // is not UTF-8 text, or the frame exceeds kSSHAgentMaxMessageLength.
    static SSHAgentMessage parse(QByteArrayView frame);

    const Payload& payload() const noexcept { return m_payload; }
    template <typename T>
    const T* as() const noexcept
    {
        return std::get_if<T>(&m_payload);
    }

    bool operator==(const SSHAgentMessage&) const = default;

private:
    Payload m_payload;
};

} // namespace kestrow
