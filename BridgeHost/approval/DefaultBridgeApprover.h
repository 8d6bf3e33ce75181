#pragma once

#include "BridgeHost/approval/BiometricAuthenticating.h"
#include "BridgeHost/approval/BridgeApprovalContext.h"
#include "BridgeHost/approval/BridgeApprover.h"
#include "BridgeHost/approval/BridgePendingApprovalCenter.h"
#include "BridgeHost/approval/RemoteApprovalCoordinating.h"
#include "BridgeHost/approval/TerminalPamAuthenticator.h"

#include <QDateTime>
#include <QSet>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>

namespace kestrow {

// The host's approver: every bridge request that needs the user's consent ends here with one
// outcome. It publishes the pending approval, shows the context panel and asks the device owner
// (password or fingerprint). Only a direct CLI request whose device-owner dialog cannot be shown
// at all is asked on the caller's terminal instead, and there too the host asks for the user's
// password itself: nothing the calling tool answers ever approves, since whoever runs the tool
// could answer for the user. The terminal never stands in for a refused or cancelled dialog,
// nor serves an agent or an automation credential. An agent JIT preflight with signed remote
// requests races the paired phone when a remote coordinator is configured. Main thread only.
class DefaultBridgeApprover final : public BridgeApprover {
public:
    using Clock = std::function<QDateTime()>;

    struct Dependencies {
        std::shared_ptr<BiometricAuthenticating> biometric;
        // The caller's terminal, when no dialog can be shown; absent: nobody is asked there.
        std::shared_ptr<TerminalAuthenticating> terminal;
        std::shared_ptr<BridgeApprovalContextPresenting> contextPresenter;
        BridgePendingApprovalCenter* pendingApprovalCenter = nullptr;  // the shared center when null
        std::shared_ptr<RemoteApprovalCoordinating> remoteCoordinator; // absent: no remote approval
        QSet<QUuid>* activeRequestIDs = nullptr;                       // activeBridgeApprovalRequestIDs() when null
        Clock clock;                                                   // the system clock when empty
        // How long the local side of a race keeps the phone's chance open after a local denial.
        std::chrono::milliseconds raceDenialWait{120'000};
    };

    explicit DefaultBridgeApprover(Dependencies dependencies);
    ~DefaultBridgeApprover() override;

    std::shared_ptr<BridgeApprovalTicket> approve(BridgeApprovalQuestion question, Completion completion) override;
    // A dialog can be shown, or the question is a direct CLI request's with a terminal to ask on.
    bool canAsk(const BridgeApprovalQuestion& question) override;

    static BridgeApprovalPresentationContext presentationContext(BridgeRequestType command, const QString& prompt)
    {
        return BridgeApprovalPresentationContext::forCommand(command, prompt);
    }
    // The reason shown by the device-owner prompt.
    static QString confirmationText(BridgeApprovalVisualKind kind);
    // What the user's password allows, completing "Enter the login password of <user> to allow …".
    static QString allowingText(BridgeApprovalVisualKind kind);
    // The same naming what this very request does, on which item in which folder, from the
    // prompt the host built: "this command-line request to access password for Deploy Token in
    // folder 'Work'". The prompt is one line of plain text here: a control or direction mark in a
    // name the requester chose cannot start a line of its own or turn the text around.
    static QString allowingText(BridgeApprovalVisualKind kind, const QString& prompt);

    class LocalApproval;

private:
    struct Shared;

    // Static over the shared dependencies, so a prompt still running when the approver goes
    // away keeps what it needs.
    static std::shared_ptr<BridgeApprovalTicket> approveLocally(const std::shared_ptr<Shared>& shared,
                                                                const QUuid& requestID, BridgeApprovalQuestion question,
                                                                Completion completion);
    static std::shared_ptr<BridgeApprovalTicket> raceLocalApproval(const std::shared_ptr<Shared>& shared,
                                                                   const QUuid& requestID,
                                                                   BridgeApprovalQuestion question,
                                                                   Completion completion);
    static void dismissLocalPrompt(const std::shared_ptr<Shared>& shared, const QUuid& requestID);
    static bool mayAskOnTerminal(const std::shared_ptr<TerminalAuthenticating>& terminal,
                                 const BridgeApprovalQuestion& question);

    std::shared_ptr<Shared> m_shared;
};

} // namespace kestrow
