#pragma once

#include "bridge/BridgeContext.h"
#include "bridge/BridgeRequestType.h"
#include "bridge/BridgeSession.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace kestrow {

// The default decision for one request.
struct BridgePolicyDecision {
    enum class Case { deny, allow, requireApproval };

    Case kind = Case::requireApproval;
    QString reason; // a short reason code, for deny only

    static BridgePolicyDecision deny(QString reason) { return {Case::deny, std::move(reason)}; }
    static BridgePolicyDecision allow() { return {Case::allow, {}}; }
    static BridgePolicyDecision requireApproval() { return {Case::requireApproval, {}}; }

    bool operator==(const BridgePolicyDecision&) const = default;
};

namespace BridgePolicy {

// The first rule that applies: SSH -> deny "ssh"; CI -> deny "ci"; an automation credential id
// (any text) -> allow; force approval -> requireApproval; getOTP or list with a session live at
// `now` -> allow; anything else -> requireApproval.
BridgePolicyDecision evaluate(BridgeRequestType type, const BridgeContext& context,
                              const std::optional<BridgeSession>& session, bool forceApproval, const QDateTime& now);
BridgePolicyDecision evaluate(BridgeRequestType type, const BridgeContext& context,
                              const std::optional<BridgeSession>& session, bool forceApproval);

} // namespace BridgePolicy
} // namespace kestrow
