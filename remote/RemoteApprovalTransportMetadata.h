#pragma once

#include "remote/RemoteApprovalRole.h"

#include <QByteArray>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace kestrow {

// The clear context of one sealed payload: authenticated with it, and the input of its key, so a
// payload cannot be moved to another record, state, direction, pairing or expiry.
struct RemoteApprovalTransportMetadata {
    // The lifecycle state of the carrying record; the raw value is the byte the associated data
    // carries.
    enum class State : std::uint8_t { pairing = 1, pending = 2, responded = 3, closed = 4, revocationPending = 5 };

    State state = State::pairing;
    RemoteApprovalRole sender = RemoteApprovalRole::mac;
    RemoteApprovalRole recipient = RemoteApprovalRole::iPhone;
    QUuid recordID;
    QByteArray routingTag; // 16 bytes
    std::int64_t expiresAtMilliseconds = 0;

    bool operator==(const RemoteApprovalTransportMetadata&) const = default;

    static std::optional<State> stateFromRaw(std::uint8_t raw)
    {
        if (raw < std::uint8_t(State::pairing) || raw > std::uint8_t(State::revocationPending))
            return std::nullopt;
        return State(raw);
    }
};

inline size_t qHash(RemoteApprovalTransportMetadata::State state, size_t seed = 0)
{
    return ::qHash(std::uint8_t(state), seed);
}

} // namespace kestrow
