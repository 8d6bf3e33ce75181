#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <variant>

namespace kestrow {

// One reply of the agent to a client.
class SSHAgentResponse final {
public:
    struct Key {
        QByteArray blob;
        QString comment;
        bool operator==(const Key&) const = default;
    };
    // SSH_AGENT_IDENTITIES_ANSWER (12).
    struct IdentitiesAnswer {
        QList<Key> keys;
        bool operator==(const IdentitiesAnswer&) const = default;
    };
    // SSH_AGENT_SIGN_RESPONSE (14).
    struct SignResponse {
        QByteArray signature;
        bool operator==(const SignResponse&) const = default;
    };
    // SSH_AGENT_SUCCESS (6).
    struct Success {
        bool operator==(const Success&) const = default;
    };
    // SSH_AGENT_FAILURE (5).
    struct Failure {
        bool operator==(const Failure&) const = default;
    };

    using Payload = std::variant<IdentitiesAnswer, SignResponse, Success, Failure>;

    static constexpr std::uint8_t kFailure = 5;
    static constexpr std::uint8_t kSuccess = 6;
    static constexpr std::uint8_t kIdentitiesAnswer = 12;
    static constexpr std::uint8_t kSignResponse = 14;

    SSHAgentResponse(Payload payload) : m_payload(std::move(payload)) {}

    // The whole reply frame: a uint32 body length, then the type byte and the payload.
    QByteArray encode() const;

    const Payload& payload() const noexcept { return m_payload; }
    bool operator==(const SSHAgentResponse&) const = default;

private:
    Payload m_payload;
};

} // namespace kestrow
