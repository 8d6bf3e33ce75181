// The fingerprint half of the caller context: it builds the grant model's own record.
#include "BridgeHost/policy/grants/AgentJITCallerContext.h"

#include "bridge/AgentJITCallerFingerprint.h"

namespace kestrow::AgentJITCallerContext {

// Copies the identity field by field and adds what only the request knows. The preflight calls it
// twice, before prompting and again on the revalidated identity, and stores nothing unless both
// results are equal.
std::optional<AgentJITCallerFingerprint> callerFingerprint(const BridgeRequest& request,
                                                           const std::optional<CallerIdentity>& caller)
{
    if (!caller)
        return std::nullopt;
    AgentJITCallerFingerprint fingerprint;
    fingerprint.processName = caller->processName;
    fingerprint.bundleIdentifier = caller->bundleIdentifier;
    fingerprint.signingTeamId = caller->signingTeamId;
    fingerprint.signingIdentity = caller->signingIdentity;
    // Without a parent, or a host below, the matching fields keep their defaults.
    if (caller->parentProcess) {
        fingerprint.parentProcessName = caller->parentProcess->processName;
        fingerprint.parentBundleIdentifier = caller->parentProcess->bundleIdentifier;
    }
    if (caller->hostProcess) {
        fingerprint.hostProcessName = caller->hostProcess->processName;
        fingerprint.hostBundleIdentifier = caller->hostProcess->bundleIdentifier;
    }
    // Needs the null check above, since sessionScope takes a plain reference. Inside Cursor the
    // result follows the parent's pid, not the reported number.
    fingerprint.sessionScope = sessionScope(request, *caller);
    fingerprint.workingDirectory = request.context.workingDirectory;
    return fingerprint;
}

} // namespace kestrow::AgentJITCallerContext
