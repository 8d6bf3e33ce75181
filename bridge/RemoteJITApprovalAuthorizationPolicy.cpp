/*
 * Turns the outcome of an approval into an allow or deny result and builds the text that names who
 * decided. evaluate settles the refusing outcomes first, then weighs an approval by its source,
 * the request type and the remote requests still pending. The functions keep no state, and an
 * approval that meets no allowing condition ends in a denial.
 */
#include "bridge/RemoteJITApprovalAuthorizationPolicy.h"

#include "platform/Crypto.h"

namespace kestrow::RemoteJITApprovalAuthorizationPolicy {

namespace {

constexpr qsizetype kShortFingerprintBytes = 6;

bool allAddressedTo(const QList<RemoteJITApprovalRequest>& requests, const RemoteJITApprovalPairedIPhoneSource& phone)
{
    // The loop finds no mismatch in an empty list and so returns true; evaluate therefore tests
    // for emptiness itself before relying on this.
    for (const RemoteJITApprovalRequest& request : requests) {
        if (request.descriptor.pairingGenerationID != phone.pairingGenerationID ||
            request.descriptor.iphoneSigningKeyFingerprint != phone.signingKeyFingerprint)
            return false;
    }
    return true;
}

} // namespace

QString pairedIPhoneAttribution(const RemoteJITApprovalPairedIPhoneSource& phone)
{
    // Both values go into the hash, so a new pairing generation changes the text even when the
    // signing key stays the same. Six bytes give 12 hex digits, making 23 characters with the
    // prefix.
    const QByteArray digest = crypto::sha256(phone.pairingGenerationID.toRfc4122() + phone.signingKeyFingerprint);
    return QStringLiteral("ios-remote:") + QString::fromLatin1(digest.first(kShortFingerprintBytes).toHex());
}

QString attribution(const RemoteJITApprovalSource& source)
{
    switch (source.kind) {
    case RemoteJITApprovalSource::Kind::macBiometric:
        return QStringLiteral("biometric");
    case RemoteJITApprovalSource::Kind::macPanel:
        return QStringLiteral("mac-panel");
    case RemoteJITApprovalSource::Kind::pairedIPhone:
        break;
    }
    return pairedIPhoneAttribution(source.pairedIPhone);
}

QString deniedAttribution(const RemoteJITApprovalSource& source)
{
    return QStringLiteral("denied:") + attribution(source);
}

Result evaluate(const RemoteJITApprovalOutcome& outcome, BridgeRequestType requestType,
                const QList<RemoteJITApprovalRequest>& pendingRemoteRequests)
{
    switch (outcome.kind) {
    case RemoteJITApprovalOutcome::Kind::denied:
        return Result::denied(deniedAttribution(outcome.source));
    case RemoteJITApprovalOutcome::Kind::superseded:
        return Result::denied(QStringLiteral("denied:superseded"));
    case RemoteJITApprovalOutcome::Kind::timedOut:
        return Result::denied(QStringLiteral("denied:timeout"));
    case RemoteJITApprovalOutcome::Kind::approved:
        break;
    }
    const RemoteJITApprovalSource& source = outcome.source;
    const bool isPreflight = requestType == BridgeRequestType::agentJITPreflight;
    // Remote requests were published for something that may not be approved remotely: whoever
    // answered, the request does not go through.
    if (!isPreflight && !pendingRemoteRequests.isEmpty())
        return Result::denied(deniedAttribution(source));
    // A local approval needs no address match: for a preflight it is allowed even while requests
    // to the phone are pending.
    if (source.kind != RemoteJITApprovalSource::Kind::pairedIPhone)
        return Result::allowed(source, attribution(source));
    if (isPreflight && !pendingRemoteRequests.isEmpty() && allAddressedTo(pendingRemoteRequests, source.pairedIPhone))
        return Result::allowed(source, attribution(source));
    // Reached by a phone approval that has no pending request to match, or where one of them names
    // another pairing or key.
    return Result::denied(deniedAttribution(source));
}

} // namespace kestrow::RemoteJITApprovalAuthorizationPolicy
