/*
 * Runs DefaultBridgeApprover against fake prompts and checks what an approval ends in: its
 * outcome, the prompts that were asked and the shared state left behind. A Harness wires one
 * approver to its fakes; ask() starts an approval and collects its outcome, and expectSettled()
 * turns the event loop before checking that exactly one arrived and nothing stays open. A table
 * covers combinations of command, dialog answer and terminal answer, and single tests cover
 * cancellation, overlap and a host without a dialog. The last group races the local prompt against
 * a coordinator whose phone side the test decides by hand.
 */
#include "ApprovalFakes.h"

#include "BridgeHost/approval/DefaultBridgeApprover.h"

#include <gtest/gtest.h>

using namespace kestrow;
using namespace kestrow::testing;
using Kind = RemoteJITApprovalOutcome::Kind;
using Result = BiometricAuthenticationResult;

namespace {

// The approver's clock is fixed to this instant, so the timestamp of a published request can be
// compared for equality.
const QDateTime kNow = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);

// One approver over fakes, with its own center and active set so tests never share state.
struct Harness {
    // The approver receives copies of these pointers, so a test can script a fake before asking
    // and read what it recorded afterwards.
    std::shared_ptr<FakeBiometric> biometric = std::make_shared<FakeBiometric>();
    std::shared_ptr<FakeTerminal> terminal = std::make_shared<FakeTerminal>();
    std::shared_ptr<FakePresenter> presenter = std::make_shared<FakePresenter>();
    // The calling tool's own prompt, ready to say yes to anything: it must never be asked.
    std::shared_ptr<FakeCallback> callback = std::make_shared<FakeCallback>();
    // The approver holds plain pointers to this center and to the set below. Both are declared
    // before it because members are destroyed in reverse order, so the approver goes first and its
    // pointers stay valid until then.
    BridgePendingApprovalCenter center;
    QSet<QUuid> activeIDs;
    // Requests in the order the center showed them. A change that clears the center adds nothing,
    // so a single approval leaves one entry here.
    std::vector<BridgeApprovalRequest> published;
    std::vector<RemoteJITApprovalOutcome> outcomes;
    std::unique_ptr<DefaultBridgeApprover> approver;

    // Without a coordinator there is no phone to race, and raceWait is of no interest. The race
    // tests pass 80 ms when they want the wait to run out and 60 seconds when it must not.
    explicit Harness(std::shared_ptr<RemoteApprovalCoordinating> coordinator = nullptr,
                     std::chrono::milliseconds raceWait = std::chrono::milliseconds(5000))
    {
        callback->answer = true;
        // The slot reads the center's current value and copies it, because the request is gone
        // from the center by the time the test looks.
        QObject::connect(&center, &BridgePendingApprovalCenter::pendingApprovalChanged, &center, [this] {
            if (center.pendingApproval())
                published.push_back(*center.pendingApproval());
        });
        approver = std::make_unique<DefaultBridgeApprover>(
            DefaultBridgeApprover::Dependencies{biometric, terminal, presenter, &center, std::move(coordinator),
                                                &activeIDs, [] { return kNow; }, raceWait});
    }

    // Static, so that a test with an approver of its own can build the same question. The prompt
    // text is fixed, and the table test compares against it word for word.
    static BridgeApprovalQuestion question(BridgeRequestType command, bool fromATerminal,
                                           std::shared_ptr<KestrowBridgeApprovalCallbackProtocol> callback,
                                           QList<RemoteJITApprovalRequest> remote = {})
    {
        BridgeApprovalQuestion question{QStringLiteral("Read password 'GitHub'. Field: password."),
                                        command,
                                        QStringLiteral("GitHub"),
                                        QStringLiteral("password"),
                                        std::move(callback),
                                        std::move(remote),
                                        std::nullopt};
        // Without this the question has no terminal at all, which is how a request from a caller
        // with no terminal is expressed.
        if (fromATerminal)
            question.callerTerminal = QStringLiteral("/dev/pts/7");
        return question;
    }

    // The returned ticket may be dropped without ending the approval: the table test ignores it
    // and still expects an outcome.
    std::shared_ptr<BridgeApprovalTicket> ask(BridgeRequestType command, bool fromATerminal,
                                              QList<RemoteJITApprovalRequest> remote = {})
    {
        return approver->approve(question(command, fromATerminal, callback, std::move(remote)),
                                 [this](RemoteJITApprovalOutcome outcome) { outcomes.push_back(outcome); });
    }

    // After the outcome: exactly one, nothing of the approval is left behind, and the tool's own
    // prompt was never asked.
    void expectSettled(const RemoteJITApprovalOutcome& expected)
    {
        // The extra 30 ms give a second, unwanted outcome time to arrive, so the size check
        // catches both a missing and a repeated answer. A failed ASSERT leaves only this function,
        // not the calling test; here it keeps outcomes[0] in range.
        spinFor(30);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0], expected);
        EXPECT_TRUE(activeIDs.isEmpty());
        EXPECT_FALSE(center.pendingApproval().has_value());
        EXPECT_TRUE(presenter->open.isEmpty());
        EXPECT_TRUE(callback->calls.empty());
    }
};

// One row: the state of both prompts, the request, and what must come out. An empty answer is used
// where that prompt is not expected to be asked, so no row is left waiting for one.
struct OutcomeCase {
    const char* name;
    BridgeRequestType command;
    bool canAuthenticate;
    std::optional<Result> biometricAnswer; // what the dialog answers when asked
    bool fromATerminal;
    std::optional<Result> terminalAnswer; // what the terminal prompt answers when asked
    RemoteJITApprovalOutcome expected;
    // Kept apart from terminalAnswer, because many rows have a terminal ready to approve that must
    // stay unasked.
    bool terminalAsked;
    const char* expectedTitle;
    // Null means the dialog must not have been asked; the allowing text is then not read either.
    const char* confirmation;
    const char* allowing;
};

// A password accepted in the dialog and one accepted on the terminal give the same source, so this
// value serves both kinds of row.
const RemoteJITApprovalOutcome kByPassword =
    RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macBiometric());
// A refusal that came out of a prompt. It also covers a terminal that was tried and answered
// unavailable, as in DirectNoDialogTerminalUnusable.
const RemoteJITApprovalOutcome kRefusedByPassword =
    RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macBiometric());
// Nobody could be asked at all.
const RemoteJITApprovalOutcome kNobodyAsked = RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macPanel());

// A wrong or cancelled password in the dialog is final, even with a terminal ready to approve.
// Only a dialog that is missing or answers unavailable leads on to the terminal, and then just for
// direct commands that have one. With the dialog unavailable and the terminal approving, unlock
// ends in kByPassword, while agentJITPreflight ends in kNobodyAsked with the terminal untouched.
const OutcomeCase kOutcomeCases[] = {
    {"DirectPasswordApproved", BridgeRequestType::getPassword, true, Result::approved, true, Result::approved,
     kByPassword, false, "Direct CLI Approval", "Confirm Direct CLI approval.", "this command-line request"},
    {"DirectWrongPasswordNoFallback", BridgeRequestType::getPassword, true, Result::failed, true, Result::approved,
     kRefusedByPassword, false, "Direct CLI Approval", "Confirm Direct CLI approval.", "this command-line request"},
    {"DirectCancelledNoFallback", BridgeRequestType::getPassword, true, Result::cancelled, true, Result::approved,
     kRefusedByPassword, false, "Direct CLI Approval", "Confirm Direct CLI approval.", "this command-line request"},
    {"DirectNoDialogPasswordOnTheTerminal", BridgeRequestType::getPassword, false, std::nullopt, true, Result::approved,
     kByPassword, true, "Direct CLI Approval", nullptr, nullptr},
    {"DirectNoDialogWrongPasswordOnTheTerminal", BridgeRequestType::deleteSSH, false, std::nullopt, true,
     Result::failed, kRefusedByPassword, true, "Direct CLI Approval", nullptr, nullptr},
    {"DirectNoDialogTerminalUnusable", BridgeRequestType::getPassword, false, std::nullopt, true, Result::unavailable,
     kRefusedByPassword, true, "Direct CLI Approval", nullptr, nullptr},
    {"DirectNoDialogNoTerminal", BridgeRequestType::getPassword, false, std::nullopt, false, Result::approved,
     kNobodyAsked, false, "Direct CLI Approval", nullptr, nullptr},
    {"DirectDialogCouldNotShowTerminalAsked", BridgeRequestType::unlock, true, Result::unavailable, true,
     Result::approved, kByPassword, true, "Direct CLI Approval", "Confirm Direct CLI approval.",
     "this command-line request"},
    {"AgentNoDialogRefusedWithoutAsking", BridgeRequestType::agentJITPreflight, false, std::nullopt, true,
     Result::approved, kNobodyAsked, false, "Agent JIT Approval", nullptr, nullptr},
    {"AgentDialogCouldNotShowRefused", BridgeRequestType::agentJITPreflight, true, Result::unavailable, true,
     Result::approved, kNobodyAsked, false, "Agent JIT Approval", "Confirm Agent JIT approval.",
     "this coding agent's temporary grant"},
    {"AgentPasswordApproved", BridgeRequestType::agentJITPreflight, true, Result::approved, false, std::nullopt,
     kByPassword, false, "Agent JIT Approval", "Confirm Agent JIT approval.", "this coding agent's temporary grant"},
    {"CredentialNoDialogRefusedWithoutAsking", BridgeRequestType::createAccess, false, std::nullopt, true,
     Result::approved, kNobodyAsked, false, "Access Credential Approval", nullptr, nullptr},
    {"CredentialPasswordApproved", BridgeRequestType::createAccess, true, Result::approved, true, Result::approved,
     kByPassword, false, "Access Credential Approval", "Confirm Access Credential approval.",
     "this automation credential"},
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const OutcomeCase& row, std::ostream* out)
{
    *out << row.name;
}

// Carries just the row. The Harness is built in the test body, so no row sees state from another.
class ApproverOutcomeTest : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(ApproverOutcomeTest, AnswersOnceAndLeavesNothingBehind)
{
    const OutcomeCase& row = GetParam();
    Harness h;
    h.biometric->available = row.canAuthenticate;
    // Answers are set before asking, because a fake with an autoAnswer replies without further
    // help from the test.
    h.biometric->autoAnswer = row.biometricAnswer;
    h.terminal->autoAnswer = row.terminalAnswer;

    h.ask(row.command, row.fromATerminal);
    h.expectSettled(row.expected);

    // The panel is presented once and dismissed once in every row, including those where nobody
    // could be asked.
    ASSERT_EQ(h.presenter->presented.size(), 1);
    EXPECT_EQ(h.presenter->presented[0].title, QString::fromUtf8(row.expectedTitle));
    EXPECT_EQ(h.presenter->dismissed.size(), 1);
    if (row.confirmation) {
        EXPECT_EQ(h.biometric->reasons, QList<QString>{QString::fromUtf8(row.confirmation)});
        // The dialog's line names the request itself, from its prompt.
        EXPECT_EQ(h.biometric->allowings, QList<QString>{QString::fromUtf8(row.allowing) +
                                                         QStringLiteral(": Read password 'GitHub'. Field: password")});
    } else {
        EXPECT_TRUE(h.biometric->reasons.isEmpty());
    }
    // ASSERT rather than EXPECT, so that calls[0] is not read when the terminal was not asked.
    ASSERT_EQ(h.terminal->calls.size(), row.terminalAsked ? 1u : 0u);
    if (row.terminalAsked) {
        EXPECT_EQ(h.terminal->calls[0].terminal, QStringLiteral("/dev/pts/7"));
        EXPECT_EQ(h.terminal->calls[0].prompt, QStringLiteral("Read password 'GitHub'. Field: password."));
        // A constant is enough, since the rows that reach the terminal are all direct commands.
        EXPECT_EQ(h.terminal->calls[0].allowing, QStringLiteral("this command-line request"));
    }
    // The request is published even when it is refused without asking, and once even when the
    // dialog gives way to the terminal.
    ASSERT_EQ(h.published.size(), 1u);
    EXPECT_EQ(h.published[0].command, row.command);
    EXPECT_EQ(h.published[0].prompt, QStringLiteral("Read password 'GitHub'. Field: password."));
    EXPECT_EQ(h.published[0].timestamp, kNow);
}

// The row name becomes part of the test name, so it must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, ApproverOutcomeTest, ::testing::ValuesIn(kOutcomeCases),
                         [](const ::testing::TestParamInfo<OutcomeCase>& row) { return std::string(row.param.name); });

TEST(DefaultBridgeApproverTest, CancelWhileThePasswordPromptIsUpSupersedesAndEndsThePrompt)
{
    Harness h;
    auto ticket = h.ask(BridgeRequestType::getPassword, true);
    // No autoAnswer was set, so the dialog is still up and there is something to cancel.
    ASSERT_EQ(h.biometric->running.size(), 1u);
    ticket->cancel();
    // A second cancel must change nothing: the checks below still want one outcome and one
    // cancelled prompt.
    ticket->cancel();
    h.expectSettled(RemoteJITApprovalOutcome::superseded());
    EXPECT_EQ(h.biometric->cancelled.size(), 1);
    // The question did name a terminal. A cancelled dialog must not be taken for an unavailable
    // one and passed on to it.
    EXPECT_TRUE(h.terminal->calls.empty());
}

TEST(DefaultBridgeApproverTest, PasswordAcceptedAfterCancellationIsStillSuperseded)
{
    Harness h;
    // The fake stays silent when cancelled, so its prompt is still running and can deliver an
    // approval late.
    h.biometric->answersCancellation = false;
    auto ticket = h.ask(BridgeRequestType::getPassword, false);
    ticket->cancel();
    // True shows that a running prompt took the answer. The approval does reach the approver after
    // cancel() and still must not turn superseded into approved.
    ASSERT_TRUE(h.biometric->answerOnly(Result::approved));
    h.expectSettled(RemoteJITApprovalOutcome::superseded());
}

TEST(DefaultBridgeApproverTest, CancelWhileTheTerminalIsAskedSupersedesAndEndsThatPrompt)
{
    Harness h;
    // With no dialog, a direct request from a terminal goes straight to the terminal prompt.
    h.biometric->available = false;
    auto ticket = h.ask(BridgeRequestType::getPassword, true);
    ASSERT_EQ(h.terminal->running.size(), 1u);
    ticket->cancel();
    h.expectSettled(RemoteJITApprovalOutcome::superseded());
    EXPECT_EQ(h.terminal->cancelled.size(), 1);
    // A password accepted after that changes nothing.
    EXPECT_FALSE(h.terminal->answerOnly(Result::approved));
    spinFor(20);
    EXPECT_EQ(h.outcomes.size(), 1u);
}

// The request handler lets go of its ticket once the approval's outcome is in, and a prompt
// answers its cancellation at once: cancelling must not end the approval under its own feet
// (the user's Ctrl-C at the host's terminal prompt, then the tool's connection closing).
TEST(DefaultBridgeApproverTest, ACancellationAnsweredAtOnceByAHolderThatLetsGoIsSafe)
{
    // Run once for each kind of prompt. Turning the dialog off is what sends the second pass to
    // the terminal.
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal" : "dialog");
        Harness h;
        h.biometric->available = !terminal;
        // Declared ahead of the call because the completion captures it by reference and resets
        // it.
        std::shared_ptr<BridgeApprovalTicket> ticket;
        ticket = h.approver->approve(Harness::question(BridgeRequestType::getPassword, true, h.callback),
                                     [&](RemoteJITApprovalOutcome outcome) {
                                         h.outcomes.push_back(outcome);
                                         ticket.reset();
                                     });
        ASSERT_EQ((terminal ? h.terminal->running.size() : h.biometric->running.size()), 1u);
        // cancel() is called through a plain pointer while the completion drops the test's only
        // reference. The approval therefore has to keep itself alive until cancel() returns.
        BridgeApprovalTicket* held = ticket.get();
        held->cancel();
        h.expectSettled(RemoteJITApprovalOutcome::superseded());
        // An empty pointer proves the completion ran and let go, so the case under test did
        // happen.
        EXPECT_FALSE(ticket);
    }
}

TEST(DefaultBridgeApproverTest, OverlappingApprovalsPublishTheLaterUntilEachEnds)
{
    Harness h;
    h.ask(BridgeRequestType::getPassword, false);
    h.ask(BridgeRequestType::getNote, false);
    ASSERT_EQ(h.published.size(), 2u);
    // order lists the prompt ids as they were asked, and the same ids appear in activeIDs, which
    // lets the test name the first and second approval.
    ASSERT_EQ(h.biometric->order.size(), 2);
    EXPECT_EQ(h.activeIDs.size(), 2);

    // Ending the earlier approval must not clear the center, which by now shows the later one. One
    // outcome is in, published[1] is still pending and just the second id stays active.
    h.biometric->answer(h.biometric->order[0], Result::approved);
    ASSERT_EQ(h.outcomes.size(), 1u);
    ASSERT_TRUE(h.center.pendingApproval().has_value());
    EXPECT_EQ(*h.center.pendingApproval(), h.published[1]);
    EXPECT_EQ(h.activeIDs, QSet<QUuid>{h.biometric->order[1]});

    // The later approval ends with its own answer: the first was approved, this one is refused,
    // and only now do the center and the set become empty.
    h.biometric->answer(h.biometric->order[1], Result::failed);
    ASSERT_EQ(h.outcomes.size(), 2u);
    EXPECT_EQ(h.outcomes[1], kRefusedByPassword);
    EXPECT_FALSE(h.center.pendingApproval().has_value());
    EXPECT_TRUE(h.activeIDs.isEmpty());
}

TEST(DefaultBridgeApproverTest, HeadlessHostDecidesAtOnceWithoutHangingAndSaysWhomItCanAsk)
{
    // What a host without a display is built with: no dialog, the caller's terminal at most.
    auto presenter = std::make_shared<FakePresenter>();
    auto terminal = std::make_shared<FakeTerminal>();
    // The terminal would approve at once, so a refusal below shows that it was not asked.
    terminal->autoAnswer = Result::approved;
    BridgePendingApprovalCenter center;
    QSet<QUuid> active;
    // There is no coordinator, yet the race wait is two minutes. If that wait applied here, the
    // one-second limit below would fail.
    DefaultBridgeApprover approver(
        DefaultBridgeApprover::Dependencies{std::make_shared<UnavailableBiometricAuthenticator>(),
                                            terminal,
                                            presenter,
                                            &center,
                                            nullptr,
                                            &active,
                                            {},
                                            std::chrono::milliseconds(120'000)});
    auto yes = std::make_shared<FakeCallback>();
    yes->answer = true;
    // canAsk is checked before approving, and expected is the outcome. Only the direct command
    // with a terminal has somebody to ask.
    struct Row {
        const char* name;
        BridgeRequestType command;
        bool fromATerminal;
        bool canAsk;
        RemoteJITApprovalOutcome expected;
    } rows[] = {
        {"agent", BridgeRequestType::agentJITPreflight, true, false, kNobodyAsked},
        {"credential", BridgeRequestType::createAccess, true, false, kNobodyAsked},
        {"direct without a terminal", BridgeRequestType::getPassword, false, false, kNobodyAsked},
        {"direct on a terminal", BridgeRequestType::getPassword, true, true, kByPassword},
    };
    // All rows share one approver, so a row that left something active would show up in the check
    // on the set.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const BridgeApprovalQuestion question = Harness::question(row.command, row.fromATerminal, yes);
        EXPECT_EQ(approver.canAsk(question), row.canAsk);
        std::vector<RemoteJITApprovalOutcome> outcomes;
        approver.approve(question, [&](RemoteJITApprovalOutcome outcome) { outcomes.push_back(outcome); });
        // Decided within a few turns of the event loop, far inside any prompt's bound.
        ASSERT_TRUE(spinUntil([&] { return !outcomes.empty(); }, 1000));
        // More turns after the first answer, so that a repeated one would be counted.
        spinFor(10);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0], row.expected);
        EXPECT_TRUE(active.isEmpty());
    }
    EXPECT_TRUE(yes->calls.empty()) << "the tool's own yes is never asked for";
}

// A coordinator the test drives: it takes the batch unless told to decline, starts the local
// side at once, and lets the test decide for the phone.
class FakeCoordinator final : public RemoteApprovalCoordinating {
public:
    // Counted in calls but not taken: requestApproval() returns null and the approver has to carry
    // on alone.
    bool declines = false;
    int calls = 0;
    std::shared_ptr<BridgeApprovalTicket> local;
    // What the local side reported, kept even when the phone has already won and the answer goes
    // no further.
    std::optional<RemoteJITApprovalOutcome> localOutcome;
    Dismiss dismiss;
    // Filled while the race is undecided. Whoever decides first takes it out, which leaves the
    // other side nothing to call.
    BridgeApprover::Completion completion;

    class Ticket final : public BridgeApprovalTicket {
    public:
        // Does nothing, as no race test cancels the request from outside.
        void cancel() override {}
    };

    std::shared_ptr<BridgeApprovalTicket> requestApproval(const QList<RemoteJITApprovalRequest>&, LocalApproval run,
                                                          Dismiss dismissLocal,
                                                          BridgeApprover::Completion done) override
    {
        ++calls;
        if (declines)
            return nullptr;
        // Both callbacks are stored before run() is called, because a prompt with an autoAnswer
        // may finish inside that call and needs the completion in place.
        dismiss = std::move(dismissLocal);
        completion = std::move(done);
        local = run([this](RemoteJITApprovalOutcome outcome) {
            localOutcome = outcome;
            // Emptying the member before calling it means the completion cannot run twice, even if
            // the call leads back here.
            if (completion)
                std::exchange(completion, nullptr)(outcome);
        });
        return std::make_shared<Ticket>();
    }

    // The phone decided first: dismiss and cancel the local side, then answer.
    void phoneDecides(RemoteJITApprovalOutcome outcome)
    {
        // Taken first, so the superseded outcome that cancel() draws from the local side lands in
        // localOutcome and not in the completion. The harness then sees just the phone's answer.
        // The call needs a batch that was taken and is still undecided, as none of the three is
        // tested for null.
        auto done = std::exchange(completion, nullptr);
        dismiss();
        local->cancel();
        done(outcome);
    }
};

// One request for the phone. The fake coordinator ignores its content; the pairing id and the
// fingerprint of 32 bytes 0x11 are repeated in kPhoneApproved.
const QList<RemoteJITApprovalRequest> kRemote{RemoteJITApprovalRequest{
    [] {
        RemoteJITApprovalDescriptor descriptor;
        descriptor.pairingGenerationID = QUuid(QStringLiteral("{6a1f0f3e-1d2c-4b5a-9e8f-7d6c5b4a3f2e}"));
        descriptor.iphoneSigningKeyFingerprint = QByteArray(32, '\x11');
        return descriptor;
    }(),
    QByteArray(32, '\x22'), QByteArray(64, '\x33')}};

const RemoteJITApprovalOutcome kPhoneApproved = RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::iPhone(
    {QUuid(QStringLiteral("{6a1f0f3e-1d2c-4b5a-9e8f-7d6c5b4a3f2e}")), QByteArray(32, '\x11')}));

TEST(DefaultBridgeApproverRaceTest, OnlyAnAgentPreflightRacesThePhone)
{
    auto coordinator = std::make_shared<FakeCoordinator>();
    Harness h(coordinator);
    h.biometric->autoAnswer = Result::approved;
    // The batch is not empty and a coordinator is there, so the command alone keeps this request
    // away from the phone.
    h.ask(BridgeRequestType::getPassword, false, kRemote);
    h.expectSettled(kByPassword);
    EXPECT_EQ(coordinator->calls, 0);
}

TEST(DefaultBridgeApproverRaceTest, DecliningCoordinatorLeavesTheAgentPanelLocal)
{
    auto coordinator = std::make_shared<FakeCoordinator>();
    coordinator->declines = true;
    Harness h(coordinator);
    h.biometric->autoAnswer = Result::approved;
    h.ask(BridgeRequestType::agentJITPreflight, false, kRemote);
    h.expectSettled(kByPassword);
    // One call shows the coordinator was offered the batch first; the password outcome then came
    // from the local fallback.
    EXPECT_EQ(coordinator->calls, 1);
    EXPECT_EQ(h.presenter->presented.at(0).visualKind, BridgeApprovalVisualKind::agentJIT);
}

TEST(DefaultBridgeApproverRaceTest, PhoneDecidingWhileThePromptIsUpEndsThePrompt)
{
    auto coordinator = std::make_shared<FakeCoordinator>();
    Harness h(coordinator);
    h.ask(BridgeRequestType::agentJITPreflight, false, kRemote);
    ASSERT_EQ(h.biometric->running.size(), 1u);
    // Three steps in one call: dismiss the panel, cancel the open dialog, deliver the phone's
    // approval.
    coordinator->phoneDecides(kPhoneApproved);
    h.expectSettled(kPhoneApproved);
    EXPECT_EQ(h.biometric->cancelled.size(), 1);
    spinFor(20);
    ASSERT_TRUE(coordinator->localOutcome.has_value());
    // The local side still reports, but its completion is already taken, so this superseded never
    // reaches the harness.
    EXPECT_EQ(*coordinator->localOutcome, RemoteJITApprovalOutcome::superseded());
}

TEST(DefaultBridgeApproverRaceTest, LocalRefusalWaitsForThePhoneThenGivesWay)
{
    auto coordinator = std::make_shared<FakeCoordinator>();
    // Short enough for the wait to run out during the test.
    Harness h(coordinator, std::chrono::milliseconds(80));
    h.biometric->autoAnswer = Result::cancelled;
    h.ask(BridgeRequestType::agentJITPreflight, false, kRemote);
    // The local prompt is over at once; the local side only waits.
    EXPECT_TRUE(h.activeIDs.isEmpty());
    EXPECT_TRUE(h.presenter->open.isEmpty());
    // The refusal is held back. Reporting it at once would end the race before the phone could
    // answer.
    EXPECT_FALSE(coordinator->localOutcome.has_value());
    ASSERT_TRUE(spinUntil([&] { return coordinator->localOutcome.has_value(); }));
    // When the 80 ms are over, the local side reports superseded and not denied, although the user
    // cancelled the dialog.
    h.expectSettled(RemoteJITApprovalOutcome::superseded());
}

TEST(DefaultBridgeApproverRaceTest, PhoneApprovingDuringTheWaitWins)
{
    auto coordinator = std::make_shared<FakeCoordinator>();
    // A minute is far longer than the test runs, so the outcome cannot come from the wait running
    // out.
    Harness h(coordinator, std::chrono::milliseconds(60'000));
    h.biometric->autoAnswer = Result::cancelled;
    h.ask(BridgeRequestType::agentJITPreflight, false, kRemote);
    // The prompt is already closed here; what cancel() has to end is the wait.
    coordinator->phoneDecides(kPhoneApproved);
    h.expectSettled(kPhoneApproved);
    EXPECT_EQ(*coordinator->localOutcome, RemoteJITApprovalOutcome::superseded());
}

} // namespace
