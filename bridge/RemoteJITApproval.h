#pragma once

#include "bridge/RemoteJITApprovalDescriptorInput.h"

#include <QByteArray>
#include <QUuid>

#include <optional>
#include <variant>

namespace kestrow {

// The paired phone that decided an approval. The host only passes it on and compares it with
// the phone each pending remote request was addressed to.
struct RemoteJITApprovalPairedIPhoneSource {
    QUuid pairingGenerationID;
    QByteArray signingKeyFingerprint; // 32 bytes

    bool operator==(const RemoteJITApprovalPairedIPhoneSource&) const = default;
};

// Who decided an approval.
struct RemoteJITApprovalSource {
    enum class Kind { pairedIPhone, macBiometric, macPanel };

    Kind kind = Kind::macPanel;
    RemoteJITApprovalPairedIPhoneSource pairedIPhone{}; // meaningful for pairedIPhone only

    static RemoteJITApprovalSource macBiometric() { return {Kind::macBiometric, {}}; }
    static RemoteJITApprovalSource macPanel() { return {Kind::macPanel, {}}; }
    static RemoteJITApprovalSource iPhone(RemoteJITApprovalPairedIPhoneSource phone) { return {Kind::pairedIPhone, std::move(phone)}; }

    bool operator==(const RemoteJITApprovalSource&) const = default;
};

// The answer of one approval: approved or denied by a source, superseded (the waiting request
// was cancelled or a newer one took the slot), or timed out.
struct RemoteJITApprovalOutcome {
    enum class Kind { approved, denied, superseded, timedOut };

    Kind kind = Kind::denied;
    RemoteJITApprovalSource source{}; // meaningful for approved and denied only

    static RemoteJITApprovalOutcome approved(RemoteJITApprovalSource by) { return {Kind::approved, std::move(by)}; }
    static RemoteJITApprovalOutcome denied(RemoteJITApprovalSource by) { return {Kind::denied, std::move(by)}; }
    static RemoteJITApprovalOutcome superseded() { return {Kind::superseded, {}}; }
    static RemoteJITApprovalOutcome timedOut() { return {Kind::timedOut, {}}; }

    bool operator==(const RemoteJITApprovalOutcome& other) const
    {
        if (kind != other.kind) {
            return false;
        }
        return (kind != Kind::approved && kind != Kind::denied) || source == other.source;
    }
};

// What the host reads of a signed remote approval request: the phone it is addressed to. The
// full descriptor, digest and signature come with the remote approval protocol.
struct RemoteJITApprovalDescriptor {
    QUuid pairingGenerationID;
    QByteArray iphoneSigningKeyFingerprint;
    // What the request asks the phone to approve, as the builder normalised it; the host checks
    // it against what it asked for before offering the request.
    std::optional<RemoteJITApprovalDescriptorInput> normalizedInput = std::nullopt;

    bool operator==(const RemoteJITApprovalDescriptor&) const = default;
};

struct RemoteJITApprovalRequest {
    RemoteJITApprovalDescriptor descriptor;
    QByteArray requestDigest;
    QByteArray requestSignature;

    bool operator==(const RemoteJITApprovalRequest&) const = default;
};

} // namespace kestrow
