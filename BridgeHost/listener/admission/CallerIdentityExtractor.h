#pragma once

#include "bridge/CallerIdentity.h"
#include "platform/LocalRpcConnection.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <sys/types.h>

namespace kestrow {

class BridgeCallContext;

// Who is calling the bridge, read from /proc: the caller's name (for a script run by an
// interpreter, the script's name) and the two ancestors that matter for agent detection. Linux
// has no code signatures, so the signing fields of an identity are always absent. Nothing here
// throws or logs; an unreadable fact is absent.
namespace CallerIdentityExtractor {

// The nearest non-shell parent and the agent or editor host above it.
struct ParentProcessContext {
    std::optional<ParentProcessInfo> parent;
    std::optional<ParentProcessInfo> host;

    bool operator==(const ParentProcessContext&) const = default;
};

// Turns the caller's ancestry (nearest first, at most kMaxAncestors) into a parent and a host;
// without one, the agent detector's rule (AgenticProcessDetector::resolveParentContext) applies.
using ParentContextResolver = std::function<ParentProcessContext(const QList<ParentProcessInfo>& chain)>;

// Ancestors walked above the caller; a deeper chain is cut.
inline constexpr int kMaxAncestors = 8;

// "node", "python", "python3", "ruby", "java", "bun", "deno": exact, case-sensitive.
const QSet<QString>& interpreterProcessNames();

// The identity of the call being handled on this thread (BridgeCallContext::current()), or
// absent outside a call. The peer's start time is checked, so a pid that was reused since the
// connection was accepted gives no identity.
std::optional<CallerIdentity> identityForConnection(const BridgeCallContext* context,
                                                    const ParentContextResolver& resolver = {});
// The same for a peer taken at accept: absent when the pid now names another process.
std::optional<CallerIdentity> identityForPeer(const RpcPeer& peer, const ParentContextResolver& resolver = {});
// The terminal session scope of the caller as this host sees it: the controlling terminal and
// session id of the caller's own /proc stat, read through the pidfd taken at accept (or checked
// against the start time taken then). Absent when the caller has no terminal or its stat cannot
// be tied to it; a scope the request claims must equal this one.
std::optional<QString> terminalScopeForConnection(const BridgeCallContext* context);
std::optional<QString> terminalScopeForPeer(const RpcPeer& peer);
// Absent for pid <= 0 or a process whose executable cannot be read.
std::optional<CallerIdentity> identityForProcess(pid_t pid, const ParentContextResolver& resolver = {});

// The last component of /proc/<pid>/exe, or for an interpreter the script it runs.
std::optional<QString> processName(pid_t pid);
// /proc/<pid>/cmdline split at NUL; strings that are not valid UTF-8 are left out.
QStringList processArguments(pid_t pid);
// The name a command line gives: the first argument's last component, or for an interpreter the
// second argument's last component (whatever it is, "--inspect" included).
std::optional<QString> effectiveProcessName(const QStringList& arguments);
// No code signatures on Linux: always absent. Kept so an identity's fields have one source each.
std::optional<QString> signingIdentifier(pid_t pid);
// The ancestors of pid, nearest first, stopping below pid 2 and after kMaxAncestors; an ancestor
// whose name cannot be read is named "unknown".
QList<ParentProcessInfo> ancestry(pid_t pid);
ParentProcessContext parentProcessContext(pid_t pid, const ParentContextResolver& resolver = {});

} // namespace CallerIdentityExtractor
} // namespace kestrow
