#pragma once

#include "bridge/AgenticProcessReference.h"
#include "bridge/BridgeRequest.h"
#include "bridge/CallerIdentity.h"

#include <QList>
#include <QString>

#include <optional>

namespace kestrow {

struct AgentJITCallerFingerprint;

// Describes the caller of a bridge request the way just-in-time grants are given to and matched
// against it: its process, parent and host, its session scope and working directory. Pure
// functions of their arguments; nothing fails.
namespace AgentJITCallerContext {

// Absent without a caller identity.
std::optional<AgentJITCallerFingerprint> callerFingerprint(const BridgeRequest& request,
                                                           const std::optional<CallerIdentity>& caller);

// The request's session scope, except that the scope the tool reports inside the Cursor editor's
// agent ("agent:cursor:sid:<n>") names the editor's live plug-in process instead
// ("agent:cursor:pid:<parent pid>"), when the caller's chain really is that editor's.
std::optional<QString> sessionScope(const BridgeRequest& request, const CallerIdentity& caller);

// "com.todesktop.230313mzl4w4u92" or "com.cursor", letter case ignored, whole text.
bool isCursorBundleIdentifier(const std::optional<QString>& bundleIdentifier);

// The caller, then its parent, then its host (those present), with no arguments.
QList<AgenticProcessReference> processChain(const std::optional<CallerIdentity>& caller);

} // namespace AgentJITCallerContext
} // namespace kestrow
