#pragma once

#include "BridgeHost/approval/RemoteApprovalCoordinating.h"
#include "remote/service/RemoteApprovalCoordinator.h"

#include <functional>
#include <memory>

namespace kestrow {

// The bridge approver's view of the remote approval coordinator: the same race, with the
// approver's tickets on either side. Declines every batch while remote approval is off (no
// account or no pairing), so the local prompt then decides alone.
class BridgeRemoteApprovalCoordinator final : public RemoteApprovalCoordinating {
public:
    BridgeRemoteApprovalCoordinator(std::shared_ptr<RemoteApprovalCoordinator> coordinator,
                                    std::function<bool()> enabled);

    std::shared_ptr<BridgeApprovalTicket> requestApproval(const QList<RemoteJITApprovalRequest>& requests,
                                                          LocalApproval localApproval, Dismiss dismiss,
                                                          BridgeApprover::Completion completion) override;

private:
    std::shared_ptr<RemoteApprovalCoordinator> m_coordinator;
    std::function<bool()> m_enabled;
};

} // namespace kestrow
