#pragma once

#include "bridge/RemoteJITApproval.h"
#include "remote/RemoteApprovalDiagnostics.h"
#include "remote/service/RemoteApprovalCenter.h"
#include "remote/service/RemoteApprovalDelay.h"
#include "remote/service/RemoteApprovalMacServicing.h"

#include <QList>

#include <functional>
#include <memory>

namespace kestrow {

// Races the paired phone against this computer's own prompt for one agent JIT request: checks
// the batch, takes the center's single lease, publishes the batch, polls the phone with a delay
// growing from 0.125 s to 2 s, and lets the local prompt and the lease's deadline compete. The
// first completion of the lease wins; afterwards the local prompt is dismissed when the phone or
// the deadline decided, and every published request is closed, whatever the outcome (a timed-out
// batch included, so the phone never keeps a request nobody waits for). Main thread only.
class RemoteApprovalCoordinator final {
public:
    using Completion = std::function<void(RemoteJITApprovalOutcome)>;
    // Starts the local prompt; its completion runs once with the local outcome.
    using LocalApproval = std::function<std::shared_ptr<RemoteApprovalCancellable>(Completion)>;
    // Takes the local prompt off the screen.
    using Dismiss = std::function<void()>;

    static constexpr std::chrono::milliseconds kFirstPollDelay{125};
    static constexpr std::chrono::milliseconds kLongestPollDelay{2000};
    static constexpr std::chrono::milliseconds kCloseBound{2000};

    // `sleep` paces the polls; `timer` runs the lease's timeout and bounds each close.
    RemoteApprovalCoordinator(std::shared_ptr<RemoteApprovalCenter> center,
                              std::shared_ptr<RemoteApprovalMacServicing> service,
                              RemoteApprovalDelay sleep = steadyRemoteApprovalDelay(),
                              RemoteApprovalDelay timer = steadyRemoteApprovalDelay(),
                              RemoteApprovalDiagnosticSink diagnostics = logRemoteApprovalDiagnostic);

    // Nothing (no prompt started, `completion` never called) when the batch is incoherent or
    // another remote approval holds the lease; the caller then asks locally alone. Otherwise
    // `completion` runs exactly once, from the event loop, with the winning outcome, and the
    // returned handle cancels the race (the outcome is then superseded).
    std::shared_ptr<RemoteApprovalCancellable> requestApproval(const QList<RemoteJITApprovalRequest>& requests,
                                                               LocalApproval localApproval, Dismiss dismiss,
                                                               Completion completion);

    // Not empty, and every request agrees with the first on everything but its own approval, its
    // nonce, its request expiry, its folder scope, its items and its grant's issue time.
    static bool isCoherentBatch(const QList<RemoteJITApprovalRequest>& requests);

private:
    class Race;

    std::shared_ptr<RemoteApprovalCenter> m_center;
    std::shared_ptr<RemoteApprovalMacServicing> m_service;
    RemoteApprovalDelay m_sleep;
    RemoteApprovalDelay m_timer;
    RemoteApprovalDiagnosticSink m_diagnostics;
};

} // namespace kestrow
