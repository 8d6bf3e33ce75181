#pragma once

#include "bridge/AgentJITPreflightPayload.h"
#include "bridge/BridgeContext.h"
#include "cli/CliCommandLine.h"
#include "core/ItemReferenceKind.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace kestrow {

class CliBridge;

// Before a coding agent's `exec` or `list` reaches an item, the host wants a just-in-time grant
// for what the command will touch: the tool asks for it first, with the whole batch of items in
// one request, so the user approves once and every later call of the agent in that scope is
// served by the grant.
namespace CliAgentPreflight {

// Whether the host will take this run for a coding agent's, as it decides: the agent's runtime
// context in the request, or, when no terminal is involved, a coding agent or an editor that
// hosts one among the tool's ancestors. An automation credential is not an agent: it carries its
// own authority.
bool needsGrant(const BridgeContext& context, const std::function<bool()>& ancestryShowsAgent);

// The tool's ancestry judged the way the host judges its caller: the tool itself, its nearest
// ancestor that is not a shell, and the first agent or editor above that.
bool ancestryShowsAgent(std::int32_t pid);

// One item (a name) or a kind's whole folder tree (no name; the whole vault without a folder).
// None for one-time codes, which no grant serves.
std::optional<AgentJITPreflightReference> reference(ItemReferenceKind kind, const std::optional<QString>& name,
                                                    const std::optional<QString>& folder);

// A list of every kind the host may grant a listing of, in or under the folder.
QList<AgentJITPreflightReference> everyKind(const std::optional<QString>& folder);

// The host's answer when a kind has no CLI-enabled item in the scope asked for: the kind can be
// left out of a listing's batch without changing what the listing shows.
bool isEmptyKindRefusal(const AgentJITPreflightReference& reference, const QString& message);

// Under a coding agent, asks the host for the grant of `batch` (the request's own command and
// these references) and returns once it is given; off an agent, or with nothing to ask, returns at
// once. Throws the host's refusal as CliError(refused). For a listing, kinds the vault holds
// nothing of are dropped and the rest asked again; false when none was left.
bool requireGrant(CliBridge& host, const CliCommandLine& line, QList<AgentJITPreflightReference> batch,
                  const std::function<bool()>& ancestryShowsAgent);

} // namespace CliAgentPreflight
} // namespace kestrow
