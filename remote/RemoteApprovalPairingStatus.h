#pragma once

#include "remote/RemoteApprovalPeer.h"

#include <QString>

#include <cstdint>
#include <variant>

namespace kestrow {

// The pairing state the settings screen shows: the QR text of a new bootstrap until it expires,
// the confirmation code both ends compare, the paired peer, or nothing under way.
class RemoteApprovalPairingStatus final {
public:
    struct MacChallenge {
        QString qrPayload;
        std::int64_t expiresAtMilliseconds = 0;
        bool operator==(const MacChallenge&) const = default;
    };
    struct Verification {
        QString code; // six decimal digits
        std::int64_t expiresAtMilliseconds = 0;
        bool operator==(const Verification&) const = default;
    };
    struct Paired {
        RemoteApprovalPeer peer;
        bool operator==(const Paired&) const = default;
    };
    struct Unpaired {
        bool operator==(const Unpaired&) const = default;
    };

    static RemoteApprovalPairingStatus macChallenge(QString qrPayload, std::int64_t expiresAtMilliseconds)
    {
        return RemoteApprovalPairingStatus(MacChallenge{std::move(qrPayload), expiresAtMilliseconds});
    }
    static RemoteApprovalPairingStatus verification(QString code, std::int64_t expiresAtMilliseconds)
    {
        return RemoteApprovalPairingStatus(Verification{std::move(code), expiresAtMilliseconds});
    }
    static RemoteApprovalPairingStatus paired(RemoteApprovalPeer peer)
    {
        return RemoteApprovalPairingStatus(Paired{std::move(peer)});
    }
    static RemoteApprovalPairingStatus unpaired() { return RemoteApprovalPairingStatus(Unpaired{}); }

    using Value = std::variant<MacChallenge, Verification, Paired, Unpaired>;
    const Value& value() const { return m_value; }

    bool operator==(const RemoteApprovalPairingStatus&) const = default;

private:
    explicit RemoteApprovalPairingStatus(Value value) : m_value(std::move(value)) {}

    Value m_value;
};

} // namespace kestrow
