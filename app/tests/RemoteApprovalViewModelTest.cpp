/*
 * Drives the view model through pairing, confirming, polling and forgetting, with the service, the
 * owner's approval, the clock and the delay between polls in the test's hands. The fakes change
 * their state at once but post their answers to the event loop, so a test acts, calls settle() and
 * then checks. A scheduled poll runs only when firePoll() releases it. Later tests compare the
 * exact set of properties that each change announces, and the last one uses the real composition
 * to follow a saved account into the section that shows it.
 */
#include "app/composition/RemoteApprovalComposition.h"
#include "app/remote/RemoteApprovalAccountViewModel.h"
#include "app/remote/RemoteApprovalViewModel.h"
#include "platform/MemoryKeychain.h"
#include "platform/SettingsStore.h"
#include "testing/NotifySignals.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <stdexcept>

namespace kestrow {
namespace {

using namespace std::chrono_literals;
using Status = RemoteApprovalPairingStatus;
using Stage = RemoteApprovalViewModel::Stage;

// Queued even on the same thread, so the work runs after the caller has returned. This keeps the
// fakes asynchronous: the model can be seen waiting, and nothing arrives until events are
// processed.
void post(std::function<void()> work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

// The text is of no account: the tests expect the model's own sentences, not this one.
std::exception_ptr failure()
{
    return std::make_exception_ptr(std::runtime_error("refused"));
}

// A service whose answers the test sets: each operation moves the status as told, or fails.
class FakePairingService final : public RemoteApprovalServicing {
public:
    // What snapshot() hands out. Tests may write it directly, and the model then picks it up on
    // refresh().
    RemoteApprovalSnapshot state;
    bool beginFails = false;
    bool confirmFails = false;
    bool forgetFails = false;
    std::deque<Status> pollResults; // the status each poll leaves; none: unchanged
    int begins = 0, confirms = 0, forgets = 0, polls = 0, reloads = 0;

    RemoteApprovalRole role() const override { return RemoteApprovalRole::mac; }
    RemoteApprovalSnapshot snapshot() const override { return state; }
    // Only counted: the state stays as the test set it.
    void reloadPairingStatus() override { ++reloads; }
    void beginMacPairing(Completion done) override
    {
        ++begins;
        // A failed begin leaves the status alone, so the model must stay Unpaired. The challenge
        // expires at 301'000, which is 300 seconds after the fixture's starting clock of 1'000.
        if (!beginFails)
            state.pairing = Status::macChallenge(QStringLiteral("kestrow-remote-jit-v1:abc"), 301'000);
        answer(done, beginFails);
    }
    void confirmMacPairing(Completion done) override
    {
        // The status does not move even on success: as with a real phone that has yet to commit,
        // Paired arrives through a later poll.
        ++confirms;
        answer(done, confirmFails);
    }
    void forgetPairing(Completion done) override
    {
        ++forgets;
        if (!forgetFails)
            state.pairing = Status::unpaired();
        answer(done, forgetFails);
    }
    void pollMacPairing(Completion done) override
    {
        ++polls;
        // With no result queued the poll still succeeds and leaves the status as it was.
        if (!pollResults.empty()) {
            state.pairing = pollResults.front();
            pollResults.pop_front();
        }
        answer(done, false);
    }
    // Fails each time: this fake plays the mac role, so a model that took the phone's path would
    // get an error.
    void pollPhonePairing(Completion done) override { answer(done, true); }

private:
    static void answer(const Completion& done, bool fails)
    {
        // The completion is captured by value, because the posted work runs after the caller's
        // reference may be gone.
        post([done, fails] { done(fails ? failure() : nullptr); });
    }
};

class FakeAuthorizer final : public RemotePairingAuthorizing {
public:
    // Used from the front, one for each request; an empty queue means the owner agrees.
    std::deque<Result> answers;
    int asked = 0;
    void authorizePairing(Completion completion) override
    {
        ++asked;
        const Result result = answers.empty() ? Result::authorized : answers.front();
        if (!answers.empty())
            answers.pop_front();
        post([completion, result] { completion(result); });
    }
};

// Stands for one delay the model asked for. It still waits while it is not cancelled and holds its
// callback; cancelling sets the flag and leaves the callback in place.
struct PendingPoll : RemoteApprovalCancellable {
    std::function<void()> then;
    bool cancelled = false;
    void cancel() override { cancelled = true; }
};

// The model's callbacks capture this fixture's address, so a fixture must stay where it was built.
// The model is declared last: the members it reads are ready before it is built and outlive it.
struct Fixture {
    // Milliseconds, read through a callback, so a test moves time by assigning to it.
    std::int64_t now = 1'000;
    bool enabled = true;
    std::shared_ptr<FakePairingService> service = std::make_shared<FakePairingService>();
    std::shared_ptr<FakeAuthorizer> authorizer = std::make_shared<FakeAuthorizer>();
    std::vector<std::shared_ptr<PendingPoll>> pauses;
    // The answer to whether a revocation is stuck. While empty, the question is never answered.
    std::optional<bool> stuck;
    RemoteApprovalViewModel model{service,
                                  authorizer,
                                  [this] { return enabled; },
                                  [this] { return now; },
                                  [this](std::chrono::nanoseconds delay, std::function<void()> then) {
                                      // Checks every delay the model asks for, in each test that
                                      // polls.
                                      EXPECT_EQ(delay, 2s);
                                      auto pause = std::make_shared<PendingPoll>();
                                      pause->then = std::move(then);
                                      pauses.push_back(pause);
                                      return pause;
                                  },
                                  [this](std::function<void(bool)> answer) {
                                      // The value is copied when the question is asked, so a later
                                      // change to the field does not alter an answer already
                                      // posted.
                                      if (stuck)
                                          post([answer, stuck = *stuck] { answer(stuck); });
                                  }};

    void settle()
    {
        // Several passes because answers come in chains: the owner's answer makes the model call
        // the service, which then posts an answer of its own.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    }
    // Fires the pause that is waiting, if any, and lets the poll answer.
    bool firePoll()
    {
        for (const auto& pause : pauses)
            if (!pause->cancelled && pause->then) {
                // The callback is taken out before it runs, so this pause counts as spent and
                // cannot fire twice. Running it can schedule the next poll, which appends to the
                // vector being looped over; returning straight after settle() keeps the loop from
                // using an iterator that the append made invalid.
                std::exchange(pause->then, nullptr)();
                settle();
                return true;
            }
        return false;
    }
    // Tells whether the model has a poll scheduled, which is how tests see that polling goes on or
    // has ended.
    bool pauseWaiting() const
    {
        return std::any_of(pauses.begin(), pauses.end(), [](const auto& p) { return !p->cancelled && p->then; });
    }
};

TEST(RemoteApprovalViewModel, BeginIsRefusedWithTheRightSentenceBeforeTheServiceIsAsked)
{
    struct Row {
        const char* name;
        bool enabled;
        // Empty leaves the authorizer's queue empty. That would mean consent, so the row for a
        // missing account relies on the count of 0 to show that the owner was not asked at all.
        std::optional<RemotePairingAuthorizing::Result> authorization;
        bool beginFails;
        QString message;
        int asked;
    };
    const Row rows[] = {
        {"account not set up", false, std::nullopt, false, RemoteApprovalViewModel::kNotEnabledText, 0},
        {"owner refused", true, RemotePairingAuthorizing::Result::refused, false,
         RemoteApprovalViewModel::kAuthenticationRequiredText, 1},
        {"authentication failed", true, RemotePairingAuthorizing::Result::failed, false,
         RemoteApprovalViewModel::kPairingFailedText, 1},
        {"begin failed", true, RemotePairingAuthorizing::Result::authorized, true,
         RemoteApprovalViewModel::kPairingFailedText, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f;
        f.enabled = row.enabled;
        f.service->beginFails = row.beginFails;
        if (row.authorization)
            f.authorizer->answers.push_back(*row.authorization);
        f.model.beginPairing();
        f.settle();
        EXPECT_EQ(f.model.errorMessage(), row.message);
        EXPECT_FALSE(f.model.isWorking());
        EXPECT_EQ(f.authorizer->asked, row.asked);
        // The service is reached only in the row where the owner agrees; the other rows must stop
        // before it.
        EXPECT_EQ(f.service->begins, row.beginFails ? 1 : 0);
        EXPECT_EQ(f.model.stage(), Stage::Unpaired);
        EXPECT_FALSE(f.model.isPolling());
    }
}

TEST(RemoteApprovalViewModel, PairingRunsFromTheQRCodeToThePairedPhoneAndThePollEnds)
{
    Fixture f;
    f.model.beginPairing();
    f.settle();
    EXPECT_EQ(f.model.stage(), Stage::Challenge);
    EXPECT_EQ(f.model.qrPayload(), QStringLiteral("kestrow-remote-jit-v1:abc"));
    // From the clock at 1'000 to the expiry at 301'000 is 300'000 ms, so 300 seconds.
    EXPECT_EQ(f.model.remainingSeconds(), 300);
    EXPECT_TRUE(f.model.isPolling());
    EXPECT_FALSE(f.model.isWorking());
    EXPECT_FALSE(f.model.payloadCopied());
    f.model.copyPairingPayload();
    EXPECT_TRUE(f.model.payloadCopied());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("kestrow-remote-jit-v1:abc"));

    // The first poll leaves the same challenge and the second brings the code, so both a poll
    // without news and one that moves the stage are covered.
    f.service->pollResults = {Status::macChallenge(QStringLiteral("kestrow-remote-jit-v1:abc"), 301'000),
                              Status::verification(QStringLiteral("123456"), 301'000)};
    ASSERT_TRUE(f.firePoll());
    EXPECT_EQ(f.model.stage(), Stage::Challenge) << "a poll error or no answer shows nothing";
    ASSERT_TRUE(f.firePoll());
    EXPECT_EQ(f.model.stage(), Stage::Verification);
    EXPECT_EQ(f.model.code(), QStringLiteral("123456"));
    EXPECT_FALSE(f.model.payloadCopied()) << "the copied label belongs to the QR text it copied";

    f.model.confirmPairing();
    f.settle();
    EXPECT_EQ(f.authorizer->asked, 2) << "the owner is asked again before the code is confirmed";
    EXPECT_EQ(f.service->confirms, 1);
    // Set by the confirmation itself: the fake's status is still Verification here, and Paired
    // comes with the next poll.
    EXPECT_TRUE(f.model.didConfirmPairing());

    RemoteApprovalPeer peer{QUuid::createUuid(), QStringLiteral("Dev Phone"), QByteArray(32, '\xab')};
    f.service->pollResults = {Status::paired(peer)};
    ASSERT_TRUE(f.firePoll());
    EXPECT_EQ(f.model.stage(), Stage::Paired);
    EXPECT_EQ(f.model.pairedText(), QStringLiteral("Paired with Dev Phone"));
    EXPECT_FALSE(f.pauseWaiting()) << "the poll ends once paired";
    // No pause is waiting, so the count could rise only if the model polled without scheduling it.
    const int polls = f.service->polls;
    f.settle();
    EXPECT_EQ(f.service->polls, polls);
}

TEST(RemoteApprovalViewModel, FailedOrRefusedConfirmKeepsTheCodeAndPollsOnWhileItIsValid)
{
    Fixture f;
    // Starts at the code without running the earlier steps: the status is written into the fake
    // and read by refresh().
    f.service->state.pairing = Status::verification(QStringLiteral("654321"), 301'000);
    f.model.refresh();
    f.service->confirmFails = true;
    f.model.confirmPairing();
    f.settle();
    EXPECT_FALSE(f.model.didConfirmPairing());
    EXPECT_EQ(f.model.errorMessage(), RemoteApprovalViewModel::kActionFailedText);
    // A failed confirmation must not end the polling: the code is still valid and the phone may
    // yet move.
    EXPECT_TRUE(f.pauseWaiting());

    f.authorizer->answers = {RemotePairingAuthorizing::Result::refused};
    f.model.confirmPairing();
    f.settle();
    EXPECT_EQ(f.service->confirms, 1) << "a refused owner never reaches the service";
    EXPECT_EQ(f.model.errorMessage(), RemoteApprovalViewModel::kAuthenticationRequiredText);

    // Exactly the expiry, to pin the boundary: 301'000 - 301'000 leaves 0, which already counts as
    // expired. The clock moves before the call so that the model sees the new time when it decides
    // whether to poll again.
    f.now = 301'000;
    f.model.confirmPairing();
    f.settle();
    EXPECT_FALSE(f.pauseWaiting()) << "no poll once the code expired";
    EXPECT_EQ(f.model.remainingSeconds(), 0);
}

TEST(RemoteApprovalViewModel, ForgetWorksWithTheAccountGoneAndRefreshReadsTheStoreAndTheRevocation)
{
    Fixture f;
    RemoteApprovalPeer peer{QUuid::createUuid(), QStringLiteral("Dev Phone"), QByteArray(32, '\x01')};
    f.service->state.pairing = Status::paired(peer);
    f.stuck = true;
    f.model.refresh();
    f.settle();
    EXPECT_EQ(f.service->reloads, 1);
    EXPECT_TRUE(f.model.stuckRevocation());
    // From here the account counts as not set up, which would stop a new pairing. Forgetting must
    // still reach the service and leave no error.
    f.enabled = false;
    f.model.forgetPairing();
    f.settle();
    EXPECT_EQ(f.service->forgets, 1);
    EXPECT_EQ(f.model.stage(), Stage::Unpaired);
    // The fixture would still answer true, so the flag has to fall with the pairing and not
    // through a new answer.
    EXPECT_FALSE(f.model.stuckRevocation());
    EXPECT_TRUE(f.model.errorMessage().isEmpty());
}

TEST(RemoteApprovalViewModel, RemainingSecondsRoundUpAndFingerprintsAreColonHex)
{
    struct Row {
        std::int64_t left;
        int seconds;
    };
    // A started second counts as a whole one, so 1001 ms left gives 2, and time past the expiry
    // gives 0 rather than a negative number.
    for (const Row row : {Row{-5, 0}, Row{0, 0}, Row{1, 1}, Row{1000, 1}, Row{1001, 2}, Row{300'000, 300}})
        EXPECT_EQ(RemoteApprovalViewModel::remainingSeconds(10'000 + row.left, 10'000), row.seconds) << row.left;
    QByteArray fingerprint(32, '\0');
    // Byte 0 is 10 (0A), byte 1 is 18 (12) and byte 30 is 250 (FA). Byte 31 would be 258 and wraps
    // to 2 (02). Values above 127 are negative where char is signed, so the ending also checks
    // that such bytes still print as two digits.
    for (int i = 0; i < 32; ++i)
        fingerprint[i] = char(i * 8 + 10);
    const QString text = RemoteApprovalViewModel::fingerprintText(fingerprint);
    // 32 bytes give 64 hex digits and 31 colons between them: 95 characters.
    EXPECT_EQ(text.size(), 95);
    EXPECT_TRUE(text.startsWith(QStringLiteral("0A:12:1A:"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral(":FA:02"))) << text.toStdString();
}

// Each change tells the properties it moved and no other: the countdown only its seconds, a new
// stage what that stage shows.
TEST(RemoteApprovalViewModel, EachChangeTellsOnlyThePropertiesItMoved)
{
    const auto nothing = [](Fixture&) {};
    // Serves as the change in some rows and as the preparation in others, where its notifications
    // are not recorded.
    const auto challenge = [](Fixture& f) {
        f.model.beginPairing();
        f.settle();
    };
    struct Case {
        const char* what;
        std::function<void(Fixture&)> before;
        std::function<void(Fixture&)> change;
        // Compared as a whole list, order included, so names are written alphabetically. A
        // property counts once it is announced, even if its value ends where it began, as
        // isWorking does when a pairing begins.
        QStringList told;
    };
    const Case cases[] = {
        {"pairing begins", nothing, challenge, {"isWorking", "qrPayload", "remainingSeconds", "remainingText", "stage"}},
        {"the owner refuses",
         [](Fixture& f) { f.authorizer->answers = {RemotePairingAuthorizing::Result::refused}; },
         challenge,
         {"errorMessage", "isWorking"}},
        {"a begin while turned off",
         [](Fixture& f) {
             // The refresh announces the switched-off state during preparation, so that only the
             // error is left for the recorded change.
             f.enabled = false;
             f.model.refresh();
         },
         [](Fixture& f) { f.model.beginPairing(); },
         {"errorMessage"}},
        {"turned off",
         [](Fixture& f) { f.enabled = false; },
         [](Fixture& f) { f.model.refresh(); },
         {"isRemoteApprovalEnabled"}},
        {"a refresh that finds nothing new",
         nothing,
         [](Fixture& f) {
             f.model.refresh();
             f.settle();
         },
         {}},
        {"a second of the countdown",
         challenge,
         [](Fixture& f) {
             // Takes the countdown from 300 to 299 seconds. The clock alone announces nothing: the
             // model has to tick on its own, and the fixture does not control that, so this row
             // waits in real time.
             f.now += 1'000;
             QSignalSpy tick(&f.model, &RemoteApprovalViewModel::remainingSecondsChanged);
             ASSERT_TRUE(tick.wait(5'000));
         },
         {"remainingSeconds", "remainingText"}},
        {"the QR text copied", challenge, [](Fixture& f) { f.model.copyPairingPayload(); }, {"payloadCopied"}},
        {"the code comes by the poll",
         challenge,
         [](Fixture& f) {
             // The expiry is the same as the challenge's, so the countdown must not be announced.
             // The QR payload must be, since it goes away with the stage.
             f.service->pollResults = {Status::verification(QStringLiteral("123456"), 301'000)};
             ASSERT_TRUE(f.firePoll());
         },
         {"code", "qrPayload", "stage"}},
        {"a pairing whose revocation is stuck",
         [](Fixture& f) {
             f.service->state.pairing = Status::paired(
                 RemoteApprovalPeer{QUuid::createUuid(), QStringLiteral("Dev Phone"), QByteArray(32, '\x01')});
             f.stuck = true;
         },
         [](Fixture& f) {
             f.model.refresh();
             f.settle();
         },
         {"fingerprint", "pairedText", "peerLabel", "stage", "stuckRevocation"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        // Runs outside the recording, so only what the change itself announces is compared.
        c.before(f);
        EXPECT_EQ(testing::notifiedProperties(&f.model, [&] { c.change(f); }), c.told);
    }
}

// The account's fields each tell their own change, and a saved account turns remote approval on
// for the section that shows it.
TEST(RemoteApprovalAccountViewModel, EachSaveTellsOnlyTheFieldsItMoved)
{
    QTemporaryDir dir;
    auto settings = std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("app.kestrow.conf")),
                                                    SettingsStore::ReadMode::reReadBeforeEveryRead);
    const RemoteApprovalComposition remote =
        RemoteApprovalComposition::makeMac(std::make_shared<MemoryKeychain>(), settings);
    RemoteApprovalAccountViewModel account(settings, remote.password);
    // Shares the account check with the composition, so saving the account is what turns the
    // section on.
    RemoteApprovalViewModel section(remote.service, std::make_shared<FakeAuthorizer>(), remote.accountConfigured,
                                    [] { return std::int64_t(1'000); });
    const QString url = QStringLiteral("https://dav.example.test/kestrow/");
    // Records what the account announces during one save.
    const auto save = [&](const QString& address, const QString& user, const QString& password) {
        return testing::notifiedProperties(&account, [&] { account.save(address, user, password); });
    };
    // The section must know the account before the saves below, as it is expected to announce the
    // change that a save brings.
    EXPECT_EQ(testing::notifiedProperties(&section, [&] { section.setAccount(&account); }), (QStringList{"account"}));
    // A refused save must leave the stored fields alone, so the user name given here is not
    // announced.
    EXPECT_EQ(save(QStringLiteral("http://dav.example.test/"), QStringLiteral("me"), QStringLiteral("pw")),
              (QStringList{"problem"}))
        << "plain http to another computer is refused";
    QStringList sectionTold;
    // One save watched from both sides: the inner recording listens to the section while the outer
    // one listens to the account.
    const QStringList accountTold = testing::notifiedProperties(&account, [&] {
        sectionTold = testing::notifiedProperties(
            &section, [&] { account.save(url, QStringLiteral("me"), QStringLiteral("pw")); });
    });
    // The problem is among them because the refused save before had set it and this one clears it.
    EXPECT_EQ(accountTold, (QStringList{"collectionURL", "configured", "hasPassword", "problem", "userName"}));
    EXPECT_EQ(sectionTold, (QStringList{"isRemoteApprovalEnabled"}));
    EXPECT_EQ(save(url, QStringLiteral("me"), QString()), QStringList()) << "the same account, the password kept";
    // Only the user differs from the last save, and the empty password again keeps the stored one,
    // so hasPassword stays silent.
    EXPECT_EQ(save(url, QStringLiteral("you"), QString()), (QStringList{"userName"}));
}

} // namespace
} // namespace kestrow
