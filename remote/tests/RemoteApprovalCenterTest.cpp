/*
 * Checks how RemoteApprovalCenter gives out a lease, settles it once and passes the outcome to
 * whoever waits on it. A table of scripts covers the timing and ordering cases, each on a fresh
 * fixture whose clock stands still until the script sets it, and a separate test races three
 * completions in front of four waiters. Scripts act on the center and then call settle(), because
 * outcomes reach `heard` through the event loop. Leases last 90 seconds, here from 1000 s to 1090
 * s.
 */
#include "remote/service/RemoteApprovalCenter.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace kestrow {
namespace {

using namespace std::chrono_literals;
using Outcome = RemoteJITApprovalOutcome;

const Outcome kMacApproved = Outcome::approved(RemoteJITApprovalSource::macBiometric());
const Outcome kMacDenied = Outcome::denied(RemoteJITApprovalSource::macPanel());

// A center on a clock the test moves by hand, and every outcome its waiters were handed.
struct CenterFixture {
    std::chrono::nanoseconds now = 1000s;
    RemoteApprovalCenter center{[this] { return now; }};
    std::vector<std::pair<int, Outcome>> heard; // (waiter number, outcome), in the order heard

    void waitAs(int waiter, const RemoteApprovalCenter::Lease& lease)
    {
        center.wait(lease, [this, waiter](Outcome outcome) { heard.emplace_back(waiter, outcome); });
    }
    // Waiters are resumed from the event loop only.
    void settle() { QCoreApplication::processEvents(); }
};

struct CenterRow {
    const char* name;
    std::function<void(CenterFixture&)> script;
};

void PrintTo(const CenterRow& row, std::ostream* out)
{
    *out << row.name;
}

class RemoteApprovalCenterTable : public ::testing::TestWithParam<CenterRow> {};

TEST_P(RemoteApprovalCenterTable, Behaves)
{
    CenterFixture fixture;
    GetParam().script(fixture);
}

const QUuid kRequest = QUuid::fromString(QLatin1String("0e0e0e0e-0000-4000-8000-000000000001"));

const CenterRow kCenterRows[] = {
    {"SecondLeaseRefusedUntilTheFirstExpiresThenItsWaitersTimeOut",
     [](CenterFixture& f) {
         const auto first = f.center.acquireLease(kRequest);
         ASSERT_TRUE(first);
         EXPECT_EQ(first->deadline, 1090s);
         EXPECT_FALSE(f.center.acquireLease(kRequest));
         f.waitAs(1, *first);
         // The deadline itself already counts as expired: at 1090 s the next acquire takes the
         // slot, and the first lease's waiter hears a timeout, not superseded.
         f.now = 1090s;
         const auto second = f.center.acquireLease(kRequest);
         ASSERT_TRUE(second);
         EXPECT_NE(second->token, first->token);
         f.settle();
         ASSERT_EQ(f.heard.size(), 1u);
         EXPECT_EQ(f.heard[0].second, Outcome::timedOut());
     }},
    {"OutcomeResolvedWithoutWaitersHoldsTheSlotUntilCollected",
     [](CenterFixture& f) {
         const auto lease = f.center.acquireLease(kRequest);
         EXPECT_TRUE(f.center.complete(*lease, kMacApproved));
         // The lease is resolved but nobody has collected the outcome, so the slot stays taken;
         // freeing it now would lose the approval for the waiter that comes next.
         EXPECT_FALSE(f.center.acquireLease(kRequest));
         f.waitAs(1, *lease);
         f.settle();
         ASSERT_EQ(f.heard.size(), 1u);
         EXPECT_EQ(f.heard[0].second, kMacApproved);
         EXPECT_TRUE(f.center.acquireLease(kRequest));
     }},
    {"UncollectedOutcomeIsDroppedOnceItsDeadlinePassed",
     [](CenterFixture& f) {
         const auto lease = f.center.acquireLease(kRequest);
         EXPECT_TRUE(f.center.complete(*lease, kMacApproved));
         // One second short of the deadline the uncollected approval still blocks; at 1090 s it is
         // dropped. The late waiter then holds a lease that is no longer current and hears
         // superseded, not the approval.
         f.now = 1089s;
         EXPECT_FALSE(f.center.acquireLease(kRequest));
         f.now = 1090s;
         EXPECT_TRUE(f.center.acquireLease(kRequest)) << "a resolved lease nobody collects must not block for good";
         f.waitAs(1, *lease);
         f.settle();
         ASSERT_EQ(f.heard.size(), 1u);
         EXPECT_EQ(f.heard[0].second, Outcome::superseded());
     }},
    {"FirstCompletionWinsLaterOnesChangeNothing",
     [](CenterFixture& f) {
         const auto lease = f.center.acquireLease(kRequest);
         f.waitAs(1, *lease);
         EXPECT_TRUE(f.center.complete(*lease, kMacDenied));
         EXPECT_FALSE(f.center.complete(*lease, kMacApproved));
         EXPECT_FALSE(f.center.complete(*lease, Outcome::timedOut()));
         f.settle();
         ASSERT_EQ(f.heard.size(), 1u);
         EXPECT_EQ(f.heard[0].second, kMacDenied);
     }},
    {"CompleteAtTheDeadlineResolvesAsTimedOut",
     [](CenterFixture& f) {
         const auto lease = f.center.acquireLease(kRequest);
         f.now = 1090s;
         // The clock has reached the deadline, so the approval is refused and the wait that
         // follows hears a timeout.
         EXPECT_FALSE(f.center.complete(*lease, kMacApproved));
         f.waitAs(1, *lease);
         f.settle();
         ASSERT_EQ(f.heard.size(), 1u);
         EXPECT_EQ(f.heard[0].second, Outcome::timedOut());
     }},
    {"CompleteOneNanosecondBeforeTheDeadlineCounts",
     [](CenterFixture& f) {
         const auto lease = f.center.acquireLease(kRequest);
         // With the row above this pins the limit: 1090 s minus 1 ns is accepted, 1090 s is not.
         f.now = 1090s - 1ns;
         EXPECT_TRUE(f.center.complete(*lease, kMacApproved));
     }},
    {"WaitOnALeaseThatIsNotCurrentIsSuperseded",
     [](CenterFixture& f) {
         // A lease the center never gave out. Its deadline of 2000 s is far ahead of the clock, so
         // expiry cannot be what ends this wait.
         const RemoteApprovalCenter::Lease never{QUuid::createUuid(), kRequest, 2000s};
         f.waitAs(1, never);
         const auto lease = f.center.acquireLease(kRequest);
         f.center.supersede(*lease);
         f.waitAs(2, *lease);
         f.settle();
         ASSERT_EQ(f.heard.size(), 2u);
         EXPECT_EQ(f.heard[0].second, Outcome::superseded());
         EXPECT_EQ(f.heard[1].second, Outcome::superseded());
         EXPECT_TRUE(f.center.acquireLease(kRequest)) << "supersede frees the slot even when nobody waits";
     }},
    {"WaitPastTheDeadlineTimesOutWithoutSuspending",
     [](CenterFixture& f) {
         const auto lease = f.center.acquireLease(kRequest);
         // Ten seconds late, with no earlier wait or completion: the wait itself has to notice the
         // expiry and free the slot.
         f.now = 1100s;
         f.waitAs(1, *lease);
         f.settle();
         ASSERT_EQ(f.heard.size(), 1u);
         EXPECT_EQ(f.heard[0].second, Outcome::timedOut());
         EXPECT_TRUE(f.center.acquireLease(kRequest));
     }},
    {"SupersedeOfAResolvedOrForeignLeaseDoesNothing",
     [](CenterFixture& f) {
         const auto lease = f.center.acquireLease(kRequest);
         // Same request and deadline as the real lease but another token, which alone must keep it
         // from displacing that lease.
         f.center.supersede(RemoteApprovalCenter::Lease{QUuid::createUuid(), kRequest, lease->deadline});
         EXPECT_TRUE(f.center.isActive(*lease));
         EXPECT_TRUE(f.center.complete(*lease, kMacApproved));
         f.center.supersede(*lease);
         f.waitAs(1, *lease);
         f.settle();
         ASSERT_EQ(f.heard.size(), 1u);
         EXPECT_EQ(f.heard[0].second, kMacApproved);
     }},
    {"ActiveAndRemainingTimeFollowResolutionAndDeadline",
     [](CenterFixture& f) {
         const auto lease = f.center.acquireLease(kRequest);
         EXPECT_TRUE(f.center.isActive(*lease));
         f.now = 1030s;
         EXPECT_EQ(f.center.remainingTime(*lease), std::optional<std::chrono::nanoseconds>(60s));
         f.now = 1095s;
         EXPECT_FALSE(f.center.isActive(*lease));
         // Five seconds overdue gives zero, not minus five, and not nullopt, because the lease is
         // still unresolved.
         EXPECT_EQ(f.center.remainingTime(*lease), std::optional<std::chrono::nanoseconds>(0ns));
         // Turning the clock back shows that isActive() and remainingTime() only read: had either
         // resolved the overdue lease, this completion would be refused. Once it is resolved the
         // remaining time is nullopt, although 90 s are left.
         f.now = 1000s;
         EXPECT_TRUE(f.center.complete(*lease, kMacApproved));
         EXPECT_FALSE(f.center.isActive(*lease));
         EXPECT_EQ(f.center.remainingTime(*lease), std::nullopt);
     }},
};

INSTANTIATE_TEST_SUITE_P(Rows, RemoteApprovalCenterTable, ::testing::ValuesIn(kCenterRows),
                         [](const ::testing::TestParamInfo<CenterRow>& row) { return std::string(row.param.name); });

// Several callers wait on one lease while three sides race to complete it: every waiter hears
// the one winning outcome, once, in the order it arrived, and the losers' completions are refused.
TEST(RemoteApprovalCenter, FirstCompletionWinsForEveryConcurrentWaiter)
{
    CenterFixture f;
    const auto lease = f.center.acquireLease(kRequest);
    for (int waiter = 1; waiter <= 4; ++waiter)
        f.waitAs(waiter, *lease);
    std::vector<bool> accepted;
    // The three sides complete from queued calls, as the coordinator's local, remote and timeout do.
    const Outcome offers[] = {Outcome::approved(RemoteJITApprovalSource::iPhone(
                                  RemoteJITApprovalPairedIPhoneSource{kRequest, QByteArray(32, '\x01')})),
                              kMacDenied, Outcome::timedOut()};
    // Calls queued to one receiver run in the order posted, so offers[0] is sure to be the first
    // completion.
    for (const Outcome& offer : offers)
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&, offer] { accepted.push_back(f.center.complete(*lease, offer)); },
            Qt::QueuedConnection);
    // Waits for the three completions as well as the four waiters: the queued calls refer to `f`,
    // `lease` and `accepted` in this stack frame and must have run before it ends.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.heard.size() == 4u && accepted.size() == 3u; }, 5000));
    EXPECT_EQ(accepted, (std::vector<bool>{true, false, false}));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(f.heard[i].first, i + 1);
        EXPECT_EQ(f.heard[i].second, offers[0]);
    }
    f.waitAs(5, *lease);
    f.settle();
    EXPECT_EQ(f.heard.back().second, Outcome::superseded())
        << "the outcome was handed out once, then the slot was free";
}

} // namespace
} // namespace kestrow
