#pragma once

#include "BridgeHost/BiometricAuthenticating.h"
#include "BridgeHost/BridgeApprovalContext.h"
#include "BridgeHost/BridgeApprover.h"
#include "BridgeHost/BridgePendingApprovalCenter.h"
#include "BridgeHost/PanelApprover.h"
#include "BridgeHost/RemoteApprovalCoordinating.h"

#include <QDateTime>
#include <QSet>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>

namespace kestrow {

// The host's approver: every bridge request that needs the user's consent ends here with one
// outcome. It publishes the pending approval, shows the context panel and asks the device owner
// (password or fingerprint). Only a direct CLI request whose device-owner prompt cannot be shown
// at all falls back to the calling tool's own prompt: that prompt is answered by the requester
// itself, so it never stands in for a refused or cancelled prompt, nor for an agent or an
// automation credential. An agent JIT preflight with signed remote requests races the paired
// phone when a remote coordinator is configured. Main thread only.
class DefaultBridgeApprover final : public BridgeApprover {
public:
    using Clock = std::function<QDateTime()>;

    struct Dependencies {
        std::shared_ptr<BiometricAuthenticating> biometric;
        std::shared_ptr<PanelApproving> panelApprover;
        std::shared_ptr<BridgeApprovalContextPresenting> contextPresenter;
        BridgePendingApprovalCenter* pendingApprovalCenter = nullptr; // the shared center when null
        std::shared_ptr<RemoteApprovalCoordinating> remoteCoordinator; // absent: no remote approval
        QSet<QUuid>* activeRequestIDs = nullptr; // activeBridgeApprovalRequestIDs() when null
        Clock clock;                             // the system clock when empty
        // How long the local side of a race without a callback keeps the phone's chance open
        // after a local denial.
        std::chrono::milliseconds raceDenialWait{120'000};
    };

    explicit DefaultBridgeApprover(Dependencies dependencies);
    ~DefaultBridgeApprover() override;

    std::shared_ptr<BridgeApprovalTicket> approve(BridgeApprovalQuestion question, Completion completion) override;

    static BridgeApprovalPresentationContext presentationContext(BridgeRequestType command, const QString& prompt)
    {
        return BridgeApprovalPresentationContext::forCommand(command, prompt);
    }
    // The reason shown by the device-owner prompt and the prompt sent to the calling tool.
    static QString confirmationText(BridgeApprovalVisualKind kind);

    class LocalApproval;

private:
    struct Shared;

    // Static over the shared dependencies, so a prompt still running when the approver goes
    // away keeps what it needs.
    static std::shared_ptr<BridgeApprovalTicket> approveLocally(const std::shared_ptr<Shared>& shared,
                                                                const QUuid& requestID,
                                                                BridgeApprovalQuestion question, Completion completion);
    static std::shared_ptr<BridgeApprovalTicket> raceLocalApproval(const std::shared_ptr<Shared>& shared,
                                                                   const QUuid& requestID,
                                                                   BridgeApprovalQuestion question,
                                                                   Completion completion);
    static void dismissLocalPrompt(const std::shared_ptr<Shared>& shared, const QUuid& requestID);

    std::shared_ptr<Shared> m_shared;
};

} // namespace kestrow
