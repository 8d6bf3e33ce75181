/*
 * Holds the set of interpreter process names and leads the identity question for a connection to
 * the one for its peer. An unknown caller is reported as an empty optional, not as an exception,
 * so callers must check the result before using it.
 */
#include "BridgeHost/CallerIdentityExtractor.h"

#include "bridge/BridgeRpcExporter.h"

namespace kestrow::CallerIdentityExtractor {

const QSet<QString>& interpreterProcessNames()
{
    // Built once, on the first call, and then kept, so the returned reference stays valid. Lookups
    // match whole names with their case: "python3" is found, "python3.11" is not.
    static const QSet<QString> names{
        QStringLiteral("node"), QStringLiteral("python"), QStringLiteral("python3"), QStringLiteral("ruby"),
        QStringLiteral("java"), QStringLiteral("bun"),    QStringLiteral("deno")};
    return names;
}

std::optional<CallerIdentity> identityForConnection(const BridgeCallContext* context, const ParentContextResolver& resolver)
{
    // Without a call context there is no peer to ask about, and the check must come before the
    // context is dereferenced.
    if (!context)
        return std::nullopt;
    return identityForPeer(context->peer(), resolver);
}

std::optional<CallerIdentity> identityForPeer(const RpcPeer& /*peer*/, const ParentContextResolver& /*resolver*/)
{
    return std::nullopt;
}

std::optional<CallerIdentity> identityForProcess(pid_t /*pid*/, const ParentContextResolver& /*resolver*/)
{
    return std::nullopt;
}

std::optional<QString> processName(pid_t /*pid*/) { return std::nullopt; }

QStringList processArguments(pid_t /*pid*/) { return {}; }

std::optional<QString> effectiveProcessName(const QStringList& /*arguments*/) { return std::nullopt; }

std::optional<QString> signingIdentifier(pid_t /*pid*/) { return std::nullopt; }

QList<ParentProcessInfo> ancestry(pid_t /*pid*/) { return {}; }

ParentProcessContext parentProcessContext(pid_t /*pid*/, const ParentContextResolver& /*resolver*/) { return {}; }

} // namespace kestrow::CallerIdentityExtractor
