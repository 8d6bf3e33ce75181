#pragma once

#include "BridgeHost/approval/BridgeApprover.h"
#include "bridge/RemoteJITApproval.h"

#include <QList>

#include <functional>
#include <memory>

namespace kestrow {

// The paired phone's side of an agent JIT approval: it publishes the signed requests and races
// the phone's decision against the local prompt. Optional: a host without a paired phone has
// none, and every approval is then decided on this machine.
class RemoteApprovalCoordinating {
public:
    // Starts the local prompt; its completion runs once with the local outcome.
    using LocalApproval = std::function<std::shared_ptr<BridgeApprovalTicket>(BridgeApprover::Completion)>;
    // Ends a running local prompt (on the main thread) when the phone decided or time ran out.
    using Dismiss = std::function<void()>;

    virtual ~RemoteApprovalCoordinating() = default;

    // Returns nullptr, running neither operation and never calling `completion`, when it does
    // not take the batch (the requests fail validation, the list is empty, or another remote
    // approval holds its single slot). Otherwise `completion` runs exactly once on the main
    // thread with the first final outcome, and the returned ticket cancels the race.
    virtual std::shared_ptr<BridgeApprovalTicket> requestApproval(const QList<RemoteJITApprovalRequest>& requests,
                                                                  LocalApproval localApproval, Dismiss dismiss,
                                                                  BridgeApprover::Completion completion) = 0;
};

} // namespace kestrow
