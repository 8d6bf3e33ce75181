#pragma once

#include "bridge/AgentJITGrant.h"
#include "bridge/AgentJITPreflightPayload.h"
#include "bridge/BridgeErrorCode.h"
#include "bridge/BridgeListPayload.h"
#include "platform/Error.h"

#include <QList>
#include <QString>

namespace kestrow {

// One folder scope to put to the user, with the items asked for inside it (request order, no
// repeats).
struct AgentJITScopeResolution {
    AgentJITFolderScope scope = AgentJITFolderScope::root();
    QList<AgentJITGrantItemReference> requestedItems;

    bool operator==(const AgentJITScopeResolution&) const = default;
};

// Why a preflight's references could not be resolved; code and message go back to the caller
// as the preflight's failure reply.
class AgentJITPreflightFailure final : public CodedError<BridgeErrorCode> {
public:
    using CodedError::CodedError;
};

// Turns an agent's item references into the folder scopes a grant will cover, from the
// secret-free list summaries alone. All or nothing: the first reference that cannot be resolved
// fails the call.
struct AgentJITPreflightResolver {
    // The resolutions sorted by scope name ("Root" for the root), nested scopes folded into their
    // ancestors. Throws AgentJITPreflightFailure.
    static QList<AgentJITScopeResolution> resolve(const QString& requestedCommand,
                                                  const QList<AgentJITPreflightReference>& references,
                                                  const BridgeListPayload& payload);
};

} // namespace kestrow
