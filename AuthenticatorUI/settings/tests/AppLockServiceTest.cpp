// The app lock's state machine driven by a fake clock, a fake stored timeout and a fake
// authenticator: when it locks, when the lock screen shows and whether it prompts by itself.
#include "AuthenticatorUI/settings/AppLockService.h"
#include "testing/NotifySignals.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace kestrow {
namespace {

// Queues the requests instead of answering them, so a test decides when and how the prompt ends.
// Because it is a queue, a request made twice by mistake shows up as a second entry.
class FakeAuthenticator final : public AppLockAuthenticating {
public:
    bool available = true;
    std::vector<Completion> pending;
    QStringList reasons;

    bool canAuthenticate() override { return available; }
    void authenticate(const QString& reason, Completion completion) override
    {
        reasons.append(reason);
        pending.push_back(std::move(completion));
    }
    void answer(bool succeeded)
    {
        ASSERT_FALSE(pending.empty());
        // The completion leaves the queue before it is called, so one that asks again at once
        // meets a consistent list.
        Completion completion = std::move(pending.front());
        pending.erase(pending.begin());
        completion(succeeded);
    }
};

// A service with a clock and a timeout the test controls. Timeouts are in seconds: 0 locks
// whenever the app is left, and -1 means never. The service's functions capture this, so a Rig has
// to stay where it was constructed.
struct Rig {
    std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
    double timeout = 0;
    FakeAuthenticator* authenticator = nullptr;
    // Last member, so it is destroyed first, while the clock and timeout it reads still exist.
    std::unique_ptr<AppLockService> service;

    explicit Rig(double storedTimeout) : timeout(storedTimeout)
    {
        auto fake = std::make_unique<FakeAuthenticator>();
        authenticator = fake.get();
        // The closing false leaves the timer off; tests call checkInactivity themselves where a
        // tick is meant.
        service = std::make_unique<AppLockService>(
            AppLockService::Options{std::move(fake), [this] { return timeout; }, [this] { return now; }, false});
    }
    // Moves the clock and nothing else: the service notices only at the next call made on it.
    void pass(std::chrono::milliseconds elapsed) { now += elapsed; }
    // L S P as the table writes them.
    std::string state() const
    {
        // One character per flag, with a dash for false: "LS-" is locked with the screen shown and
        // no automatic prompt, "L--" is locked with no screen.
        return std::string(service->isLocked() ? "L" : "-") + (service->shouldShowLockUI() ? "S" : "-") +
               (service->shouldPromptForUnlockOnAppear() ? "P" : "-");
    }
    // Takes a locked rig through a complete unlock, which ends in "---" and makes the current time
    // the last activity. The answer needs a pending request, so this is for a service that is
    // locked.
    void unlocked()
    {
        service->presentLockUI(false);
        service->requestUnlock();
        authenticator->answer(true);
    }
};

// A start in the locked state does not show the screen yet; that takes a later event. The lock
// counts as enabled even with the timeout at never.
TEST(AppLockService, StartsLockedUnlessTheTimeoutIsNever)
{
    struct Case {
        double timeout;
        bool locked;
    };
    for (const Case& c : {Case{0, true}, Case{30, true}, Case{-1, false}}) {
        Rig rig(c.timeout);
        EXPECT_EQ(rig.service->isLocked(), c.locked) << c.timeout;
        EXPECT_FALSE(rig.service->shouldShowLockUI());
        EXPECT_TRUE(rig.service->isEnabled());
    }
}

// Each row starts unlocked, with the last activity `idle` ago, then applies one event.
TEST(AppLockService, EventsFromAnUnlockedStateFollowTheTable)
{
    // Both becomeActive events call the same handler; they differ only in whether the app was sent
    // to the background first.
    enum class Event { tick, becomeActiveAfterBackground, becomeActive, deminiaturize, mainWindowClose, evaluate };
    struct Case {
        const char* name;
        double timeout;
        std::chrono::milliseconds idle;
        Event event;
        const char* state;
    };
    // The rows sit on the boundaries. A timeout of 60 s is still open at 59 s and locks at exactly
    // 60 s. With a timeout of 0, an absence of exactly 2 s is forgiven and one of 2.1 s locks. A
    // tick does not lock at 0, since that would shut out someone who is using the app.
    const Case cases[] = {
        {"tick before the timeout", 60, 59s, Event::tick, "---"},
        {"tick at the timeout: locked, shown without a prompt", 60, 60s, Event::tick, "LS-"},
        {"tick never locks at 0", 0, 600s, Event::tick, "---"},
        {"tick never locks at never", -1, 600s, Event::tick, "---"},
        {"back within 2 s changes nothing", 0, 2s, Event::becomeActiveAfterBackground, "---"},
        {"back after 2 s at 0 locks and prompts", 0, 2100ms, Event::becomeActiveAfterBackground, "LSP"},
        {"back after 10 s below the timeout stays open", 60, 10s, Event::becomeActiveAfterBackground, "---"},
        {"back after the timeout locks and prompts", 60, 61s, Event::becomeActiveAfterBackground, "LSP"},
        {"back never locks at never", -1, 600s, Event::becomeActiveAfterBackground, "---"},
        {"active without background while open", 0, 600s, Event::becomeActive, "---"},
        {"restore at 0 locks and prompts", 0, 0s, Event::deminiaturize, "LSP"},
        {"restore before the timeout", 60, 30s, Event::deminiaturize, "---"},
        {"close of the main window at 0 locks without showing", 0, 0s, Event::mainWindowClose, "L--"},
        {"close at a positive timeout", 60, 600s, Event::mainWindowClose, "---"},
        {"close at never", -1, 600s, Event::mainWindowClose, "---"},
        {"evaluate at 0 locks without showing", 0, 0s, Event::evaluate, "L--"},
    };
    for (const Case& c : cases) {
        Rig rig(c.timeout);
        // The rows with the timeout at never start unlocked, so they have nothing to answer.
        if (rig.service->isLocked())
            rig.unlocked();
        ASSERT_EQ(rig.state(), "---") << c.name;
        // Comes before the clock moves, so `idle` is the time spent in the background as well as
        // the time since the last activity.
        if (c.event == Event::becomeActiveAfterBackground)
            rig.service->handleEnterBackground();
        rig.pass(c.idle);
        switch (c.event) {
        case Event::tick:
            rig.service->checkInactivity();
            break;
        case Event::becomeActiveAfterBackground:
        case Event::becomeActive:
            rig.service->handleBecomeActive();
            break;
        case Event::deminiaturize:
            rig.service->handleWindowDeminiaturize();
            break;
        case Event::mainWindowClose:
            rig.service->handleMainWindowClose();
            break;
        case Event::evaluate:
            rig.service->evaluateTimeout();
            break;
        }
        EXPECT_EQ(rig.state(), c.state) << c.name;
    }
}

// At the first check 100 s have passed since the unlock but only 50 s since the activity, which is
// below 60. Ten more seconds reach the timeout exactly, and it locks.
TEST(AppLockService, ActivityPostponesTheInactivityLock)
{
    Rig rig(60);
    rig.unlocked();
    rig.pass(50s);
    rig.service->recordActivity();
    rig.pass(50s);
    rig.service->checkInactivity();
    EXPECT_EQ(rig.state(), "---");
    rig.pass(10s);
    rig.service->checkInactivity();
    EXPECT_EQ(rig.state(), "LS-");
}

TEST(AppLockService, ALockedReturnPromptsOnceAndTheLockScreenConsumesIt)
{
    Rig rig(0);
    rig.service->handleBecomeActive(); // locked from the start, not backgrounded
    EXPECT_EQ(rig.state(), "LSP");
    // Reading the flag through state() leaves it set; consuming it returns true once and clears
    // it, so a screen shown again does not ask a second time.
    EXPECT_TRUE(rig.service->consumeUnlockPrompt());
    EXPECT_EQ(rig.state(), "LS-");
    EXPECT_FALSE(rig.service->consumeUnlockPrompt());
    // A screen shown after an inactivity lock waits for the button.
    rig.service->presentLockUI(false);
    EXPECT_FALSE(rig.service->consumeUnlockPrompt());
}

TEST(AppLockService, UnlockNeedsTheDeviceOwnerAndAFailureChangesNothing)
{
    Rig rig(30);
    rig.service->presentLockUI(false);
    // Counts each change of the flag: one prompt opened and refused, then one opened and accepted,
    // which makes the four expected below.
    QSignalSpy unlocking(rig.service.get(), &AppLockService::unlockingChanged);

    rig.service->requestUnlock();
    rig.service->requestUnlock(); // a second press while the prompt is open asks nothing more
    // Fatal on failure, because the answer below needs exactly this request.
    ASSERT_EQ(rig.authenticator->pending.size(), 1u);
    EXPECT_EQ(rig.authenticator->reasons, QStringList{QStringLiteral("Unlock Authenticator")});
    EXPECT_TRUE(rig.service->unlocking());

    rig.authenticator->answer(false);
    EXPECT_EQ(rig.state(), "LS-");
    EXPECT_FALSE(rig.service->unlocking());

    // Well past the timeout of 30 s. If the unlock did not count as activity, the check after it
    // would lock again.
    rig.pass(100s);
    rig.service->requestUnlock();
    rig.authenticator->answer(true);
    EXPECT_EQ(rig.state(), "---");
    // The unlock counts as activity: the next tick does not lock again at once.
    rig.service->checkInactivity();
    EXPECT_EQ(rig.state(), "---");
    EXPECT_EQ(unlocking.size(), 4);

    // Without a way to ask, the lock stays and nothing is shown.
    rig.service->lock();
    // With no way to authenticate, the service must not even ask, so the queue stays empty instead
    // of holding a request.
    rig.authenticator->available = false;
    rig.service->requestUnlock();
    EXPECT_TRUE(rig.authenticator->pending.empty());
    EXPECT_TRUE(rig.service->isLocked());
}

// Each step tells the properties it moved and no other, and a step that moves nothing tells
// nothing: the lock screen re-reads only what changed.
TEST(AppLockService, EachStepTellsOnlyThePropertiesItMoved)
{
    // The steps share one service and build on each other: each starts from the state the last one
    // left, so they can be neither reordered nor run alone.
    Rig rig(30);
    struct Step {
        const char* what;
        std::function<void()> step;
        QStringList told;
    };
    // The lists name properties, not signals. In the "unlocked" step the unlocking flag goes on
    // and off again, yet it is listed once. The order of the names counts too, since whole lists
    // are compared.
    const Step steps[] = {
        {"show the lock screen", [&] { rig.service->presentLockUI(false); }, {"shouldShowLockUI"}},
        {"show it again", [&] { rig.service->presentLockUI(false); }, {}},
        {"ask to unlock", [&] { rig.service->requestUnlock(); }, {"unlocking"}},
        {"ask again meanwhile", [&] { rig.service->requestUnlock(); }, {}},
        {"the owner refuses", [&] { rig.authenticator->answer(false); }, {"unlocking"}},
        {"unlocked",
         [&] {
             rig.service->requestUnlock();
             rig.authenticator->answer(true);
         },
         {"isLocked", "shouldShowLockUI", "unlocking"}},
        {"activity while open", [&] { rig.service->recordActivity(); }, {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // notifiedProperties runs the step itself and returns the names of the properties it
        // announced.
        EXPECT_EQ(testing::notifiedProperties(rig.service.get(), s.step), s.told);
    }
}

// A prompt can outlast the service that opened it, so the completion must notice by itself that
// its target is gone.
TEST(AppLockService, ALateAnswerAfterTheServiceIsGoneDoesNothing)
{
    auto fake = std::make_unique<FakeAuthenticator>();
    FakeAuthenticator* authenticator = fake.get();
    AppLockAuthenticating::Completion late;
    {
        AppLockService service(AppLockService::Options{std::move(fake), [] { return 0.0; }, {}, false});
        service.requestUnlock();
        ASSERT_EQ(authenticator->pending.size(), 1u);
        // The service owns the fake, so both go at the end of this scope and `authenticator`
        // dangles from there on. The completion is copied out while the fake still exists.
        late = authenticator->pending.front();
    }
    late(true); // must not touch the destroyed service
}

// The clock never moves in this test. While suspended, even a direct lock() is ignored; afterwards
// expireActivity alone makes the last activity old enough for the check to lock.
TEST(AppLockService, ASuspendedServiceDoesNotLockAndExpiredActivityLocksAtTheNextCheck)
{
    Rig rig(60);
    rig.unlocked();
    rig.service->setSuspended(true);
    rig.service->lock();
    EXPECT_EQ(rig.state(), "---");
    rig.service->setSuspended(false);
    rig.service->expireActivity();
    rig.service->checkInactivity();
    EXPECT_EQ(rig.state(), "LS-");
}

TEST(AppLockService, TheRealTimerTicksTheCheck)
{
    double timeout = 0.05;
    // The one test here with the real clock and timer: the clock function is left empty and the
    // closing true starts the ticking. Without an authenticator, the lock is opened through
    // unlock() directly.
    AppLockService service(AppLockService::Options{nullptr, [&] { return timeout; }, {}, true});
    service.unlock();
    // Attached after the unlock, so the signal it waits for comes from the timer's lock. The wait
    // runs the event loop that the timer needs, and ends early once the signal arrives.
    QSignalSpy shown(&service, &AppLockService::shouldShowLockUIChanged);
    EXPECT_TRUE(shown.wait(5000));
    EXPECT_TRUE(service.isLocked());
    EXPECT_TRUE(service.shouldShowLockUI());
}

} // namespace
} // namespace kestrow
