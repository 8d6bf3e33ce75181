#pragma once

#include "bridge/RemoteJITApprovalDescriptorInput.h"

#include <QByteArray>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace kestrow {

// The phone's answer; the raw values are the bytes both peers write.
enum class RemoteJITApprovalDecisionValue : std::uint8_t { approve = 1, deny = 2 };

std::optional<RemoteJITApprovalDecisionValue> remoteJITApprovalDecisionValueFromRaw(std::uint8_t raw);
inline size_t qHash(RemoteJITApprovalDecisionValue value, size_t seed = 0)
{
    return ::qHash(std::uint8_t(value), seed);
}

// What the paired phone signs when it answers one request.
struct RemoteJITApprovalDecisionPayload {
    QUuid approvalID;
    QByteArray approvalNonce; // 32 bytes
    QByteArray requestDigest; // 32 bytes
    QUuid pairingGenerationID;
    QUuid macDeviceID;
    QUuid iphoneDeviceID;
    RemoteJITApprovalDecisionValue value = RemoteJITApprovalDecisionValue::deny;
    std::int64_t requestExpiresAtMilliseconds = 0;

    bool operator==(const RemoteJITApprovalDecisionPayload&) const = default;

    // invalidLength for a nonce, then a digest, that is not 32 bytes; invalidTime for an expiry
    // outside the protocol's time range.
    static RemoteJITApprovalDecisionPayload make(const QUuid& approvalID, const QByteArray& approvalNonce,
                                                 const QByteArray& requestDigest, const QUuid& pairingGenerationID,
                                                 const QUuid& macDeviceID, const QUuid& iphoneDeviceID,
                                                 RemoteJITApprovalDecisionValue value,
                                                 std::int64_t requestExpiresAtMilliseconds);
};

struct RemoteJITApprovalDecision {
    RemoteJITApprovalDecisionPayload payload;
    QByteArray decisionSignature; // 64 bytes, r ‖ s

    bool operator==(const RemoteJITApprovalDecision&) const = default;

    // invalidLength for a signature that is not 64 bytes.
    static RemoteJITApprovalDecision make(const RemoteJITApprovalDecisionPayload& payload,
                                          const QByteArray& decisionSignature);
};

} // namespace kestrow
