#pragma once

#include "bridge/BridgeRequest.h"
#include "bridge/BridgeResponse.h"

#include <optional>

namespace kestrow {

// The refusal every item request applies first, right after decoding: nothing is served to a
// request the command-line tool marks as coming from an SSH session or a CI environment. SSH is
// tested first, so a request marked both ways hears the SSH text.
namespace BridgeRequestPolicy {

std::optional<BridgeErrorPayload> refusal(const BridgeRequest& request);

} // namespace BridgeRequestPolicy
} // namespace kestrow
