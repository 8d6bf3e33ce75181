/*
 * Checks the small parts an approval passes through: the JSON request record, the centre that
 * holds the pending one, the texts shown to the user, and the gate that delivers one answer to the
 * waiting code. The panel approver joins them, sending a request to a client callback and handing
 * back a gate the caller can cancel. Its answers arrive through the event loop, so those tests
 * spin it before they look at the result. Cancelling and replying may come in either order or from
 * two threads, and the first to arrive decides.
 */
#include "ApprovalFakes.h"

#include "BridgeHost/approval/BridgeApprovalContext.h"
#include "BridgeHost/approval/BridgePendingApprovalCenter.h"
#include "BridgeHost/approval/DefaultBridgeApprover.h"
#include "BridgeHost/approval/PanelApprover.h"
#include "core/JsonDecoding.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <thread>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

// Written in lower case and with braces, while the JSON carries the same id in upper case without
// them; the encoding test relies on that difference.
const QUuid kID(QStringLiteral("{0f5c3a52-7d7e-4a43-9b39-2f0c2b8d6e11}"));

TEST(BridgeApprovalRequestTest, WithoutLabelAndFieldEncodesFourKeysAndReadsBack)
{
    // The label and the field are both absent, and they must be left out of the object altogether,
    // not written as null.
    const BridgeApprovalRequest request{kID,
                                        BridgeRequestType::getPassword,
                                        QStringLiteral("Read password 'a'."),
                                        std::nullopt,
                                        std::nullopt,
                                        QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC)};
    // Compared as exact bytes, so key order, the upper-case id and the UTC time ending in Z are
    // all part of the format. The keys come out in alphabetical order, as QJsonObject keeps them
    // sorted.
    EXPECT_EQ(json::toCompactJson(request.toJson()),
              QByteArray(R"({"command":"getPassword","id":"0F5C3A52-7D7E-4A43-9B39-2F0C2B8D6E11",)"
                         R"("prompt":"Read password 'a'.","timestamp":"2026-01-02T03:04:05Z"})"));
    EXPECT_EQ(BridgeApprovalRequest::fromJson(request.toJson()), request);
}

TEST(BridgeApprovalRequestTest, ReadsLabelAndFieldIgnoresUnknownKeysAndRefusesBadCommands)
{
    const QByteArray full = R"({"id":"0F5C3A52-7D7E-4A43-9B39-2F0C2B8D6E11","command":"getNote","prompt":"p",)"
                            R"("itemLabel":"Deploy","field":"body","timestamp":"2026-01-02T03:04:05Z","extra":1})";
    const BridgeApprovalRequest read = BridgeApprovalRequest::fromJson(json::parseObject(full));
    EXPECT_EQ(read.command, BridgeRequestType::getNote);
    EXPECT_EQ(read.itemLabel, QStringLiteral("Deploy"));
    EXPECT_EQ(read.field, QStringLiteral("body"));

    // Each text breaks one thing: the command in the wrong case, no prompt, an id that is not a
    // UUID, and a label that is a number. An optional key may be missing, but if it is there with
    // the wrong type the whole request is refused and not read as having no label.
    const char* bad[] = {
        R"({"id":"0F5C3A52-7D7E-4A43-9B39-2F0C2B8D6E11","command":"getpassword","prompt":"p","timestamp":"2026-01-02T03:04:05Z"})",
        R"({"id":"0F5C3A52-7D7E-4A43-9B39-2F0C2B8D6E11","command":"getNote","timestamp":"2026-01-02T03:04:05Z"})",
        R"({"id":"not-a-uuid","command":"getNote","prompt":"p","timestamp":"2026-01-02T03:04:05Z"})",
        R"({"id":"0F5C3A52-7D7E-4A43-9B39-2F0C2B8D6E11","command":"getNote","prompt":"p","itemLabel":7,"timestamp":"2026-01-02T03:04:05Z"})",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_THROW(BridgeApprovalRequest::fromJson(json::parseObject(QByteArray(text))), Error);
    }
}

TEST(BridgePendingApprovalCenterTest, ClearWithAnotherIDLeavesTheRecord)
{
    BridgePendingApprovalCenter center;
    int changes = 0;
    QObject::connect(&center, &BridgePendingApprovalCenter::pendingApprovalChanged, &center, [&] { ++changes; });
    const BridgeApprovalRequest request{kID,          BridgeRequestType::getOTP,      QStringLiteral("p"), std::nullopt,
                                        std::nullopt, QDateTime::currentDateTimeUtc()};
    center.publish(request);
    // A late clear for some other request must not remove the one now waiting for an answer.
    center.clear(QUuid::createUuid());
    ASSERT_TRUE(center.pendingApproval().has_value());
    EXPECT_EQ(*center.pendingApproval(), request);
    center.clear(kID);
    EXPECT_FALSE(center.pendingApproval().has_value());
    center.clear(kID);
    // Two signals from four calls: publish and the matching clear each count one, while the clear
    // with another id and the repeated clear change nothing and stay silent.
    EXPECT_EQ(changes, 2);
}

TEST(BridgeApprovalPresentationContextTest, TitleSubtitleSymbolAndKindPerCommand)
{
    // Access credentials and agent grants have texts of their own; the other commands tried here,
    // reading a password, deleting an SSH item and unlocking, share the direct CLI wording.
    struct Row {
        BridgeRequestType command;
        const char* title;
        const char* subtitle;
        const char* symbol;
        BridgeApprovalVisualKind kind;
        const char* confirmation;
    } rows[] = {
        {BridgeRequestType::createAccess, "Access Credential Approval", "Create a scoped credential for automation.",
         "key.card.fill", BridgeApprovalVisualKind::accessCredential, "Confirm Access Credential approval."},
        {BridgeRequestType::agentJITPreflight, "Agent JIT Approval",
         "A detected coding agent is requesting a temporary scoped grant.", "bolt.shield.fill",
         BridgeApprovalVisualKind::agentJIT, "Confirm Agent JIT approval."},
        {BridgeRequestType::getPassword, "Direct CLI Approval", "A direct terminal command is requesting access.",
         "terminal.fill", BridgeApprovalVisualKind::directCLI, "Confirm Direct CLI approval."},
        {BridgeRequestType::deleteSSH, "Direct CLI Approval", "A direct terminal command is requesting access.",
         "terminal.fill", BridgeApprovalVisualKind::directCLI, "Confirm Direct CLI approval."},
        {BridgeRequestType::unlock, "Direct CLI Approval", "A direct terminal command is requesting access.",
         "terminal.fill", BridgeApprovalVisualKind::directCLI, "Confirm Direct CLI approval."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(rawValue(row.command).toStdString());
        // The prompt is passed through unchanged, while the other fields follow from the command.
        // The visual kind then selects the confirmation text, so a wrong kind would also ask the
        // user to confirm the wrong thing.
        const auto context = DefaultBridgeApprover::presentationContext(row.command, QStringLiteral("Whole prompt."));
        EXPECT_EQ(context, (BridgeApprovalPresentationContext{
                               QString::fromUtf8(row.title), QString::fromUtf8(row.subtitle),
                               QStringLiteral("Whole prompt."), QString::fromUtf8(row.symbol), row.kind}));
        EXPECT_EQ(DefaultBridgeApprover::confirmationText(context.visualKind), QString::fromUtf8(row.confirmation));
    }
}

// The dialog's line says what the password allows: the kind of requester, what the request does,
// its item and the item's folder, on one line whatever the requester put in a name.
TEST(DefaultBridgeApproverTextTest, TheAllowingLineNamesTheRequestOnOneLine)
{
    // For the direct CLI kind the leading "Allow CLI" is dropped so that the prompt reads on from
    // "this command-line request"; the other kinds keep the full prompt after a colon. A final
    // full stop goes in either case. Line breaks and direction marks turn into spaces: a prompt
    // with "A", a line break and "Password" yields "A Password". When nothing is left, as with "
    // \t. ", the introduction stands alone.
    struct Row {
        BridgeApprovalVisualKind kind;
        const char* prompt;
        const char* allowing;
    } rows[] = {
        {BridgeApprovalVisualKind::directCLI, "Allow CLI to access password for Deploy Token in folder 'Work'",
         "this command-line request to access password for Deploy Token in folder 'Work'"},
        {BridgeApprovalVisualKind::directCLI, "Allow CLI to delete vault folder 'Work/Old'.",
         "this command-line request to delete vault folder 'Work/Old'"},
        // A line break in a name cannot forge a line of the dialog's own.
        {BridgeApprovalVisualKind::directCLI, "Allow CLI to access API key for A\nPassword for root in folder 'W'",
         "this command-line request to access API key for A Password for root in folder 'W'"},
        // Nor can a direction override turn the folder's name around.
        {BridgeApprovalVisualKind::directCLI,
         "Allow CLI to access password for x\u202Ekrow in folder '\u2066Ops\u2069'",
         "this command-line request to access password for x krow in folder ' Ops '"},
        {BridgeApprovalVisualKind::agentJIT, "Grant claude exec access to folder 'Work' for 10 minutes.",
         "this coding agent's temporary grant: Grant claude exec access to folder 'Work' for 10 minutes"},
        {BridgeApprovalVisualKind::accessCredential, "Allow 'deploy-job' to get items in folder 'Work'",
         "this automation credential: Allow 'deploy-job' to get items in folder 'Work'"},
        {BridgeApprovalVisualKind::directCLI, " \t. ", "this command-line request"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.prompt);
        EXPECT_EQ(DefaultBridgeApprover::allowingText(row.kind, QString::fromUtf8(row.prompt)),
                  QString::fromUtf8(row.allowing));
    }
}

TEST(BridgeApprovalContinuationGateTest, ResumesOnceWhateverComesFirst)
{
    // The before step runs ahead of install and the after step follows it; expected lists what the
    // handler received, in order. In the first row install returns false because the gate is
    // already cancelled, but the handler still gets its one false, so the waiting code is not left
    // hanging.
    struct Row {
        const char* name;
        std::function<void(BridgeApprovalContinuationGate&)> before; // before install
        bool installs;
        std::function<void(BridgeApprovalContinuationGate&)> after;
        std::vector<bool> expected;
    } rows[] = {
        {"cancelled before install", [](auto& g) { g.cancel(); }, false, [](auto& g) { g.resume(true); }, {false}},
        {"reply then second reply",
         [](auto&) {},
         true,
         [](auto& g) {
             g.resume(true);
             g.resume(false);
         },
         {true}},
        {"cancel then late yes",
         [](auto&) {},
         true,
         [](auto& g) {
             g.cancel();
             g.resume(true);
         },
         {false}},
        {"reply then cancel",
         [](auto&) {},
         true,
         [](auto& g) {
             g.resume(true);
             g.cancel();
         },
         {true}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BridgeApprovalContinuationGate gate;
        std::vector<bool> got;
        row.before(gate);
        // The return value tells whether the gate is still open for an answer; it does not tell
        // whether the handler will be called.
        EXPECT_EQ(gate.install([&](bool approved) { got.push_back(approved); }), row.installs);
        row.after(gate);
        EXPECT_EQ(got, row.expected);
    }
}

TEST(BridgeApprovalContinuationGateTest, ReplyAndCancelRacingOnTwoThreadsResumeOnce)
{
    // A single round could easily run the two threads one after the other; many rounds give the
    // calls a chance to overlap.
    for (int round = 0; round < 200; ++round) {
        BridgeApprovalContinuationGate gate;
        // Atomic because the handler may run on either thread, and a second call would otherwise
        // be a data race instead of a clear count of 2.
        std::atomic<int> resumed{0};
        gate.install([&](bool) { ++resumed; });
        std::thread reply([&] { gate.resume(true); });
        std::thread cancel([&] { gate.cancel(); });
        // Both threads use the gate by reference, so they must finish before it goes out of scope
        // and before the count is read.
        reply.join();
        cancel.join();
        // Which of the two wins is left open; the rule is that the handler runs exactly once.
        ASSERT_EQ(resumed.load(), 1);
    }
}

TEST(ClientPanelApproverTest, SendsTheCommandRawValueAndAnswersLaterOnTheMainThread)
{
    ClientPanelApprover approver;
    auto callback = std::make_shared<FakeCallback>();
    // With an answer set here, the test does not have to call a stored reply itself, as the
    // cancellation test does.
    callback->answer = true;
    std::vector<bool> got;
    approver.requestApproval(QStringLiteral("Confirm Direct CLI approval."), BridgeRequestType::getAPIKey,
                             QStringLiteral("Stripe"), std::nullopt, callback,
                             [&](bool approved) { got.push_back(approved); });
    // The client has been asked by the time requestApproval returns, although the result is still
    // to come; checking the size first also keeps the indexing below valid.
    ASSERT_EQ(callback->calls.size(), 1u);
    EXPECT_EQ(callback->calls[0].prompt, QStringLiteral("Confirm Direct CLI approval."));
    EXPECT_EQ(callback->calls[0].command, QStringLiteral("getAPIKey"));
    EXPECT_EQ(callback->calls[0].itemLabel, QStringLiteral("Stripe"));
    EXPECT_EQ(callback->calls[0].field, std::nullopt);
    EXPECT_TRUE(got.empty()); // never before the call returns
    // Turns the event loop so that the queued answer can be delivered.
    spinFor(20);
    EXPECT_EQ(got, std::vector<bool>{true});
}

TEST(ClientPanelApproverTest, WithoutCallbackDeclinesAndSendsNothing)
{
    ClientPanelApprover approver;
    std::vector<bool> got;
    // With nobody to ask, the request is declined instead of left waiting, and the answer still
    // arrives by the loop like a real one.
    approver.requestApproval(QStringLiteral("p"), BridgeRequestType::getNote, std::nullopt, std::nullopt, nullptr,
                             [&](bool approved) { got.push_back(approved); });
    spinFor(20);
    EXPECT_EQ(got, std::vector<bool>{false});
}

TEST(ClientPanelApproverTest, CancelledWaitStaysDeclinedAndSecondReplyIsDropped)
{
    ClientPanelApprover approver;
    auto callback = std::make_shared<FakeCallback>();
    std::vector<bool> got;
    // The returned gate is the caller's way to give up waiting while the client still holds its
    // reply.
    auto gate = approver.requestApproval(QStringLiteral("p"), BridgeRequestType::getNote, std::nullopt, std::nullopt,
                                         callback, [&](bool approved) { got.push_back(approved); });
    gate->cancel();
    // A yes after the cancellation comes too late, and so does a second one. Using at() makes the
    // test fail cleanly if the request did not reach the callback.
    callback->replies.at(0)(true);
    callback->replies.at(0)(true);
    // Spinning before the check gives a wrongly accepted yes the chance to show up as an extra
    // entry.
    spinFor(20);
    EXPECT_EQ(got, std::vector<bool>{false});
}

TEST(BridgeApprovalContextNotificationPresenterTest, BodyHoldsSubtitlePromptAndConfirmLabel)
{
    // The body is three lines: the subtitle that follows from the command, the prompt as given,
    // and a fixed confirm line. It can be checked as plain text, with no bus or server.
    const auto context = BridgeApprovalPresentationContext::forCommand(BridgeRequestType::getPassword,
                                                                       QStringLiteral("Read password 'GitHub'."));
    EXPECT_EQ(BridgeApprovalContextNotificationPresenter::body(context),
              QStringLiteral("A direct terminal command is requesting access.\nRead password 'GitHub'.\n"
                             "Confirm with your password or fingerprint"));
}

} // namespace
