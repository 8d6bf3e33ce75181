#pragma once

#include "bridge/RemoteJITApprovalDescriptorInput.h"

#include <QByteArray>
#include <QUuid>

#include <cstdint>

namespace kestrow {

// The facts of the active pairing that a request and its decision must carry.
struct RemoteJITApprovalPairingBinding {
    QUuid pairingGenerationID;
    QUuid macDeviceID;
    QUuid iphoneDeviceID;
    QByteArray macSigningKeyFingerprint;    // 32 bytes
    QByteArray iphoneSigningKeyFingerprint; // 32 bytes

    bool operator==(const RemoteJITApprovalPairingBinding&) const = default;

    // invalidLength for a fingerprint that is not 32 bytes, the Mac's checked first.
    static RemoteJITApprovalPairingBinding make(const QUuid& pairingGenerationID, const QUuid& macDeviceID,
                                                const QUuid& iphoneDeviceID, const QByteArray& macSigningKeyFingerprint,
                                                const QByteArray& iphoneSigningKeyFingerprint);
};

// The full description of one remote approval that this computer signs: the normalised input,
// bound to one pairing, with a fresh id and nonce and the request's 90-second window. Built by
// build, make or the canonical decoder, which hold its invariants: the input's fields are
// repeated as they are in normalizedInput, the request expires 90 s after its issue, and the
// grant is issued when the request is.
struct RemoteJITApprovalDescriptor {
    QUuid approvalID;
    QByteArray approvalNonce; // 32 bytes
    QUuid bridgeRequestID;
    QUuid pairingGenerationID;
    QUuid macDeviceID;
    QUuid iphoneDeviceID;
    QByteArray macSigningKeyFingerprint;    // 32 bytes
    QByteArray iphoneSigningKeyFingerprint; // 32 bytes
    std::int64_t requestIssuedAtMilliseconds = 0;
    std::int64_t requestExpiresAtMilliseconds = 0;
    AgentJITCallerFingerprint callerFingerprint;
    QList<AgentJITCapability> capabilities;
    AgentJITFolderScope folderScope = AgentJITFolderScope::root();
    std::optional<EnvironmentAccessScope> environmentScope;
    QList<RemoteJITApprovalItemReference> requestedItems;
    std::int64_t grantIssuedAtMilliseconds = 0;
    std::int64_t grantExpiresAtMilliseconds = 0;
    RemoteJITApprovalDescriptorInput normalizedInput;

    bool operator==(const RemoteJITApprovalDescriptor&) const = default;

    // How new requests are made. invalidLength for a nonce or a binding fingerprint that is not
    // 32 bytes; the input is normalised again (a normalised input passes unchanged).
    static RemoteJITApprovalDescriptor build(const RemoteJITApprovalDescriptorInput& input, const QUuid& approvalID,
                                             const QByteArray& approvalNonce,
                                             const RemoteJITApprovalPairingBinding& binding);

    // Field by field, checked as build checks and with the window's invariants (invalidTime).
    static RemoteJITApprovalDescriptor make(
        const QUuid& approvalID, const QByteArray& approvalNonce, const QUuid& bridgeRequestID,
        const QUuid& pairingGenerationID, const QUuid& macDeviceID, const QUuid& iphoneDeviceID,
        const QByteArray& macSigningKeyFingerprint, const QByteArray& iphoneSigningKeyFingerprint,
        std::int64_t requestIssuedAtMilliseconds, std::int64_t requestExpiresAtMilliseconds,
        const AgentJITCallerFingerprint& callerFingerprint, const QList<AgentJITCapability>& capabilities,
        const AgentJITFolderScope& folderScope, const std::optional<EnvironmentAccessScope>& environmentScope,
        const QList<RemoteJITApprovalItemReference>& requestedItems, std::int64_t grantIssuedAtMilliseconds,
        std::int64_t grantExpiresAtMilliseconds);
};

} // namespace kestrow
