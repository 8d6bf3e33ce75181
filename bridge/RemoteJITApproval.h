#pragma once

#include "bridge/RemoteJITApprovalDecision.h"
#include "bridge/RemoteJITApprovalDescriptor.h"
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

    // invalidLength for a fingerprint that is not 32 bytes.
    static RemoteJITApprovalPairedIPhoneSource make(const QUuid& pairingGenerationID,
                                                    const QByteArray& signingKeyFingerprint);
};

// Who decided an approval.
struct RemoteJITApprovalSource {
    enum class Kind { pairedIPhone, macBiometric, macPanel };

    Kind kind = Kind::macPanel;
    RemoteJITApprovalPairedIPhoneSource pairedIPhone{}; // meaningful for pairedIPhone only

    static RemoteJITApprovalSource macBiometric() { return {Kind::macBiometric, {}}; }
    static RemoteJITApprovalSource macPanel() { return {Kind::macPanel, {}}; }
    static RemoteJITApprovalSource iPhone(RemoteJITApprovalPairedIPhoneSource phone)
    {
        return {Kind::pairedIPhone, std::move(phone)};
    }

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

// A descriptor with its digest and this computer's signature over it; whether the two are right
// is the verification's business, not this record's.
struct RemoteJITApprovalRequest {
    RemoteJITApprovalDescriptor descriptor;
    QByteArray requestDigest;
    QByteArray requestSignature;

    bool operator==(const RemoteJITApprovalRequest&) const = default;

    // invalidLength for a digest that is not 32 bytes, then a signature that is not 64.
    static RemoteJITApprovalRequest make(const RemoteJITApprovalDescriptor& descriptor, const QByteArray& requestDigest,
                                         const QByteArray& requestSignature);
};

} // namespace kestrow
