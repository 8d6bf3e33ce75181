#pragma once

#include "bridge/BridgeRequestType.h"
#include "bridge/RemoteJITApproval.h"

#include <QList>
#include <QString>

namespace kestrow {

// Turns an approver's outcome into the host's verdict on a request, with the attribution text
// its audit record carries. The one place that decides whether an approval from the paired phone
// may authorise a request: only an agent JIT preflight, and only when every pending remote
// request was addressed to the phone (pairing generation and signing key) that approved.
namespace RemoteJITApprovalAuthorizationPolicy {

struct Result {
    enum class Kind { allowed, denied };

    Kind kind = Kind::denied;
    RemoteJITApprovalSource source{}; // meaningful for allowed only
    QString attribution;

    static Result allowed(RemoteJITApprovalSource by, QString attribution)
    {
        return {Kind::allowed, by, std::move(attribution)};
    }
    static Result denied(QString attribution) { return {Kind::denied, {}, std::move(attribution)}; }

    bool isAllowed() const { return kind == Kind::allowed; }
    bool operator==(const Result& other) const
    {
        return kind == other.kind && attribution == other.attribution &&
               (kind == Kind::denied || source == other.source);
    }
};

// `pendingRemoteRequests` are the requests published to the phone for this approval; empty when
// none were.
Result evaluate(const RemoteJITApprovalOutcome& outcome, BridgeRequestType requestType,
                const QList<RemoteJITApprovalRequest>& pendingRemoteRequests);

// "biometric", "mac-panel", or "ios-remote:" + the phone's short fingerprint.
QString attribution(const RemoteJITApprovalSource& source);
// "ios-remote:" + the first 6 bytes, in lower-case hex, of SHA-256 over the pairing generation's
// 16 bytes (RFC 4122 order) followed by the signing key fingerprint.
QString pairedIPhoneAttribution(const RemoteJITApprovalPairedIPhoneSource& phone);
// "denied:" + the source's attribution.
QString deniedAttribution(const RemoteJITApprovalSource& source);

} // namespace RemoteJITApprovalAuthorizationPolicy
} // namespace kestrow
