/*
 * Runs the race as a chain of callbacks around one lease: the prompt, the poll loop and the
 * timeout report to the center, whose wait callback leads to finish, the one place that calls the
 * completion. The poll loop goes from published through pollPass and pollFrom to afterPass, sleeps
 * and starts over. A publish or poll under way is not called back, so stop flags keep late answers
 * from deciding anything. cancel supersedes the lease and so ends in finish too.
 */
#include "remote/service/RemoteApprovalCoordinator.h"

#include <QSet>

#include <algorithm>

namespace kestrow {

namespace {

using Outcome = RemoteJITApprovalOutcome;

// A field missing from this list may differ within a batch unnoticed, so a new descriptor field
// that the batch must share has to be added here.
bool agreesWithFirst(const RemoteJITApprovalDescriptor& first, const RemoteJITApprovalDescriptor& other)
{
    return other.bridgeRequestID == first.bridgeRequestID &&
           other.requestIssuedAtMilliseconds == first.requestIssuedAtMilliseconds &&
           other.callerFingerprint == first.callerFingerprint && other.capabilities == first.capabilities &&
           other.environmentScope == first.environmentScope &&
           other.grantExpiresAtMilliseconds == first.grantExpiresAtMilliseconds &&
           other.pairingGenerationID == first.pairingGenerationID && other.macDeviceID == first.macDeviceID &&
           other.iphoneDeviceID == first.iphoneDeviceID &&
           other.macSigningKeyFingerprint == first.macSigningKeyFingerprint &&
           other.iphoneSigningKeyFingerprint == first.iphoneSigningKeyFingerprint;
}

// A phone answer counts only when it names the pairing and the phone key the request was sent to.
bool isFromAddressedPhone(const Outcome& outcome, const RemoteJITApprovalDescriptor& descriptor)
{
    return outcome.source.kind == RemoteJITApprovalSource::Kind::pairedIPhone &&
           outcome.source.pairedIPhone.pairingGenerationID == descriptor.pairingGenerationID &&
           outcome.source.pairedIPhone.signingKeyFingerprint == descriptor.iphoneSigningKeyFingerprint;
}

} // namespace

// One call of requestApproval: the local side, the remote side and the timeout racing for one
// lease, and the clean-up once the lease is resolved. Kept alive by the callbacks it hands out;
// each side stops at its next step once it is called off.
class RemoteApprovalCoordinator::Race final : public RemoteApprovalCancellable,
                                              public std::enable_shared_from_this<Race> {
public:
    // Copies what it needs from the owner and keeps no reference to it, so a race may outlive its
    // coordinator.
    Race(const RemoteApprovalCoordinator& owner, QList<RemoteJITApprovalRequest> requests,
         RemoteApprovalCenter::Lease lease, Dismiss dismiss, Completion completion)
        : m_center(owner.m_center),
          m_service(owner.m_service),
          m_sleep(owner.m_sleep),
          m_timer(owner.m_timer),
          m_diagnostics(owner.m_diagnostics),
          m_requests(std::move(requests)),
          m_lease(std::move(lease)),
          m_dismiss(std::move(dismiss)),
          m_completion(std::move(completion))
    {}

    // The wait may come last because the center keeps an outcome reached before it, for instance
    // from a prompt that answers at once.
    void start(const LocalApproval& localApproval)
    {
        const auto self = shared_from_this();
        m_local = localApproval([self](Outcome outcome) { self->localDone(std::move(outcome)); });
        // The prompt may answer inside the call above, before its handle is assigned; localDone
        // then had nothing to drop, so it is dropped here.
        if (m_localStopped)
            m_local.reset();
        publish();
        startTimeout();
        m_center->wait(m_lease, [self](Outcome outcome) { self->finish(std::move(outcome)); });
    }

    // The caller gave up: supersede the lease, close the batch and take the prompt away; the
    // wait then ends with superseded.
    void cancel() override
    {
        if (m_finished || m_callerCancelled)
            return;
        // Tells finish that the closing and dismissing are done here, so no request is closed
        // twice.
        m_callerCancelled = true;
        stopSides();
        // If the lease was decided just before and finish is still queued, this changes nothing
        // and the completion receives that decision.
        m_center->supersede(m_lease);
        closeRequests();
        dismissOnce();
    }

private:
    void localDone(Outcome outcome)
    {
        if (m_localStopped)
            return;
        m_localStopped = true;
        m_local.reset();
        // The result can be ignored: for an answer past the deadline the center itself resolves
        // the lease as timedOut.
        m_center->complete(m_lease, outcome);
    }

    void publish()
    {
        const auto self = shared_from_this();
        m_service->publishApprovalRequests(m_requests, [self](std::exception_ptr error) { self->published(error); });
    }

    void published(const std::exception_ptr& error)
    {
        if (error) {
            m_diagnostics(RemoteApprovalDiagnosticEvent::requestPublishFailed);
            return; // the local prompt and the timeout still decide
        }
        m_diagnostics(RemoteApprovalDiagnosticEvent::requestPublishSucceeded);
        // The prompt or the deadline may have decided while the batch was being published; polling
        // then never starts.
        if (m_remoteStopped || !m_center->isActive(m_lease))
            return;
        m_delay = kFirstPollDelay;
        pollPass();
    }

    void pollPass()
    {
        if (m_remoteStopped || !m_center->isActive(m_lease))
            return;
        pollFrom(0);
    }

    // Asks for one request at a time, each answer leading to the next, and passes over those
    // already approved. With three requests and the first approved, a pass polls indices 1 and 2,
    // then reaches 3, the end of the list.
    void pollFrom(qsizetype index)
    {
        while (index < m_requests.size() && m_approved.contains(m_requests[index].descriptor.approvalID))
            ++index;
        if (index == m_requests.size()) {
            afterPass();
            return;
        }
        const auto self = shared_from_this();
        m_service->pollDecision(m_requests[index],
                                [self, index](std::optional<Outcome> outcome, std::exception_ptr error) {
                                    self->polled(index, std::move(outcome), error);
                                });
    }

    void polled(qsizetype index, std::optional<Outcome> outcome, const std::exception_ptr& error)
    {
        if (m_remoteStopped)
            return;
        // A failed poll leaves the request undecided until the next pass.
        const RemoteJITApprovalDescriptor& descriptor = m_requests[index].descriptor;
        // An answer naming another pairing or key is treated as no answer, so it can neither
        // approve nor deny, and the request is polled again in the next pass.
        if (error || !outcome || !isFromAddressedPhone(*outcome, descriptor)) {
            pollFrom(index + 1);
            return;
        }
        if (outcome->kind == Outcome::Kind::denied) {
            m_remoteStopped = true;
            m_center->complete(m_lease, *outcome); // one refusal decides the whole batch
            return;
        }
        if (outcome->kind == Outcome::Kind::approved) {
            m_approved.insert(descriptor.approvalID);
            // The latest approval stands for the whole batch: its outcome is the one passed on
            // once no request is left undecided.
            m_pendingApproval = outcome;
        }
        pollFrom(index + 1);
    }

    void afterPass()
    {
        // Approvals add up over the passes: of two requests, one may be approved in the first pass
        // and the other in the third, and the batch is approved then.
        if (m_approved.size() == m_requests.size() && m_pendingApproval) {
            m_remoteStopped = true;
            m_center->complete(m_lease, *m_pendingApproval);
            return;
        }
        const auto self = shared_from_this();
        m_pause = m_sleep(m_delay, [self] { self->slept(); });
    }

    void slept()
    {
        m_pause.reset();
        if (m_remoteStopped)
            return;
        // The pauses run 125, 250, 500, 1000 and 2000 ms, then stay at 2000. The template argument
        // is spelled out because the two durations differ in type.
        m_delay = std::min<std::chrono::nanoseconds>(m_delay * 2, kLongestPollDelay);
        pollPass();
    }

    void startTimeout()
    {
        // None when the lease is already decided, as after a prompt that answered at once; no
        // timer is needed then.
        const std::optional<std::chrono::nanoseconds> remaining = m_center->remainingTime(m_lease);
        if (!remaining)
            return;
        const auto self = shared_from_this();
        // Should the timer run slightly ahead of the center's clock, the result is the same, since
        // the outcome handed in is timedOut as well.
        m_timeout = m_timer(*remaining, [self] {
            self->m_timeout.reset();
            if (!self->m_timeoutStopped)
                self->m_center->complete(self->m_lease, Outcome::timedOut());
        });
    }

    // Each flag is set before its handle is cancelled, so a prompt that answers from within cancel
    // is ignored by localDone. The exchange empties the member first, which makes a repeated call
    // harmless: finish calls this again after cancel.
    void stopSides()
    {
        m_localStopped = true;
        if (const auto local = std::exchange(m_local, nullptr))
            local->cancel();
        m_remoteStopped = true;
        if (const auto pause = std::exchange(m_pause, nullptr))
            pause->cancel();
        m_timeoutStopped = true;
        if (const auto timeout = std::exchange(m_timeout, nullptr))
            timeout->cancel();
    }

    void finish(Outcome outcome)
    {
        if (m_finished)
            return;
        m_finished = true;
        stopSides();
        if (!m_callerCancelled) {
            const bool phoneDecided =
                (outcome.kind == Outcome::Kind::approved || outcome.kind == Outcome::Kind::denied) &&
                outcome.source.kind == RemoteJITApprovalSource::Kind::pairedIPhone;
            if (phoneDecided || outcome.kind == Outcome::Kind::timedOut)
                dismissOnce();
            closeRequests();
        }
        // Runs last, with the sides stopped and the slot already freed by the center, so the
        // completion may itself start the next approval.
        if (const auto completion = std::exchange(m_completion, nullptr))
            completion(std::move(outcome));
    }

    void dismissOnce()
    {
        // Emptied before the call, so a dismissal that leads back here does not run twice.
        if (const auto dismiss = std::exchange(m_dismiss, nullptr))
            dismiss();
    }

    // Closing is never waited for, and a close still running after its bound is called off.
    void closeRequests()
    {
        for (const RemoteJITApprovalRequest& request : std::as_const(m_requests)) {
            auto cancellation = std::make_shared<RemoteApprovalCancellation>();
            m_service->closeApprovalRequest(request, cancellation);
            // The timer's handle is dropped on purpose: nothing calls this off, and the flag is
            // set after 2 s even if the close ended long before.
            m_timer(kCloseBound, [cancellation] { cancellation->cancel(); });
        }
    }

    std::shared_ptr<RemoteApprovalCenter> m_center;
    std::shared_ptr<RemoteApprovalMacServicing> m_service;
    RemoteApprovalDelay m_sleep;
    RemoteApprovalDelay m_timer;
    RemoteApprovalDiagnosticSink m_diagnostics;
    const QList<RemoteJITApprovalRequest> m_requests;
    const RemoteApprovalCenter::Lease m_lease;
    Dismiss m_dismiss;
    Completion m_completion;

    // Handles of what is running now; null when that side has not started, has ended or was called
    // off.
    std::shared_ptr<RemoteApprovalCancellable> m_local;
    std::shared_ptr<RemoteApprovalCancellable> m_pause;
    std::shared_ptr<RemoteApprovalCancellable> m_timeout;
    bool m_localStopped = false;
    bool m_remoteStopped = false;
    bool m_timeoutStopped = false;
    bool m_callerCancelled = false;
    bool m_finished = false;

    // Approval ids the phone has approved so far, kept from pass to pass.
    QSet<QUuid> m_approved;
    std::optional<Outcome> m_pendingApproval;
    std::chrono::nanoseconds m_delay = kFirstPollDelay;
};

RemoteApprovalCoordinator::RemoteApprovalCoordinator(std::shared_ptr<RemoteApprovalCenter> center,
                                                     std::shared_ptr<RemoteApprovalMacServicing> service,
                                                     RemoteApprovalDelay sleep, RemoteApprovalDelay timer,
                                                     RemoteApprovalDiagnosticSink diagnostics)
    : m_center(std::move(center)),
      m_service(std::move(service)),
      m_sleep(std::move(sleep)),
      m_timer(std::move(timer)),
      m_diagnostics(std::move(diagnostics))
{}

bool RemoteApprovalCoordinator::isCoherentBatch(const QList<RemoteJITApprovalRequest>& requests)
{
    // Refusing an empty list here also lets requestApproval use requests.first().
    if (requests.isEmpty())
        return false;
    const RemoteJITApprovalDescriptor& first = requests.first().descriptor;
    return std::all_of(requests.begin(), requests.end(), [&first](const RemoteJITApprovalRequest& request) {
        return agreesWithFirst(first, request.descriptor);
    });
}

std::shared_ptr<RemoteApprovalCancellable> RemoteApprovalCoordinator::requestApproval(
    const QList<RemoteJITApprovalRequest>& requests, LocalApproval localApproval, Dismiss dismiss,
    Completion completion)
{
    if (!isCoherentBatch(requests)) {
        m_diagnostics(RemoteApprovalDiagnosticEvent::requestBatchRejected);
        return nullptr;
    }
    // The lease carries the first request's approvalID but covers the whole batch.
    const std::optional<RemoteApprovalCenter::Lease> lease =
        m_center->acquireLease(requests.first().descriptor.approvalID);
    if (!lease)
        return nullptr;
    auto race = std::make_shared<Race>(*this, requests, *lease, std::move(dismiss), std::move(completion));
    race->start(localApproval);
    // The caller may drop this handle without ending the race, which its pending callbacks keep
    // alive.
    return race;
}

} // namespace kestrow
