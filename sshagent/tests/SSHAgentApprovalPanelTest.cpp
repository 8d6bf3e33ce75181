/*
 * Drives the approval and passphrase panels end to end without a window: a worker thread makes the
 * blocking request while the test's main thread runs the event loop, where a fake prompter answers
 * or keeps the completion for later. The approval fixture shares a hand-set clock, a changeable
 * time to live and a session file under the temporary home with its panel, so tests move time,
 * edit the file between requests and tell from the outcome and the number of prompts shown whether
 * an approval was remembered. Two further tests check prompt texts and the lifetime setting
 * without a panel object.
 */
#include "sshagent/approval/SSHAgentApprovalPanel.h"
#include "sshagent/approval/SSHAgentPassphrasePanel.h"

#include "bridge/SSHAgentSessionStatusStore.h"

#include "testing/TempHome.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <future>
#include <unistd.h>

using namespace kestrow;
using namespace std::chrono_literals;

namespace {

const QUuid kKeyA = QUuid::fromString(QStringLiteral("11111111-1111-1111-1111-111111111111"));
const QUuid kKeyB = QUuid::fromString(QStringLiteral("22222222-2222-2222-2222-222222222222"));
const QString kScope1 = QStringLiteral("tty:/dev/pts/1:sid:100");
const QString kScope2 = QStringLiteral("tty:/dev/pts/2:sid:200");

// Runs `work` on another thread while the main thread serves the prompts it queues.
template <typename F>
auto onConnectionThread(F work)
{
    // The async policy is required: a deferred task would never report ready, and the loop below
    // would not end.
    auto future = std::async(std::launch::async, std::move(work));
    // The panel needs the main thread to show its prompt, so this thread must keep handling
    // events; blocking in get() straight away would leave the prompt unserved until the panel
    // times out.
    while (future.wait_for(1ms) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return future.get();
}

// Answers from inside present(), before it has returned the dismiss function, so the panel must
// cope with a completion that arrives that early. With no answer set, the completion is kept and
// the test may call it whenever it likes.
class FakePrompter final : public SSHAgentApprovalPrompting {
public:
    // The answer given at once; none leaves the prompt open.
    std::optional<SSHAgentPromptAnswer> answer = SSHAgentPromptAnswer{true, true};
    QList<SSHAgentApprovalPromptModel> shown;
    Completion pending;
    int dismissed = 0;
    bool onMainThread = true;

    std::function<void()> present(const SSHAgentApprovalPromptModel& model, Completion completion) override
    {
        // Sticky: one call on a wrong thread leaves the flag false, however many correct calls
        // follow.
        onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        shown.append(model);
        if (answer)
            completion(*answer);
        else
            pending = completion;
        // Dismissals are counted rather than flagged, so a prompt dismissed twice would show up as
        // 2.
        return [this] { ++dismissed; };
    }
};

class SSHAgentApprovalPanelTest : public kestrow::testing::TempHomeTest {
protected:
    std::shared_ptr<FakePrompter> prompter = std::make_shared<FakePrompter>();
    QDateTime clock = QDateTime(QDate(2026, 5, 1), QTime(12, 0, 0), QTimeZone::utc());
    std::int64_t ttl = 1800;
    QString sessionFile = SSHAgentSessionStatusStore::defaultFilePath(paths());
    // Must stay the last member: makePanel() reads the prompter and the file path, which are
    // initialised in declaration order. Being destroyed first, the panel also never outlives the
    // clock and ttl its callbacks read.
    std::unique_ptr<SSHAgentApprovalPanel> panel = makePanel(5s);

    std::unique_ptr<SSHAgentApprovalPanel> makePanel(std::chrono::milliseconds timeout)
    {
        SSHAgentApprovalPanelOptions options;
        options.sessionFilePath = sessionFile;
        // Both callbacks read the fixture's members at call time, so a test that sets ttl or clock
        // affects a panel that already exists. Tests change them only between requests, while no
        // worker is running.
        options.sessionTTL = [this] { return ttl; };
        options.clock = [this] { return clock; };
        options.promptTimeout = timeout;
        options.mainThreadContext = QCoreApplication::instance();
        return std::make_unique<SSHAgentApprovalPanel>(prompter, options);
    }

    // Capturing the request by reference is sound because onConnectionThread() returns only after
    // the work has finished. A scope of nullopt stands for a requester without a terminal.
    SSHAgentApprovalOutcome ask(const QUuid& key, SSHKeyApprovalPolicy policy, std::optional<QString> scope)
    {
        SSHAgentApprovalRequest request{key, QStringLiteral("deploy"), policy, {}};
        request.requester.sessionScope = std::move(scope);
        return onConnectionThread([&] { return panel->approve(request); });
    }
    SSHAgentApprovalOutcome session(const QUuid& key, const QString& scope)
    {
        return ask(key, SSHKeyApprovalPolicy::sessionBased, scope);
    }
    // A snapshot that cannot be loaded gives an empty list, so this cannot tell a missing file
    // from one without sessions; tests that care check QFile::exists().
    QList<SSHAgentSessionRecord> fileRecords() const
    {
        const auto snapshot = SSHAgentSessionStatusStore::loadSnapshot(sessionFile);
        return snapshot ? snapshot->sessions : QList<SSHAgentSessionRecord>{};
    }
};

// What the fake's default answer {true, true} leads to. Seeing it means a prompt was shown,
// whereas kRemembered means the request was settled without one.
const SSHAgentApprovalOutcome kBiometric = SSHAgentApprovalOutcome::approved(SSHAgentApprovalSource::deviceOwner);
const SSHAgentApprovalOutcome kRemembered = SSHAgentApprovalOutcome::approved(SSHAgentApprovalSource::session);

TEST_F(SSHAgentApprovalPanelTest, PoliciesDecideWhetherToAsk)
{
    EXPECT_EQ(ask(kKeyA, SSHKeyApprovalPolicy::autoApprove, kScope1),
              SSHAgentApprovalOutcome::approved(SSHAgentApprovalSource::autoApprove));
    EXPECT_TRUE(prompter->shown.isEmpty());
    EXPECT_FALSE(QFile::exists(sessionFile));

    EXPECT_EQ(ask(kKeyA, SSHKeyApprovalPolicy::alwaysPrompt, kScope1), kBiometric);
    EXPECT_EQ(ask(kKeyA, SSHKeyApprovalPolicy::alwaysPrompt, kScope1), kBiometric);
    // The second request asked again although key and scope were the same, so this policy neither
    // stores an approval nor uses one.
    EXPECT_EQ(prompter->shown.size(), 2);
    EXPECT_FALSE(QFile::exists(sessionFile));

    // Session-based without a terminal asks every time and remembers nothing.
    EXPECT_EQ(ask(kKeyA, SSHKeyApprovalPolicy::sessionBased, std::nullopt), kBiometric);
    EXPECT_EQ(ask(kKeyA, SSHKeyApprovalPolicy::sessionBased, std::nullopt), kBiometric);
    // Two prompts from the policy that always asks plus two from the requests without a scope.
    EXPECT_EQ(prompter->shown.size(), 4);
    EXPECT_EQ(panel->cachedSessionCount(), 0);
    EXPECT_TRUE(prompter->onMainThread);
}

TEST_F(SSHAgentApprovalPanelTest, AnswersMapToOutcomes)
{
    struct Row {
        const char* name;
        SSHAgentPromptAnswer answer;
        SSHAgentApprovalOutcome expected;
    };
    // The second flag alone separates the two approvals: set, it yields deviceOwner, and clear, it
    // yields panel.
    const Row rows[] = {
        {"password checked", {true, true}, kBiometric},
        {"allow clicked", {true, false}, SSHAgentApprovalOutcome::approved(SSHAgentApprovalSource::panel)},
        {"deny", {false, false}, SSHAgentApprovalOutcome::denied()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        prompter->answer = row.answer;
        // Uses the policy that always asks, since a session remembered from the first row would
        // answer the later rows without reaching the prompter.
        EXPECT_EQ(ask(kKeyA, SSHKeyApprovalPolicy::alwaysPrompt, kScope1), row.expected);
    }
}

TEST_F(SSHAgentApprovalPanelTest, SessionIsRememberedPerKeyAndScopeAndMirroredInTheFile)
{
    EXPECT_EQ(session(kKeyA, kScope1), kBiometric);
    EXPECT_EQ(session(kKeyA, kScope1), kRemembered);
    EXPECT_EQ(prompter->shown.size(), 1);
    EXPECT_EQ(session(kKeyB, kScope1), kBiometric);
    EXPECT_EQ(session(kKeyA, kScope2), kBiometric);
    // Four requests but three prompts: A in scope 1, B in scope 1 and A in scope 2 each asked
    // once, and the repeat of the first did not. Neither a shared scope nor a shared key is enough
    // on its own.
    EXPECT_EQ(prompter->shown.size(), 3);

    const auto snapshot = SSHAgentSessionStatusStore::loadSnapshot(sessionFile);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->agentPID, ::getpid());
    EXPECT_EQ(snapshot->updatedAt, clock);
    QList<SSHAgentSessionRecord> records = snapshot->sessions;
    // The order of records in the file is not part of what is tested. The two scope 1 records are
    // equal, so it does not matter which of them the sort puts first.
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.scope < b.scope; });
    // 12:00:00 plus the ttl of 1800 seconds.
    const QDateTime expiry = QDateTime(QDate(2026, 5, 1), QTime(12, 30, 0), QTimeZone::utc());
    // Scope 1 appears twice because keys A and B each have a session there; a record holds the
    // scope and expiry but not the key.
    EXPECT_EQ(records, (QList<SSHAgentSessionRecord>{{kScope1, expiry}, {kScope1, expiry}, {kScope2, expiry}}));
}

TEST_F(SSHAgentApprovalPanelTest, TimeToLiveEndsSessionsAndShorteningItCounts)
{
    EXPECT_EQ(session(kKeyA, kScope1), kBiometric);
    clock = clock.addSecs(1799);
    EXPECT_EQ(session(kKeyA, kScope1), kRemembered);
    // Now exactly 1800 seconds after the approval, which already counts as expired. It also shows
    // that the use at 1799 seconds did not renew the session.
    clock = clock.addSecs(1);
    EXPECT_EQ(session(kKeyA, kScope1), kBiometric);
    EXPECT_EQ(prompter->shown.size(), 2);

    // A shorter setting shortens a session already given; a longer one does not extend it.
    clock = clock.addSecs(120);
    // The session given at 12:30:00 is 120 seconds old. Under the 1800 it was granted it would
    // still hold; under the present 60 it has ended.
    ttl = 60;
    EXPECT_EQ(session(kKeyA, kScope1), kBiometric);
    ttl = 86400;
    // This session was granted at 12:32:00 with 60 seconds, so at 61 it is over even though the
    // setting now says 86400. The shorter of the granted and the current lifetime decides.
    clock = clock.addSecs(61);
    EXPECT_EQ(session(kKeyA, kScope1), kBiometric);
    EXPECT_EQ(prompter->shown.size(), 4);
}

TEST_F(SSHAgentApprovalPanelTest, ExpiredSessionsLeaveTheFile)
{
    EXPECT_EQ(session(kKeyA, kScope1), kBiometric);
    ttl = 10;
    clock = clock.addSecs(600);
    // At 12:10:00 the session of key A is 600 seconds old against a ttl of 10, so storing this
    // approval must also drop A's record, though it was written with an expiry of 12:30:00.
    EXPECT_EQ(session(kKeyB, kScope2), kBiometric);
    EXPECT_EQ(fileRecords(), (QList<SSHAgentSessionRecord>{{kScope2, clock.addSecs(10)}}));
}

TEST_F(SSHAgentApprovalPanelTest, DeletingTheFileRevokesEveryScope)
{
    EXPECT_EQ(session(kKeyA, kScope1), kBiometric);
    EXPECT_EQ(session(kKeyA, kScope2), kBiometric);
    ASSERT_TRUE(QFile::remove(sessionFile));

    // Scope 1 asks again; the approval of scope 2 is neither honoured nor written back.
    EXPECT_EQ(session(kKeyA, kScope1), kBiometric);
    // Has to be checked before scope 2 is requested again, because that approval puts a scope 2
    // record back in the file.
    EXPECT_EQ(fileRecords(), (QList<SSHAgentSessionRecord>{{kScope1, clock.addSecs(1800)}}));
    EXPECT_EQ(session(kKeyA, kScope2), kBiometric);
    EXPECT_EQ(prompter->shown.size(), 4);
}

TEST_F(SSHAgentApprovalPanelTest, TrimmingTheFileRevokesOnlyTheScopeItDropped)
{
    EXPECT_EQ(session(kKeyA, kScope1), kBiometric);
    EXPECT_EQ(session(kKeyA, kScope2), kBiometric);
    EXPECT_TRUE(SSHAgentSessionStatusStore::removeSession(kScope1, sessionFile, clock));

    // This request comes first on purpose: handling it must not write the removed scope 1 record
    // back or lose the fact that it was removed.
    EXPECT_EQ(session(kKeyA, kScope2), kRemembered); // another scope in between still counts
    EXPECT_EQ(session(kKeyA, kScope1), kBiometric);
    EXPECT_EQ(session(kKeyA, kScope1), kRemembered);
    EXPECT_EQ(prompter->shown.size(), 3);
}

TEST_F(SSHAgentApprovalPanelTest, FileOfAnotherAgentRevokesEverything)
{
    EXPECT_EQ(session(kKeyA, kScope1), kBiometric);
    // The record names the same scope and has 900 seconds left, so the differing process id is
    // what makes the panel discard its session.
    SSHAgentSessionSnapshot other{::getpid() + 1, {{kScope1, clock.addSecs(900)}}, clock, std::nullopt};
    SSHAgentSessionStatusStore::saveSnapshot(other, sessionFile);
    EXPECT_EQ(session(kKeyA, kScope1), kBiometric);
}

TEST_F(SSHAgentApprovalPanelTest, ClearSessionsForgetsAndDeletesTheFile)
{
    EXPECT_EQ(session(kKeyA, kScope1), kBiometric);
    panel->clearSessions();
    EXPECT_FALSE(QFile::exists(sessionFile));
    EXPECT_EQ(panel->cachedSessionCount(), 0);
    // Asks again, so the panel is still usable after clearing and the old approval is gone from
    // memory as well as from disk.
    EXPECT_EQ(session(kKeyA, kScope1), kBiometric);
}

TEST_F(SSHAgentApprovalPanelTest, TimedOutPromptIsDismissedAndALateAnswerChangesNothing)
{
    panel = makePanel(100ms);
    prompter->answer.reset();
    EXPECT_EQ(session(kKeyA, kScope1), SSHAgentApprovalOutcome::denied());
    // approve() returns on the worker thread, and the dismissal may still be waiting in the main
    // thread's event queue, so a bounded number of rounds gives it a chance to run without hanging
    // the test if it never comes.
    for (int i = 0; i < 20 && prompter->dismissed == 0; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(prompter->dismissed, 1);
    ASSERT_TRUE(prompter->pending);
    // The user clicks Allow after the request was already denied. The completion must still be
    // callable, yet must not create a session.
    prompter->pending({true, true});
    EXPECT_EQ(panel->cachedSessionCount(), 0);
    EXPECT_FALSE(QFile::exists(sessionFile));
}

TEST_F(SSHAgentApprovalPanelTest, OnTheMainThreadItDeniesAtOnceInsteadOfDeadlocking)
{
    // Called directly, without onConnectionThread(): waiting here would block the very thread that
    // has to show the prompt.
    EXPECT_EQ(panel->approve({kKeyA, QStringLiteral("k"), SSHKeyApprovalPolicy::alwaysPrompt, {}}),
              SSHAgentApprovalOutcome::denied());
    EXPECT_TRUE(prompter->shown.isEmpty());
}

TEST(SSHAgentApprovalPromptModelTest, Texts)
{
    SSHAgentRequester full;
    full.peer = SSHAgentProcessRef{4242, QStringLiteral("ssh"), QStringLiteral("/usr/bin/ssh")};
    full.instigator = SSHAgentProcessRef{4200, QStringLiteral("git"), QStringLiteral("/usr/bin/git")};
    // Ancestry is listed nearest first, while the chain in the text runs the other way, from the
    // outermost parent down to the peer.
    full.ancestry = {*full.peer, *full.instigator, SSHAgentProcessRef{4100, QStringLiteral("bash"), std::nullopt}};
    full.targetHost = QStringLiteral("github.com");
    const auto model = SSHAgentApprovalPromptModel::make(QStringLiteral("deploy"), full);
    EXPECT_EQ(model.title, QStringLiteral("\"git\" wants to use SSH key \"deploy\" for github.com"));
    EXPECT_EQ(model.details, QStringLiteral("\"git\" wants to use SSH key \"deploy\".\n"
                                            "Requested by: ssh (PID 4242, /usr/bin/ssh)\n"
                                            "Parent chain: bash \u2192 git \u2192 ssh\n"
                                            "Target host: github.com"));
    EXPECT_EQ(model.messageText, QStringLiteral("SSH Key Access Request"));
    EXPECT_EQ(model.allowButton, QStringLiteral("Allow"));
    EXPECT_EQ(model.denyButton, QStringLiteral("Deny"));

    // With no instigator the peer's name takes its place, a missing path is replaced by the name,
    // and the chain and host lines are left out when there is one process and no host.
    SSHAgentRequester peerOnly;
    peerOnly.peer = SSHAgentProcessRef{7, QStringLiteral("ssh"), std::nullopt};
    peerOnly.ancestry = {*peerOnly.peer};
    EXPECT_EQ(SSHAgentApprovalPromptModel::promptDetails(QStringLiteral("k"), peerOnly),
              QStringLiteral("\"ssh\" wants to use SSH key \"k\".\nRequested by: ssh (PID 7, ssh)"));
    EXPECT_EQ(SSHAgentApprovalPromptModel::promptTitle(QStringLiteral("k"), {}),
              QStringLiteral("\"An application\" wants to use SSH key \"k\""));
}

TEST(SSHAgentApprovalPanelSettingTest, SessionLifetimeFromTheSetting)
{
    struct Row {
        std::optional<std::int64_t> stored;
        std::int64_t expected;
    };
    // An unset or zero setting gives the default of 1800, a negative one gives the maximum of
    // 86400, and anything larger is capped there, as 90000 shows; 30 passes through, so no higher
    // minimum applies.
    for (const Row& row :
         {Row{std::nullopt, 1800}, Row{0, 1800}, Row{-5, 86400}, Row{30, 30}, Row{86400, 86400}, Row{90000, 86400}}) {
        SCOPED_TRACE(row.stored.value_or(-999));
        EXPECT_EQ(SSHAgentApprovalPanel::sessionTTLFromSetting(row.stored), row.expected);
    }
}

class FakePassphrasePrompter final : public SSHKeyPassphrasePrompting {
public:
    // Two levels: the outer one says whether the fake answers at all, the inner one whether the
    // user unlocked or cancelled. An empty string inside is an unlock with an empty passphrase,
    // not a cancel.
    std::optional<std::optional<QString>> answer; // none leaves it open
    QList<SSHKeyPassphrasePromptModel> shown;
    Completion pending;
    int dismissed = 0;
    std::function<void()> present(const SSHKeyPassphrasePromptModel& model, Completion completion) override
    {
        shown.append(model);
        if (answer)
            completion(*answer);
        else
            pending = completion;
        return [this] { ++dismissed; };
    }
};

TEST(SSHAgentPassphrasePanelTest, AnswersCancelTimeoutAndTexts)
{
    auto prompter = std::make_shared<FakePassphrasePrompter>();
    SSHAgentPassphrasePanel panel(prompter, QCoreApplication::instance(), 100ms);
    const SSHKeyPassphraseRequest request{QUuid(), QStringLiteral("my \"odd\" key")};
    struct Row {
        const char* name;
        std::optional<QString> answer;
    };
    for (const Row& row :
         {Row{"unlock", QStringLiteral("s3cret")}, Row{"unlock empty", QString()}, Row{"cancel", std::nullopt}}) {
        SCOPED_TRACE(row.name);
        // Assigning the cancel row's nullopt fills the outer optional with an empty inner one, so
        // the fake answers with a cancel. The reset() further down empties the outer one instead
        // and leaves the prompt open.
        prompter->answer = row.answer;
        EXPECT_EQ(onConnectionThread([&] { return panel.requestPassphrase(request); }), row.answer);
    }
    ASSERT_FALSE(prompter->shown.isEmpty());
    // The quotes inside the key name appear unchanged between the quotes the text adds around it.
    EXPECT_EQ(prompter->shown[0].informativeText,
              QStringLiteral("Kestrow needs the passphrase for SSH key \"my \"odd\" key\" to complete this Git/SSH "
                             "request. It will be saved in Keychain after a successful signature."));
    EXPECT_EQ(prompter->shown[0].messageText, QStringLiteral("SSH Key Passphrase Required"));
    EXPECT_EQ(prompter->shown[0].placeholder, QStringLiteral("Passphrase"));

    prompter->answer.reset();
    // A timeout gives the caller the same empty result as a cancel; the dismissal counted below is
    // what tells them apart here.
    EXPECT_EQ(onConnectionThread([&] { return panel.requestPassphrase(request); }), std::nullopt);
    for (int i = 0; i < 20 && prompter->dismissed == 0; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(prompter->dismissed, 1);
}

} // namespace
