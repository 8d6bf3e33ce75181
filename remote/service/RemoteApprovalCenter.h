#pragma once

#include "bridge/RemoteJITApproval.h"

#include <QList>
#include <QObject>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>

namespace kestrow {

// The one remote approval that may run at a time, and the rule that decides it: the first
// completion of its lease wins, a lease past its deadline resolves as timedOut, a superseded one
// as superseded. Lives on one thread (the bridge host's main loop) and is only called there; that
// thread is its serial executor, so nothing here takes a lock. Nothing runs on a timer: a
// deadline takes effect when an operation looks at the slot, and the coordinator brings the timer.
class RemoteApprovalCenter final {
public:
    // An instant of the monotonic clock that keeps counting while the computer sleeps, so a
    // 90-second lease is 90 seconds of wall time even across a suspend.
    using Instant = std::chrono::nanoseconds;
    using Clock = std::function<Instant()>;
    using Waiter = std::function<void(RemoteJITApprovalOutcome)>;

    static constexpr std::chrono::seconds kLeaseDuration{90};

    struct Lease {
        QUuid token;
        QUuid requestID;
        Instant deadline{};

        bool operator==(const Lease&) const = default;
    };

    // CLOCK_BOOTTIME.
    static Instant defaultNow();

    explicit RemoteApprovalCenter(Clock now = defaultNow, std::chrono::nanoseconds leaseDuration = kLeaseDuration);
    RemoteApprovalCenter(const RemoteApprovalCenter&) = delete;
    RemoteApprovalCenter& operator=(const RemoteApprovalCenter&) = delete;

    // None while another lease, resolved or not, holds the slot. A lease past its deadline is
    // freed first: an unresolved one resolves as timedOut for its waiters, a resolved one whose
    // outcome nobody collected is dropped.
    std::optional<Lease> acquireLease(const QUuid& requestID);
    // True when this outcome resolved the lease; at or after the deadline the lease resolves as
    // timedOut instead and the answer is false.
    bool complete(const Lease& lease, const RemoteJITApprovalOutcome& outcome);
    // Hands `waiter` the lease's outcome exactly once, always from the event loop (never inside
    // this call): at once when the outcome is known, superseded for a lease that is not current.
    void wait(const Lease& lease, Waiter waiter);
    bool isActive(const Lease& lease) const;
    std::optional<std::chrono::nanoseconds> remainingTime(const Lease& lease) const;
    void supersede(const Lease& lease);

private:
    struct Slot {
        Lease lease;
        QList<Waiter> waiters;
        std::optional<RemoteJITApprovalOutcome> outcome;
    };

    bool isCurrent(const Lease& lease) const { return m_slot && m_slot->lease == lease; }
    void resolve(const Lease& lease, const RemoteJITApprovalOutcome& outcome);
    void expireIfNeeded();
    // Clears the slot before anyone hears of it, so each waiter is resumed exactly once.
    void releaseWaiters(const RemoteJITApprovalOutcome& outcome);
    void resume(Waiter waiter, const RemoteJITApprovalOutcome& outcome);

    Clock m_now;
    std::chrono::nanoseconds m_leaseDuration;
    std::optional<Slot> m_slot;
    // Resumptions are posted with this as their context, so none outlives the center.
    QObject m_context;
};

} // namespace kestrow
