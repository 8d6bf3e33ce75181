/*
 * Drives RemoteApprovalCoordinator through a race between a local prompt, a polled service and a
 * deadline, using a fake service, fake delays and a prompt the test answers. Harness joins them:
 * start() hands over the batch and the callbacks, nextPass() runs queued answers and fires one
 * poll pause, settled() waits for the outcome and drain() runs what is left. Pauses and deadlines
 * do not elapse by themselves, so a test fires them and moves `now` itself. The center is a real
 * one, so acquiring a lease afterwards proves that the race released its own.
 */
#include "remote/service/RemoteApprovalCoordinator.h"
#include "remote/tests/RemoteApprovalFixtures.h"

#include <QCoreApplication>
#include <QHash>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <vector>

namespace kestrow {
namespace {

using namespace std::chrono_literals;
using namespace kestrow::testing::remote;
using Outcome = RemoteJITApprovalOutcome;

const Outcome kMacApproved = Outcome::approved(RemoteJITApprovalSource::macBiometric());

// The defaults are the pairing generation and phone key the coordinator accepts for the fixture's
// requests; another value makes a decision it must ignore.
Outcome phone(bool approve, const QUuid& generation = kGeneration, const QByteArray& key = QByteArray(32, '\x02'))
{
    const auto source = RemoteJITApprovalSource::iPhone(RemoteJITApprovalPairedIPhoneSource{generation, key});
    return approve ? Outcome::approved(source) : Outcome::denied(source);
}

RemoteJITApprovalRequest request(int number)
{
    RemoteJITApprovalDescriptor descriptor = testing::remote::descriptor();
    // Only the id varies between requests. The number is padded to twelve digits to fill the last
    // UUID group: 3 gives aaaaaaaa-0000-4000-8000-000000000003. The same number gives the same id
    // each time, so rows can fill `answers` without holding the batch.
    descriptor.approvalID =
        QUuid::fromString(QStringLiteral("aaaaaaaa-0000-4000-8000-%1").arg(number, 12, 10, QChar('0')));
    return RemoteJITApprovalRequest{descriptor, QByteArray(32, '\x22'), QByteArray(64, '\x33')};
}

QList<RemoteJITApprovalRequest> batch(int count)
{
    QList<RemoteJITApprovalRequest> requests;
    for (int i = 1; i <= count; ++i)
        requests.append(request(i));
    return requests;
}

void post(std::function<void()> work)
{
    // Queued although caller and receiver share a thread, so that a completion never runs inside
    // the call that asked for it.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

// The service as the coordinator sees it: publishes succeed unless told otherwise, and each
// request answers from its own queue of replies (no answer once the queue is empty).
class FakeMacService final : public RemoteApprovalMacServicing {
public:
    bool publishFails = false;
    int publishes = 0;
    // Keyed by approval id. A nullopt entry, like an empty queue, stands for a poll that found no
    // decision yet.
    QHash<QUuid, std::deque<std::optional<Outcome>>> answers;
    std::vector<QUuid> polls;
    std::vector<QUuid> closes;
    std::vector<std::shared_ptr<const RemoteApprovalCancellation>> closeCancellations;

    void publishApprovalRequests(const QList<RemoteJITApprovalRequest>&, Completion completion) override
    {
        ++publishes;
        post([this, completion] {
            completion(publishFails ? std::make_exception_ptr(std::runtime_error("not paired")) : nullptr);
        });
    }
    void pollDecision(const RemoteJITApprovalRequest& request, DecisionCompletion completion) override
    {
        polls.push_back(request.descriptor.approvalID);
        std::optional<Outcome> answer;
        // The reply is taken when the poll is made, not when it is delivered, so an answer added
        // afterwards is seen by a later poll. Each reply is used up, and a coordinator that forgot
        // an approval would not get it again.
        auto& queue = answers[request.descriptor.approvalID];
        if (!queue.empty()) {
            answer = queue.front();
            queue.pop_front();
        }
        post([completion, answer] { completion(answer, nullptr); });
    }
    void closeApprovalRequest(const RemoteJITApprovalRequest& request,
                              std::shared_ptr<const RemoteApprovalCancellation> cancellation) override
    {
        closes.push_back(request.descriptor.approvalID);
        closeCancellations.push_back(std::move(cancellation));
    }
};

// Delays the test fires by hand; each remembers how long it was asked to wait.
struct FakeDelays {
    struct Pending : RemoteApprovalCancellable {
        std::chrono::nanoseconds delay{};
        std::function<void()> then;
        bool cancelled = false;
        void cancel() override { cancelled = true; }
    };
    std::vector<std::shared_ptr<Pending>> made;

    RemoteApprovalDelay delay()
    {
        return [this](std::chrono::nanoseconds delay, std::function<void()> then) {
            auto pending = std::make_shared<Pending>();
            pending->delay = delay;
            pending->then = std::move(then);
            made.push_back(pending);
            return pending;
        };
    }
    // Fires the oldest delay still waiting; false when there is none.
    bool fireNext()
    {
        for (const auto& pending : made)
            if (!pending->cancelled && pending->then) {
                // Emptied before it runs, so it cannot fire twice. The callback may ask for a new
                // delay, which grows `made` and can leave `pending` dangling; nothing may use that
                // reference after the call.
                std::exchange(pending->then, nullptr)();
                return true;
            }
        return false;
    }
};

// One coordinator over a center on a hand-moved clock, a fake service and fake delays, and a
// local prompt the test answers.
struct Harness {
    std::chrono::nanoseconds now = 500s;
    std::shared_ptr<RemoteApprovalCenter> center = std::make_shared<RemoteApprovalCenter>([this] { return now; });
    std::shared_ptr<FakeMacService> service = std::make_shared<FakeMacService>();
    // Both sets of delays must be declared before `coordinator`, which is built from their
    // callbacks, and must stay in place, as those callbacks hold `this`.
    FakeDelays sleeps;
    FakeDelays timers;
    std::vector<RemoteApprovalDiagnosticEvent> events;
    RemoteApprovalCoordinator coordinator{center, service, sleeps.delay(), timers.delay(),
                                          [this](RemoteApprovalDiagnosticEvent event) { events.push_back(event); }};

    struct LocalPrompt : RemoteApprovalCancellable {
        RemoteApprovalCoordinator::Completion answer;
        bool cancelled = false;
        void cancel() override { cancelled = true; }
    };
    std::shared_ptr<LocalPrompt> local = std::make_shared<LocalPrompt>();
    int dismissals = 0;
    std::vector<Outcome> outcomes;
    std::shared_ptr<RemoteApprovalCancellable> race;

    bool start(const QList<RemoteJITApprovalRequest>& requests)
    {
        race = coordinator.requestApproval(
            requests,
            [this](RemoteApprovalCoordinator::Completion answer) {
                // Kept for the test to call as the user's answer. Some rows call it straight after
                // start(), before any event has run, so the prompt has to be begun inside
                // requestApproval().
                local->answer = std::move(answer);
                return local;
            },
            [this] { ++dismissals; }, [this](Outcome outcome) { outcomes.push_back(outcome); });
        return race != nullptr;
    }
    // Runs queued work until the call has its outcome.
    bool settled()
    {
        return QTest::qWaitFor([this] { return !outcomes.empty(); }, 5000);
    }
    // Lets every queued service answer arrive, then fires the poll pause that follows.
    void nextPass()
    {
        // The first turn delivers the publish result, which starts the polls; the second is there
        // for poll answers queued meanwhile. Firing before they arrive would find no pause
        // waiting.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        sleeps.fireNext();
    }
    void drain()
    {
        // A fixed number of turns, since callers often check that something did not happen and so
        // have no condition to wait for.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }
};

TEST(RemoteApprovalCoordinator, IncoherentBatchesAreRejectedOnceAndTakeNoLease)
{
    struct Row {
        const char* name;
        std::function<void(RemoteJITApprovalDescriptor&)> change;
        bool accepted;
    };
    // Each row changes one field of the second request. The fields that lead to rejection must
    // agree over the batch, down to the order of the capabilities; nonce, folder, items and
    // request expiry may differ.
    const Row rows[] = {
        {"bridge request", [](RemoteJITApprovalDescriptor& d) { d.bridgeRequestID = QUuid::createUuid(); }, false},
        {"capability order",
         [](RemoteJITApprovalDescriptor& d) { std::reverse(d.capabilities.begin(), d.capabilities.end()); }, false},
        {"phone key", [](RemoteJITApprovalDescriptor& d) { d.iphoneSigningKeyFingerprint[0] = 'x'; }, false},
        {"environment", [](RemoteJITApprovalDescriptor& d) { d.environmentScope.reset(); }, false},
        {"grant expiry", [](RemoteJITApprovalDescriptor& d) { ++d.grantExpiresAtMilliseconds; }, false},
        {"nonce", [](RemoteJITApprovalDescriptor& d) { d.approvalNonce = QByteArray(32, '\x05'); }, true},
        {"folder", [](RemoteJITApprovalDescriptor& d) { d.folderScope = AgentJITFolderScope::root(); }, true},
        {"items", [](RemoteJITApprovalDescriptor& d) { d.requestedItems.removeLast(); }, true},
        {"request expiry", [](RemoteJITApprovalDescriptor& d) { ++d.requestExpiresAtMilliseconds; }, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Harness h;
        QList<RemoteJITApprovalRequest> requests = batch(2);
        row.change(requests[1].descriptor);
        EXPECT_EQ(h.start(requests), row.accepted);
        if (!row.accepted) {
            // The event is already there when start() returns, before any queued work has run.
            EXPECT_EQ(h.events, std::vector{RemoteApprovalDiagnosticEvent::requestBatchRejected});
            EXPECT_TRUE(h.center->acquireLease(QUuid::createUuid())) << "a rejected batch takes no lease";
        }
        h.drain();
        EXPECT_EQ(h.service->publishes, row.accepted ? 1 : 0);
    }
    Harness empty;
    EXPECT_FALSE(empty.start({}));
    EXPECT_EQ(empty.events, std::vector{RemoteApprovalDiagnosticEvent::requestBatchRejected});
}

TEST(RemoteApprovalCoordinator, SecondCallWhileTheLeaseIsHeldGetsNothingAndPublishesNothing)
{
    Harness h;
    ASSERT_TRUE(h.start(batch(1)));
    h.drain();
    const auto eventsBefore = h.events;
    // A busy lease gives a null handle and no event, unlike an incoherent batch, which reports
    // requestBatchRejected.
    const auto second = h.coordinator.requestApproval(
        batch(1), [](RemoteApprovalCoordinator::Completion) { return nullptr; }, [] {}, [](Outcome) { FAIL(); });
    EXPECT_EQ(second, nullptr);
    h.drain();
    EXPECT_EQ(h.service->publishes, 1);
    EXPECT_EQ(h.events, eventsBefore);
}

// How one race ends, and what it leaves behind, row by row.
struct RaceRow {
    const char* name;
    int requests;
    std::function<void(Harness&)> play;
    Outcome expected;
    // 1 when something other than the local prompt decided, 0 when the prompt's own answer did and
    // nothing is left to dismiss.
    int dismissals;
};

void PrintTo(const RaceRow& row, std::ostream* out)
{
    *out << row.name;
}

class RemoteApprovalCoordinatorRace : public ::testing::TestWithParam<RaceRow> {};

TEST_P(RemoteApprovalCoordinatorRace, EndsAndCleansUp)
{
    const RaceRow& row = GetParam();
    Harness h;
    const QList<RemoteJITApprovalRequest> requests = batch(row.requests);
    ASSERT_TRUE(h.start(requests));
    row.play(h);
    ASSERT_TRUE(h.settled());
    h.drain();
    ASSERT_EQ(h.outcomes.size(), 1u);
    EXPECT_EQ(h.outcomes[0], row.expected);
    EXPECT_EQ(h.dismissals, row.dismissals);
    // Every outcome closes the whole batch, a timed-out one included.
    std::vector<QUuid> all;
    for (const auto& r : requests)
        all.push_back(r.descriptor.approvalID);
    // Compared as a list, so each request must be closed exactly once and in batch order.
    EXPECT_EQ(h.service->closes, all);
    EXPECT_TRUE(h.center->acquireLease(QUuid::createUuid())) << "the lease is free again";
    const auto pollsAtEnd = h.service->polls.size();
    // Fires whatever was left uncancelled, pauses before timers. A side that outlived the outcome
    // would show up here with another poll or a second outcome.
    while (h.sleeps.fireNext() || h.timers.fireNext())
        h.drain();
    EXPECT_EQ(h.service->polls.size(), pollsAtEnd) << "nothing polls after the outcome";
    EXPECT_EQ(h.outcomes.size(), 1u);
}

const RaceRow kRaceRows[] = {
    {"PhoneApprovesEveryRequestOverTwoPasses", 3,
     [](Harness& h) {
         // Requests 1 and 3 answer once and then fall silent, so their approvals have to be
         // remembered until request 2 follows.
         h.service->answers[request(1).descriptor.approvalID] = {phone(true)};
         h.service->answers[request(3).descriptor.approvalID] = {phone(true)};
         h.nextPass();
         EXPECT_TRUE(h.outcomes.empty()) << "two of three approvals decide nothing";
         h.service->answers[request(2).descriptor.approvalID] = {phone(true)};
         h.nextPass();
     },
     phone(true), 1},
    {"OneDenialDecidesTheBatchAfterEarlierApprovals", 3,
     [](Harness& h) {
         // Request 3 never answers: the denial decides without waiting for it.
         h.service->answers[request(1).descriptor.approvalID] = {phone(true)};
         h.service->answers[request(2).descriptor.approvalID] = {phone(false)};
     },
     phone(false), 1},
    {"DecisionOfAnotherPairingOrPhoneKeyIsIgnoredAndTheLocalPromptDecides", 1,
     [](Harness& h) {
         // Two replies for one request, used up by successive polls: the first names another
         // generation, the second the right generation with another key. Neither may end the race.
         h.service->answers[request(1).descriptor.approvalID] = {phone(true, QUuid::createUuid()),
                                                                 phone(true, kGeneration, QByteArray(32, '\x09'))};
         h.nextPass();
         h.nextPass();
         EXPECT_TRUE(h.outcomes.empty());
         h.local->answer(kMacApproved);
     },
     kMacApproved, 0},
    {"PublishFailsAndTheLocalPromptStillDecides", 1,
     [](Harness& h) {
         h.service->publishFails = true; // the fake reads it when its answer is posted
         h.local->answer(kMacApproved);
     },
     kMacApproved, 0},
    {"LocalPromptFirstIsNotDismissedAndStopsTheSides", 2,
     [](Harness& h) {
         // Lets polling get under way first, so the local answer has a running side to stop.
         h.nextPass();
         h.local->answer(kMacApproved);
     },
     kMacApproved, 0},
    {"DeadlinePassesTimesOutDismissesAndStillCloses", 1,
     [](Harness& h) {
         h.nextPass();
         // The clock and the timers are separate fakes, so both are moved: `now` goes from 500 s
         // to the lease's deadline at 590 s, then the deadline timer, the first one made, is
         // fired.
         h.now += 90s;
         ASSERT_FALSE(h.timers.made.empty());
         EXPECT_EQ(h.timers.made[0]->delay, 90s);
         h.timers.fireNext();
     },
     Outcome::timedOut(), 1},
    {"CallerCancelsWhileWaiting", 2, [](Harness& h) { h.race->cancel(); }, Outcome::superseded(), 1},
};

INSTANTIATE_TEST_SUITE_P(Rows, RemoteApprovalCoordinatorRace, ::testing::ValuesIn(kRaceRows),
                         [](const ::testing::TestParamInfo<RaceRow>& row) { return std::string(row.param.name); });

TEST(RemoteApprovalCoordinator, PublishFailureIsReportedAndPhoneWinsAreDismissedOnce)
{
    Harness failing;
    failing.service->publishFails = true;
    ASSERT_TRUE(failing.start(batch(1)));
    failing.drain();
    EXPECT_EQ(failing.events, std::vector{RemoteApprovalDiagnosticEvent::requestPublishFailed});
    // A failed publish must not lead to polling.
    EXPECT_TRUE(failing.service->polls.empty());

    Harness winning;
    winning.service->answers[request(1).descriptor.approvalID] = {phone(true)};
    ASSERT_TRUE(winning.start(batch(1)));
    ASSERT_TRUE(winning.settled());
    EXPECT_EQ(winning.events, std::vector{RemoteApprovalDiagnosticEvent::requestPublishSucceeded});
    EXPECT_EQ(winning.dismissals, 1);
    EXPECT_TRUE(winning.local->cancelled) << "the local side is called off";
    winning.local->answer(kMacApproved); // the local prompt's late answer
    winning.drain();
    EXPECT_EQ(winning.outcomes, std::vector{phone(true)}) << "the late local answer is ignored";
}

TEST(RemoteApprovalCoordinator, PollPausesGrowFromAnEighthOfASecondToTwoSeconds)
{
    Harness h;
    ASSERT_TRUE(h.start(batch(1)));
    for (int pass = 0; pass < 7; ++pass)
        h.nextPass();
    std::vector<std::chrono::nanoseconds> delays;
    for (const auto& pending : h.sleeps.made)
        delays.push_back(pending->delay);
    // The pause doubles from 125 ms and stops growing at 2 s: the fifth is 2 s, and the sixth
    // would be 4 s without the cap.
    const std::vector<std::chrono::nanoseconds> expected{125ms, 250ms, 500ms, 1s, 2s, 2s, 2s};
    EXPECT_EQ(delays, expected);
    h.local->answer(kMacApproved);
    ASSERT_TRUE(h.settled());
}

TEST(RemoteApprovalCoordinator, CloseStillRunningAfterTwoSecondsIsCalledOff)
{
    Harness h;
    ASSERT_TRUE(h.start(batch(2)));
    h.local->answer(kMacApproved);
    ASSERT_TRUE(h.settled());
    ASSERT_EQ(h.service->closeCancellations.size(), 2u);
    std::vector<std::shared_ptr<FakeDelays::Pending>> bounds;
    // The timers also hold the 90 s deadline, so the close bounds are picked out by their length;
    // there is one for each closed request.
    for (const auto& pending : h.timers.made)
        if (pending->delay == 2s)
            bounds.push_back(pending);
    ASSERT_EQ(bounds.size(), 2u);
    EXPECT_FALSE(h.service->closeCancellations[0]->isCancelled());
    for (const auto& bound : bounds)
        std::exchange(bound->then, nullptr)();
    EXPECT_TRUE(h.service->closeCancellations[0]->isCancelled());
    EXPECT_TRUE(h.service->closeCancellations[1]->isCancelled());
}

} // namespace
} // namespace kestrow
