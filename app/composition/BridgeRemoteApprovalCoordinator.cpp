/*
 * Translates between two kinds of cancel handle so the approver's batch can take part in the
 * remote coordinator's race. Going in, the local prompt's ticket is wrapped as a cancellable;
 * coming out, the race's cancellable is wrapped as a ticket. Once the on/off check has passed, the
 * requests, the dismiss callback and the completion go through unchanged.
 */
#include "app/composition/BridgeRemoteApprovalCoordinator.h"

namespace kestrow {

namespace {

class TicketCancellable final : public RemoteApprovalCancellable {
public:
    explicit TicketCancellable(std::shared_ptr<BridgeApprovalTicket> ticket) : m_ticket(std::move(ticket)) {}
    void cancel() override
    {
        // The local prompt may hand back no ticket; the wrapper around it is still non-null, and
        // cancelling it then does nothing.
        if (m_ticket)
            m_ticket->cancel();
    }

private:
    std::shared_ptr<BridgeApprovalTicket> m_ticket;
};

class CancellableTicket final : public BridgeApprovalTicket {
public:
    explicit CancellableTicket(std::shared_ptr<RemoteApprovalCancellable> race) : m_race(std::move(race)) {}
    // No null check is needed: requestApproval returns before building this wrapper when there is
    // no race.
    void cancel() override { m_race->cancel(); }

private:
    std::shared_ptr<RemoteApprovalCancellable> m_race;
};

} // namespace

BridgeRemoteApprovalCoordinator::BridgeRemoteApprovalCoordinator(std::shared_ptr<RemoteApprovalCoordinator> coordinator,
                                                                 std::function<bool()> enabled)
    : m_coordinator(std::move(coordinator)), m_enabled(std::move(enabled))
{}

std::shared_ptr<BridgeApprovalTicket> BridgeRemoteApprovalCoordinator::requestApproval(
    const QList<RemoteJITApprovalRequest>& requests, LocalApproval localApproval, Dismiss dismiss,
    BridgeApprover::Completion completion)
{
    if (m_enabled && !m_enabled())
        return nullptr;
    auto local = [localApproval = std::move(localApproval)](RemoteApprovalCoordinator::Completion done) {
        return std::make_shared<TicketCancellable>(localApproval(std::move(done)));
    };
    std::shared_ptr<RemoteApprovalCancellable> race =
        m_coordinator->requestApproval(requests, std::move(local), std::move(dismiss), std::move(completion));
    if (!race)
        return nullptr;
    return std::make_shared<CancellableTicket>(std::move(race));
}

} // namespace kestrow
