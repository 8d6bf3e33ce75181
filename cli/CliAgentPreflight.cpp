/*
 * Works out whether a run needs a just-in-time grant and obtains it from the host before the
 * command goes on. requireGrant drives this: it puts the bridge's context to needsGrant, sends the
 * batch, and for a listing sends a smaller batch when the host refuses a kind as empty. reference
 * and everyKind build the entries of such a batch, and isEmptyKindRefusal ties a refusal back to
 * its entry by the text of the message. Nothing is remembered between calls.
 */
#include "cli/CliAgentPreflight.h"

#include "bridge/AgenticProcessDetector.h"
#include "cli/CliBridge.h"
#include "cli/CliError.h"
#include "core/JsonDecoding.h"

#include <algorithm>

namespace kestrow::CliAgentPreflight {

namespace {

// The host walks at most this many ancestors above its caller.
constexpr int kAncestorsWalked = 8;

} // namespace

// The order of the tests matters: a credential wins even when an agent's runtime context is
// present, and that context wins over a terminal. The ancestry callback runs last, only when the
// first three leave the question open; an unset callback counts as no agent.
bool needsGrant(const BridgeContext& context, const std::function<bool()>& ancestryShowsAgent)
{
    if (context.automationCredentialID)
        return false;
    if (context.agentRuntimeContext)
        return true;
    // A request that involves a terminal is the user's own, whatever runs above it.
    if (context.isTTY)
        return false;
    return ancestryShowsAgent && ancestryShowsAgent();
}

bool ancestryShowsAgent(std::int32_t pid)
{
    // Nine entries at most: the process itself comes first, which ancestry.first() and the loop
    // from 1 rely on, then up to eight ancestors.
    const QList<AgenticProcessReference> ancestry = AgenticProcessDetector::processAncestry(pid, 1 + kAncestorsWalked);
    if (ancestry.isEmpty())
        return false;
    QList<ParentProcessInfo> above;
    for (qsizetype i = 1; i < ancestry.size(); ++i)
        above.append(ParentProcessInfo{0, ancestry[i].processName, std::nullopt});
    const AgenticParentProcessContext context = AgenticProcessDetector::resolveParentContext(above);
    // Names only, as the host sees its caller's chain.
    QList<AgenticProcessReference> chain{{ancestry.first().processName, std::nullopt, {}}};
    // Parent and host are each optional, so the chain holds one to three names.
    if (context.parent)
        chain.append({context.parent->processName, std::nullopt, {}});
    if (context.host)
        chain.append({context.host->processName, std::nullopt, {}});
    return AgenticProcessDetector::containsAgenticProcess(chain) || AgenticProcessDetector::containsEditorHost(chain);
}

std::optional<AgentJITPreflightReference> reference(ItemReferenceKind kind, const std::optional<QString>& name,
                                                    const std::optional<QString>& folder)
{
    if (kind == ItemReferenceKind::otp)
        return std::nullopt;
    // A missing name becomes an empty string, which asks for the whole kind. With folder "Work"
    // and no name, the entry carries "", "Work" and true.
    return AgentJITPreflightReference{ItemReferenceKinds::typeSegment(kind), name.value_or(QString()), folder,
                                      folder.has_value()};
}

QList<AgentJITPreflightReference> everyKind(const std::optional<QString>& folder)
{
    QList<AgentJITPreflightReference> references;
    for (const ItemReferenceKind kind : kAllItemReferenceKinds) {
        // Skips the kinds reference() gives nothing for, so the batch never holds an empty entry.
        if (const auto one = reference(kind, std::nullopt, folder))
            references.append(*one);
    }
    return references;
}

bool isEmptyKindRefusal(const AgentJITPreflightReference& reference, const QString& message)
{
    // The whole sentence must match, type included. If the host's wording changes, this text has
    // to change with it, or an empty kind will end a listing instead of being dropped.
    return message == QStringLiteral("No CLI-enabled ") + reference.type +
                          QStringLiteral(" items found for the requested JIT scope");
}

bool requireGrant(CliBridge& host, const CliCommandLine& line, QList<AgentJITPreflightReference> batch,
                  const std::function<bool()>& ancestryShowsAgent)
{
    // The batch is tested first, so an empty one never sets off the ancestry walk.
    if (batch.isEmpty() || !needsGrant(host.context(), ancestryShowsAgent))
        return true;
    // The loop ends because each retry follows the removal of one entry. A batch of three kinds,
    // two of them empty, takes three requests.
    for (;;) {
        const AgentJITPreflightPayload payload{line.requestedCommand, batch, std::nullopt};
        try {
            host.request(BridgeRequestType::agentJITPreflight, QString(), {}, json::toCompactJson(payload.toJson()));
            return true;
        } catch (const CliError& error) {
            // A kind the vault holds nothing of adds nothing to a listing: ask again without it.
            const auto empty =
                std::find_if(batch.begin(), batch.end(), [&](const AgentJITPreflightReference& reference) {
                    return isEmptyKindRefusal(reference, error.message());
                });
            // Only a listing may shrink its batch; for other verbs an empty kind remains an error.
            if (line.verb == CliVerb::list && empty != batch.end()) {
                batch.erase(empty);
                if (batch.isEmpty())
                    return false;
                continue;
            }
            // Declined or refused, the agent may not go on: the host's text, exit 4.
            if (error.code() == CliErrorCode::denied)
                throw CliError(CliErrorCode::refused, error.message());
            // Other errors keep their own code, and with it their exit status.
            throw;
        }
    }
}

} // namespace kestrow::CliAgentPreflight
