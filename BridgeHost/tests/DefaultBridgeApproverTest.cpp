#include "ApprovalFakes.h"

#include "BridgeHost/DefaultBridgeApprover.h"

#include <gtest/gtest.h>

using namespace kestrow;
using namespace kestrow::testing;
using Kind = RemoteJITApprovalOutcome::Kind;
using Result = BiometricAuthenticationResult;

namespace {

const QDateTime kNow = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);

// One approver over fakes, with its own center and active set so tests never share state.
struct Harness {
    std::shared_ptr<FakeBiometric> biometric = std::make_shared<FakeBiometric>();
    std::shared_ptr<FakePresenter> presenter = std::make_shared<FakePresenter>();
    std::shared_ptr<FakeCallback> callback = std::make_shared<FakeCallback>();
    BridgePendingApprovalCenter center;
    QSet<QUuid> activeIDs;
    std::vector<BridgeApprovalRequest> published;
    std::vector<RemoteJITApprovalOutcome> outcomes;
    std::unique_ptr<DefaultBridgeApprover> approver;

    explicit Harness(std::chrono::milliseconds replyBound = std::chrono::milliseconds(5000),
                     std::shared_ptr<RemoteApprovalCoordinating> coordinator = nullptr,
                     std::chrono::milliseconds raceWait = std::chrono::milliseconds(5000))
    {
        QObject::connect(&center, &BridgePendingApprovalCenter::pendingApprovalChanged, &center, [this] {
            if (center.pendingApproval())
                published.push_back(*center.pendingApproval());
        });
        approver = std::make_unique<DefaultBridgeApprover>(DefaultBridgeApprover::Dependencies{
            biometric, std::make_shared<ClientPanelApprover>(replyBound), presenter, &center, std::move(coordinator),
            &activeIDs, [] { return kNow; }, raceWait});
    }

    std::shared_ptr<BridgeApprovalTicket> ask(BridgeRequestType command, bool withCallback,
                                              QList<RemoteJITApprovalRequest> remote = {})
    {
        BridgeApprovalQuestion question{QStringLiteral("Read password 'GitHub'. Field: password."), command,
                                        QStringLiteral("GitHub"), QStringLiteral("password"),
                                        withCallback ? callback : nullptr, std::move(remote)};
        return approver->approve(std::move(question),
                                 [this](RemoteJITApprovalOutcome outcome) { outcomes.push_back(outcome); });
    }

    // After the outcome: exactly one, and nothing of the approval is left behind.
    void expectSettled(const RemoteJITApprovalOutcome& expected)
    {
        spinFor(30);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0], expected);
        EXPECT_TRUE(activeIDs.isEmpty());
        EXPECT_FALSE(center.pendingApproval().has_value());
        EXPECT_TRUE(presenter->open.isEmpty());
    }
};

struct OutcomeCase {
    const char* name;
    BridgeRequestType command;
    bool canAuthenticate;
    std::optional<Result> biometricAnswer; // what the prompt answers when asked
    bool withCallback;
    std::optional<bool> callbackAnswer;
    RemoteJITApprovalOutcome expected;
    bool callbackAsked;
    const char* expectedTitle;
    const char* confirmation;
};

const RemoteJITApprovalOutcome kByPassword = RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macBiometric());
const RemoteJITApprovalOutcome kRefusedByPassword = RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macBiometric());
const RemoteJITApprovalOutcome kByTool = RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macPanel());
const RemoteJITApprovalOutcome kRefusedByTool = RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macPanel());

const OutcomeCase kOutcomeCases[] = {
    {"DirectPasswordApproved", BridgeRequestType::getPassword, true, Result::approved, true, true, kByPassword, false,
     "Direct CLI Approval", "Confirm Direct CLI approval."},
    {"DirectWrongPasswordNoFallback", BridgeRequestType::getPassword, true, Result::failed, true, true,
     kRefusedByPassword, false, "Direct CLI Approval", "Confirm Direct CLI approval."},
    {"DirectCancelledNoFallback", BridgeRequestType::getPassword, true, Result::cancelled, true, true,
     kRefusedByPassword, false, "Direct CLI Approval", "Confirm Direct CLI approval."},
    {"DirectUnavailableToolSaysYes", BridgeRequestType::getPassword, false, std::nullopt, true, true, kByTool, true,
     "Direct CLI Approval", nullptr},
    {"DirectUnavailableToolSaysNo", BridgeRequestType::deleteSSH, false, std::nullopt, true, false, kRefusedByTool,
     true, "Direct CLI Approval", nullptr},
    {"DirectUnavailableNoCallback", BridgeRequestType::getPassword, false, std::nullopt, false, std::nullopt,
     kRefusedByTool, false, "Direct CLI Approval", nullptr},
    {"DirectPromptCouldNotShowToolSaysYes", BridgeRequestType::unlock, true, Result::unavailable, true, true, kByTool,
     true, "Direct CLI Approval", "Confirm Direct CLI approval."},
    {"AgentUnavailableRefusedWithoutAsking", BridgeRequestType::agentJITPreflight, false, std::nullopt, true, true,
     kRefusedByTool, false, "Agent JIT Approval", nullptr},
    {"AgentPromptCouldNotShowRefused", BridgeRequestType::agentJITPreflight, true, Result::unavailable, true, true,
     kRefusedByTool, false, "Agent JIT Approval", "Confirm Agent JIT approval."},
    {"AgentPasswordApproved", BridgeRequestType::agentJITPreflight, true, Result::approved, false, std::nullopt,
     kByPassword, false, "Agent JIT Approval", "Confirm Agent JIT approval."},
    {"CredentialUnavailableRefusedWithoutAsking", BridgeRequestType::createAccess, false, std::nullopt, true, true,
     kRefusedByTool, false, "Access Credential Approval", nullptr},
    {"CredentialPasswordApproved", BridgeRequestType::createAccess, true, Result::approved, true, true, kByPassword,
     false, "Access Credential Approval", "Confirm Access Credential approval."},
};

void PrintTo(const OutcomeCase& row, std::ostream* out) { *out << row.name; }

class ApproverOutcomeTest : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(ApproverOutcomeTest, AnswersOnceAndLeavesNothingBehind)
{
    const OutcomeCase& row = GetParam();
    Harness h;
    h.biometric->available = row.canAuthenticate;
    h.biometric->autoAnswer = row.biometricAnswer;
    h.callback->answer = row.callbackAnswer;

    h.ask(row.command, row.withCallback);
    h.expectSettled(row.expected);

    ASSERT_EQ(h.presenter->presented.size(), 1);
    EXPECT_EQ(h.presenter->presented[0].title, QString::fromUtf8(row.expectedTitle));
    EXPECT_EQ(h.presenter->dismissed.size(), 1);
    if (row.confirmation)
        EXPECT_EQ(h.biometric->reasons, QList<QString>{QString::fromUtf8(row.confirmation)});
    else
        EXPECT_TRUE(h.biometric->reasons.isEmpty());
    ASSERT_EQ(h.callback->calls.size(), row.callbackAsked ? 1u : 0u);
    if (row.callbackAsked) {
        EXPECT_EQ(h.callback->calls[0].prompt, QStringLiteral("Confirm Direct CLI approval."));
        EXPECT_EQ(h.callback->calls[0].command, rawValue(row.command));
        EXPECT_EQ(h.callback->calls[0].itemLabel, QStringLiteral("GitHub"));
        EXPECT_EQ(h.callback->calls[0].field, QStringLiteral("password"));
    }
    ASSERT_EQ(h.published.size(), 1u);
    EXPECT_EQ(h.published[0].command, row.command);
    EXPECT_EQ(h.published[0].prompt, QStringLiteral("Read password 'GitHub'. Field: password."));
    EXPECT_EQ(h.published[0].timestamp, kNow);
}

INSTANTIATE_TEST_SUITE_P(Table, ApproverOutcomeTest, ::testing::ValuesIn(kOutcomeCases),
                         [](const ::testing::TestParamInfo<OutcomeCase>& row) { return std::string(row.param.name); });

TEST(DefaultBridgeApproverTest, ToolThatNeverAnswersIsDeclinedWithinTheBound)
{
    Harness h(std::chrono::milliseconds(60));
    h.biometric->available = false;
    h.callback->answer = std::nullopt;
    h.ask(BridgeRequestType::getPassword, true);
    spinFor(20);
    EXPECT_TRUE(h.outcomes.empty());
    EXPECT_EQ(h.activeIDs.size(), 1);
    ASSERT_TRUE(spinUntil([&] { return !h.outcomes.empty(); }));
    h.expectSettled(kRefusedByTool);
    // The tool's late yes changes nothing.
    ASSERT_EQ(h.callback->replies.size(), 1u);
    h.callback->replies[0](true);
    spinFor(20);
    EXPECT_EQ(h.outcomes.size(), 1u);
}

TEST(DefaultBridgeApproverTest, ToolWhoseConnectionClosesIsDeclined)
{
    Harness h;
    h.biometric->available = false;
    h.callback->answer = std::nullopt;
    h.ask(BridgeRequestType::getNote, true);
    spinFor(20);
    ASSERT_EQ(h.callback->replies.size(), 1u);
    // What the connection's proxy does when the connection goes away.
    h.callback->replies[0](false);
    h.expectSettled(kRefusedByTool);
}

TEST(DefaultBridgeApproverTest, CancelWhileThePasswordPromptIsUpSupersedesAndEndsThePrompt)
{
    Harness h;
    auto ticket = h.ask(BridgeRequestType::getPassword, true);
    ASSERT_EQ(h.biometric->running.size(), 1u);
    ticket->cancel();
    ticket->cancel();
    h.expectSettled(RemoteJITApprovalOutcome::superseded());
    EXPECT_EQ(h.biometric->cancelled.size(), 1);
    EXPECT_TRUE(h.callback->calls.empty());
}

TEST(DefaultBridgeApproverTest, PasswordAcceptedAfterCancellationIsStillSuperseded)
{
    Harness h;
    h.biometric->answersCancellation = false;
    auto ticket = h.ask(BridgeRequestType::getPassword, false);
    ticket->cancel();
    ASSERT_TRUE(h.biometric->answerOnly(Result::approved));
    h.expectSettled(RemoteJITApprovalOutcome::superseded());
}

TEST(DefaultBridgeApproverTest, CancelWhileTheToolIsAskedSupersedesAndDropsItsLateYes)
{
    Harness h;
    h.biometric->available = false;
    h.callback->answer = std::nullopt;
    auto ticket = h.ask(BridgeRequestType::getPassword, true);
    spinFor(10);
    ticket->cancel();
    h.expectSettled(RemoteJITApprovalOutcome::superseded());
    ASSERT_EQ(h.callback->replies.size(), 1u);
    h.callback->replies[0](true);
    spinFor(20);
    EXPECT_EQ(h.outcomes.size(), 1u);
}

TEST(DefaultBridgeApproverTest, OverlappingApprovalsPublishTheLaterUntilEachEnds)
{
    Harness h;
    h.ask(BridgeRequestType::getPassword, false);
    h.ask(BridgeRequestType::getNote, false);
    ASSERT_EQ(h.published.size(), 2u);
    ASSERT_EQ(h.biometric->order.size(), 2);
    EXPECT_EQ(h.activeIDs.size(), 2);

    h.biometric->answer(h.biometric->order[0], Result::approved);
    ASSERT_EQ(h.outcomes.size(), 1u);
    ASSERT_TRUE(h.center.pendingApproval().has_value());
    EXPECT_EQ(*h.center.pendingApproval(), h.published[1]);
    EXPECT_EQ(h.activeIDs, QSet<QUuid>{h.biometric->order[1]});

    h.biometric->answer(h.biometric->order[1], Result::failed);
    ASSERT_EQ(h.outcomes.size(), 2u);
    EXPECT_EQ(h.outcomes[1], kRefusedByPassword);
    EXPECT_FALSE(h.center.pendingApproval().has_value());
    EXPECT_TRUE(h.activeIDs.isEmpty());
}

TEST(DefaultBridgeApproverTest, HeadlessHostDecidesAtOnceWithoutHanging)
{
    // What a host without a display is built with: nobody can be asked on this machine.
    auto presenter = std::make_shared<FakePresenter>();
    BridgePendingApprovalCenter center;
    QSet<QUuid> active;
    DefaultBridgeApprover approver(DefaultBridgeApprover::Dependencies{
        std::make_shared<UnavailableBiometricAuthenticator>(), std::make_shared<ClientPanelApprover>(), presenter,
        &center, nullptr, &active, {}, std::chrono::milliseconds(120'000)});
    auto yes = std::make_shared<FakeCallback>();
    yes->answer = true;
    struct Row {
        const char* name;
        BridgeRequestType command;
        std::shared_ptr<KestrowBridgeApprovalCallbackProtocol> callback;
        RemoteJITApprovalOutcome expected;
    } rows[] = {
        {"agent", BridgeRequestType::agentJITPreflight, yes, kRefusedByTool},
        {"credential", BridgeRequestType::createAccess, yes, kRefusedByTool},
        {"direct without callback", BridgeRequestType::getPassword, nullptr, kRefusedByTool},
        {"direct with callback", BridgeRequestType::getPassword, yes, kByTool},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<RemoteJITApprovalOutcome> outcomes;
        approver.approve({QStringLiteral("Read it."), row.command, std::nullopt, std::nullopt, row.callback, {}},
                         [&](RemoteJITApprovalOutcome outcome) { outcomes.push_back(outcome); });
        // Decided within a few turns of the event loop, far inside any prompt's bound.
        ASSERT_TRUE(spinUntil([&] { return !outcomes.empty(); }, 1000));
        spinFor(10);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0], row.expected);
        EXPECT_TRUE(active.isEmpty());
    }
}

// A coordinator the test drives: it takes the batch unless told to decline, starts the local
// side at once, and lets the test decide for the phone.
class FakeCoordinator final : public RemoteApprovalCoordinating {
public:
    bool declines = false;
    int calls = 0;
    std::shared_ptr<BridgeApprovalTicket> local;
    std::optional<RemoteJITApprovalOutcome> localOutcome;
    Dismiss dismiss;
    BridgeApprover::Completion completion;

    class Ticket final : public BridgeApprovalTicket {
    public:
        void cancel() override {}
    };

    std::shared_ptr<BridgeApprovalTicket> requestApproval(const QList<RemoteJITApprovalRequest>&, LocalApproval run,
                                                          Dismiss dismissLocal,
                                                          BridgeApprover::Completion done) override
    {
        ++calls;
        if (declines)
            return nullptr;
        dismiss = std::move(dismissLocal);
        completion = std::move(done);
        local = run([this](RemoteJITApprovalOutcome outcome) {
            localOutcome = outcome;
            if (completion)
                std::exchange(completion, nullptr)(outcome);
        });
        return std::make_shared<Ticket>();
    }

    // The phone decided first: dismiss and cancel the local side, then answer.
    void phoneDecides(RemoteJITApprovalOutcome outcome)
    {
        auto done = std::exchange(completion, nullptr);
        dismiss();
        local->cancel();
        done(outcome);
    }
};

const QList<RemoteJITApprovalRequest> kRemote{RemoteJITApprovalRequest{
    {QUuid(QStringLiteral("{6a1f0f3e-1d2c-4b5a-9e8f-7d6c5b4a3f2e}")), QByteArray(32, '\x11')},
    QByteArray(32, '\x22'), QByteArray(64, '\x33')}};

const RemoteJITApprovalOutcome kPhoneApproved = RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::iPhone(
    {QUuid(QStringLiteral("{6a1f0f3e-1d2c-4b5a-9e8f-7d6c5b4a3f2e}")), QByteArray(32, '\x11')}));

TEST(DefaultBridgeApproverRaceTest, OnlyAnAgentPreflightRacesThePhone)
{
    auto coordinator = std::make_shared<FakeCoordinator>();
    Harness h(std::chrono::milliseconds(5000), coordinator);
    h.biometric->autoAnswer = Result::approved;
    h.ask(BridgeRequestType::getPassword, false, kRemote);
    h.expectSettled(kByPassword);
    EXPECT_EQ(coordinator->calls, 0);
}

TEST(DefaultBridgeApproverRaceTest, DecliningCoordinatorLeavesTheAgentPanelLocal)
{
    auto coordinator = std::make_shared<FakeCoordinator>();
    coordinator->declines = true;
    Harness h(std::chrono::milliseconds(5000), coordinator);
    h.biometric->autoAnswer = Result::approved;
    h.ask(BridgeRequestType::agentJITPreflight, false, kRemote);
    h.expectSettled(kByPassword);
    EXPECT_EQ(coordinator->calls, 1);
    EXPECT_EQ(h.presenter->presented.at(0).visualKind, BridgeApprovalVisualKind::agentJIT);
}

TEST(DefaultBridgeApproverRaceTest, PhoneDecidingWhileThePromptIsUpEndsThePrompt)
{
    auto coordinator = std::make_shared<FakeCoordinator>();
    Harness h(std::chrono::milliseconds(5000), coordinator);
    h.ask(BridgeRequestType::agentJITPreflight, false, kRemote);
    ASSERT_EQ(h.biometric->running.size(), 1u);
    coordinator->phoneDecides(kPhoneApproved);
    h.expectSettled(kPhoneApproved);
    EXPECT_EQ(h.biometric->cancelled.size(), 1);
    spinFor(20);
    ASSERT_TRUE(coordinator->localOutcome.has_value());
    EXPECT_EQ(*coordinator->localOutcome, RemoteJITApprovalOutcome::superseded());
}

TEST(DefaultBridgeApproverRaceTest, LocalRefusalWithoutCallbackWaitsForThePhoneThenGivesWay)
{
    auto coordinator = std::make_shared<FakeCoordinator>();
    Harness h(std::chrono::milliseconds(5000), coordinator, std::chrono::milliseconds(80));
    h.biometric->autoAnswer = Result::cancelled;
    h.ask(BridgeRequestType::agentJITPreflight, false, kRemote);
    // The local prompt is over at once; the local side only waits.
    EXPECT_TRUE(h.activeIDs.isEmpty());
    EXPECT_TRUE(h.presenter->open.isEmpty());
    EXPECT_FALSE(coordinator->localOutcome.has_value());
    ASSERT_TRUE(spinUntil([&] { return coordinator->localOutcome.has_value(); }));
    h.expectSettled(RemoteJITApprovalOutcome::superseded());
}

TEST(DefaultBridgeApproverRaceTest, PhoneApprovingDuringTheWaitWins)
{
    auto coordinator = std::make_shared<FakeCoordinator>();
    Harness h(std::chrono::milliseconds(5000), coordinator, std::chrono::milliseconds(60'000));
    h.biometric->autoAnswer = Result::cancelled;
    h.ask(BridgeRequestType::agentJITPreflight, false, kRemote);
    coordinator->phoneDecides(kPhoneApproved);
    h.expectSettled(kPhoneApproved);
    EXPECT_EQ(*coordinator->localOutcome, RemoteJITApprovalOutcome::superseded());
}

} // namespace
