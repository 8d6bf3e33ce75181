/*
 * Moves a single slot through its life: acquireLease fills it, complete or a passed deadline
 * decides it, and the outcome goes to the waiters or, with none registered yet, stays in the slot
 * until wait collects it. Handing the outcome over empties the slot for the next lease. Operations
 * given a lease compare all of it with the one in the slot, so a stale lease cannot touch its
 * successor.
 */
#include "remote/service/RemoteApprovalCenter.h"

#include <QMetaObject>

#include <ctime>

namespace kestrow {

RemoteApprovalCenter::Instant RemoteApprovalCenter::defaultNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

RemoteApprovalCenter::RemoteApprovalCenter(Clock now, std::chrono::nanoseconds leaseDuration)
    : m_now(std::move(now)), m_leaseDuration(leaseDuration)
{}

std::optional<RemoteApprovalCenter::Lease> RemoteApprovalCenter::acquireLease(const QUuid& requestID)
{
    expireIfNeeded();
    if (m_slot)
        return std::nullopt;
    // The fresh token tells two leases for the same requestID apart, even if their deadlines were
    // equal.
    Lease lease{QUuid::createUuid(), requestID, m_now() + m_leaseDuration};
    m_slot = Slot{lease, {}, std::nullopt};
    return lease;
}

bool RemoteApprovalCenter::complete(const Lease& lease, const RemoteJITApprovalOutcome& outcome)
{
    if (!isCurrent(lease) || m_slot->outcome)
        return false;
    // The deadline itself is already too late: a 90 s lease taken at 10 s refuses an answer at
    // exactly 100 s.
    if (m_now() >= lease.deadline) {
        resolve(lease, RemoteJITApprovalOutcome::timedOut());
        return false;
    }
    resolve(lease, outcome);
    return true;
}

void RemoteApprovalCenter::resolve(const Lease& lease, const RemoteJITApprovalOutcome& outcome)
{
    if (!isCurrent(lease) || m_slot->outcome)
        return;
    if (!m_slot->waiters.isEmpty()) {
        releaseWaiters(outcome);
        return;
    }
    // Kept for a later wait; until that comes or the deadline passes, acquireLease goes on
    // refusing.
    m_slot->outcome = outcome;
}

void RemoteApprovalCenter::wait(const Lease& lease, Waiter waiter)
{
    if (isCurrent(lease) && m_slot->outcome) {
        const RemoteJITApprovalOutcome outcome = *m_slot->outcome;
        // Emptied on collection, so a second wait on this lease hears superseded.
        m_slot.reset();
        resume(std::move(waiter), outcome);
        return;
    }
    if (!isCurrent(lease)) {
        resume(std::move(waiter), RemoteJITApprovalOutcome::superseded());
        return;
    }
    if (m_now() >= lease.deadline) {
        // With earlier waiters this frees the slot, and value_or below supplies timedOut; without
        // any, the outcome stays in the slot and is collected here.
        resolve(lease, RemoteJITApprovalOutcome::timedOut());
        std::optional<RemoteJITApprovalOutcome> outcome;
        if (isCurrent(lease) && m_slot->outcome) {
            outcome = m_slot->outcome;
            m_slot.reset();
        }
        resume(std::move(waiter), outcome.value_or(RemoteJITApprovalOutcome::timedOut()));
        return;
    }
    m_slot->waiters.append(std::move(waiter));
}

bool RemoteApprovalCenter::isActive(const Lease& lease) const
{
    return isCurrent(lease) && !m_slot->outcome && m_now() < lease.deadline;
}

std::optional<std::chrono::nanoseconds> RemoteApprovalCenter::remainingTime(const Lease& lease) const
{
    if (!isCurrent(lease) || m_slot->outcome)
        return std::nullopt;
    const auto left = lease.deadline - m_now();
    return left > std::chrono::nanoseconds::zero() ? left : std::chrono::nanoseconds::zero();
}

void RemoteApprovalCenter::supersede(const Lease& lease)
{
    // An outcome already decided but not yet collected stands.
    if (!isCurrent(lease) || m_slot->outcome)
        return;
    releaseWaiters(RemoteJITApprovalOutcome::superseded());
}

void RemoteApprovalCenter::expireIfNeeded()
{
    if (!m_slot || m_now() < m_slot->lease.deadline)
        return;
    // A lease resolved while nobody waited and never collected would hold the slot for good:
    // past its deadline nobody is coming for its outcome any more.
    if (m_slot->outcome) {
        m_slot.reset();
        return;
    }
    releaseWaiters(RemoteJITApprovalOutcome::timedOut());
}

void RemoteApprovalCenter::releaseWaiters(const RemoteJITApprovalOutcome& outcome)
{
    // Moved out first, because the reset destroys the slot that holds the list.
    const QList<Waiter> waiters = std::move(m_slot->waiters);
    m_slot.reset();
    for (const Waiter& waiter : waiters)
        resume(waiter, outcome);
}

void RemoteApprovalCenter::resume(Waiter waiter, const RemoteJITApprovalOutcome& outcome)
{
    // Queued calls with one context run in the order they were posted: waiters hear in arrival order.
    QMetaObject::invokeMethod(
        &m_context, [waiter = std::move(waiter), outcome] { waiter(outcome); }, Qt::QueuedConnection);
}

} // namespace kestrow
