// An agent's grant request through the request handler: a real grant store and audit log in a
// temporary home, an approver that answers when the test says so, after the test has moved
// items, changed grants or advanced the clock.
#include "HandlerTestSupport.h"
#include "HostTestSupport.h"

#include "BridgeHost/requests/reads/BridgeSecretReadStores.h"
#include "BridgeHost/listener/XPCListenerManager.h"
#include "bridge/BridgeRpcClient.h"
#include "platform/LocalRpcServer.h"
#include "testing/PeerProcess.h"

#include "bridge/AgentJITGrantAuthorizer.h"
#include "bridge/AgentJITGrantStore.h"
#include "bridge/AgentJITPreflightPayload.h"
#include "bridge/RemoteJITApprovalAuthorizationPolicy.h"
#include "bridge/RemoteJITApprovalRequestBuilding.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QProcess>

#include <cstdio>

using namespace kestrow;
using namespace kestrow::testing;
using Method = KestrowBridgeXPCProtocol::Method;

namespace {

// The three ids differ only in their last digit and are spelled in lower case. Stored grants hold
// an item id as upper-case text, so checks on requestedItems compare with the separate string
// kApiID and not with a QUuid.
const QUuid kApiItem = QUuid::fromString(QStringLiteral("a0000000-0000-4000-8000-000000000001"));
const QUuid kDbItem = QUuid::fromString(QStringLiteral("a0000000-0000-4000-8000-000000000002"));
const QUuid kToolsItem = QUuid::fromString(QStringLiteral("a0000000-0000-4000-8000-000000000003"));
// 2026-03-01T12:00:00.250Z: a reading with milliseconds.
constexpr std::int64_t kIssuedMs = 1'772'366'400'250;
const QString kApiID = QStringLiteral("A0000000-0000-4000-8000-000000000001");

// Builds a record the preflight can find: isCliEnabled is set because a scope without CLI-enabled
// items is refused with notFound before anyone is asked. Name and folder are read as Latin-1, so
// pass plain ASCII literals.
PasswordMetadata preflightPassword(const QUuid& id, const char* name, const char* folder)
{
    PasswordMetadata record;
    record.id = id;
    record.name = QString::fromLatin1(name);
    record.folderPath = QString::fromLatin1(folder);
    record.isCliEnabled = true;
    record.createdAt = record.modifiedAt = QDateTime::fromMSecsSinceEpoch(kIssuedMs, Qt::UTC);
    return record;
}

// Hands back whatever the test scripted, and remembers what it was asked.
class PreflightFakeBuilder final : public RemoteJITApprovalRequestBuilding {
public:
    // One entry per buildRequests call, added before the failure branch is taken. A failed build
    // therefore counts as well, which lets a test prove that the builder was not called at all.
    QList<QList<RemoteJITApprovalDescriptorInput>> calls;
    // Has to be set before a request runs with remoteEnabled on, unless throwNotPaired is set:
    // calling an empty std::function throws.
    std::function<QList<RemoteJITApprovalRequest>(const QList<RemoteJITApprovalDescriptorInput>&)> answer;
    // Takes precedence over answer and stays set until a test clears it.
    bool throwNotPaired = false;

    // The completion runs before this function returns, so the handler meets the synchronous case
    // here. A failure travels as an exception pointer beside an empty list and is not thrown out
    // of the call.
    void buildRequests(QList<RemoteJITApprovalDescriptorInput> inputs, Completion completion) override
    {
        calls.append(inputs);
        if (throwNotPaired) {
            // The text of this error reappears in the log line the remote test expects,
            // "remote-request-build-rejected: notPaired". Change both together.
            completion({}, std::make_exception_ptr(Error(QStringLiteral("notPaired"))));
            return;
        }
        completion(answer(inputs), nullptr);
    }
};

// One identity used on both sides: signedForPhone puts it into the descriptors, and the tests put
// it into the approval outcome. An approval naming this phone can thus match the requests offered
// to it.
const RemoteJITApprovalPairedIPhoneSource kPhone{
    QUuid::fromString(QStringLiteral("c0000000-0000-4000-8000-000000000009")), QByteArray(32, '\x07')};

// Signed for kPhone, carrying each input unchanged.
QList<RemoteJITApprovalRequest> signedForPhone(const QList<RemoteJITApprovalDescriptorInput>& inputs)
{
    // One request per input, in input order. The handler compares the batch with what it asked
    // for, so a missing entry or a changed field makes it drop the whole offer, as the fault rows
    // of the remote test show.
    QList<RemoteJITApprovalRequest> requests;
    for (const auto& input : inputs) {
        RemoteJITApprovalDescriptor descriptor;
        descriptor.pairingGenerationID = kPhone.pairingGenerationID;
        descriptor.iphoneSigningKeyFingerprint = kPhone.signingKeyFingerprint;
        descriptor.normalizedInput = input;
        requests.append({descriptor, QByteArray("digest"), QByteArray("signature")});
    }
    return requests;
}

// Global because a Qt message handler is a plain function pointer and cannot capture a test's
// state. It outlives a single test, so a test that reads it clears it first.
QStringList logged;
void captureLog(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    // Wrapping the category in a QByteArray compares the characters and not the pointers, and a
    // null category becomes an empty array that does not match. Messages of other categories are
    // dropped while this handler is installed.
    if (QByteArray(context.category) == "app.kestrow.RemoteApproval")
        logged.append(message);
}

// The command-line tool's side of one preflight: sends the request over the socket and prints
// the host's reply as base64.
int preflightOverSocket(const QStringList& arguments)
{
    try {
        // The arguments are, in order, the socket path, the encoded request in base64 and the
        // method number. Base64 keeps the bytes intact on the command line and on standard output.
        // Exit code 0 means that a reply arrived, even one that refuses; 3 means no response, and
        // 4 means an exception.
        BridgeRpcClient client(arguments.value(0));
        const auto method = static_cast<KestrowBridgeXPCProtocol::Method>(arguments.value(2).toInt());
        const auto result = client.call(method, QByteArray::fromBase64(arguments.value(1).toLatin1()));
        if (!result.response)
            return 3;
        std::fputs(result.response->toBase64().constData(), stdout);
        return 0;
    } catch (const std::exception&) {
        return 4;
    }
}

// EndToEndOverTheSocket starts the peer under this same name, in both the environment and the
// arguments. The three strings have to stay equal.
KESTROW_TEST_PEER("agent-preflight-over-socket", preflightOverSocket);

// The fixture builds the handler once and hands it lambdas that read the members below on each
// call. A test can therefore change the clock, the remote switch or the revalidated caller between
// send() and answerWith(), and the handler sees the new value when it resumes after the prompt.
class PreflightTest : public HandlerFixture {
public:
    // The grants live in a real file under the temporary home. The liveness callback reports each
    // terminal session as active, so no result here depends on a real terminal.
    std::shared_ptr<AgentJITGrantStore> grants = std::make_shared<AgentJITGrantStore>(
        AgentJITGrantStore::defaultFilePath(paths()),
        [](const std::optional<QString>&, std::optional<std::uint64_t>) { return TerminalSessionLiveness::active; });
    std::shared_ptr<PreflightFakeBuilder> builder = std::make_shared<PreflightFakeBuilder>();
    bool remoteEnabled = false;
    // Time for the preflight and its approval. It moves only when a test sets it, which makes the
    // exact boundaries at 15 and 90 seconds testable.
    std::int64_t clockMs = kIssuedMs;
    // What the handler gets when it checks the caller again. Empty stands for a caller that is
    // gone, and another process name for a caller that was replaced.
    std::optional<CallerIdentity> revalidated;
    // The vault the secret reads serve from, and the clock of their grant checks.
    std::shared_ptr<MemoryKeychain> readKeychain = std::make_shared<MemoryKeychain>();
    // Separate from the vault member: preflight scopes are resolved from vault->passwordList,
    // while secret reads are served from these stores. A test that reads secrets has to copy its
    // items over first.
    std::shared_ptr<BridgeSecretReadStores> readStores =
        BridgeSecretReadStores::standard(paths(), readKeychain, settings);
    // Kept apart from clockMs so that a grant can be used, and can run out, at chosen moments
    // without moving the time at which approvals are issued.
    std::int64_t readClockMs = kIssuedMs;

    PreflightTest()
    {
        caller = CallerIdentity{
            4321, QStringLiteral("cursor"), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
        // Equal to the original caller by default, so that revalidation succeeds unless a test
        // changes it.
        revalidated = caller;
        // Three folders with one item each: two siblings below "work" and one outside it. A
        // whole-vault request thus resolves to three scopes, and a grant for "work/api" has a
        // sibling it must not reach.
        vault->passwordList = {preflightPassword(kApiItem, "api", "work/api"),
                               preflightPassword(kDbItem, "db", "work/db"),
                               preflightPassword(kToolsItem, "ci", "tools")};
        XPCRequestHandler::Configuration c = configuration();
        c.agentJITGrantStore = grants;
        c.remoteJITApprovalRequestBuilder = builder;
        c.remoteJITApprovalEnabled = [this] { return remoteEnabled; };
        c.agentJITApprovalClock = [this] { return QDateTime::fromMSecsSinceEpoch(clockMs, Qt::UTC); };
        c.secretReadStores = readStores;
        c.clock = [this] { return QDateTime::fromMSecsSinceEpoch(readClockMs, Qt::UTC); };
        c.callerIdentityRevalidationProvider = [this](const CallerIdentity&) { return revalidated; };
        handler = std::make_unique<XPCRequestHandler>(c);
        approver->answer = std::nullopt; // every test answers by hand
    }

    // The command is written twice, into the request context and into the payload, because the
    // handler refuses a request in which the two differ. Changing only one of them afterwards is
    // how the mismatch case is made.
    static BridgeRequest preflightRequest(const QString& command, const QList<AgentJITPreflightReference>& references)
    {
        BridgeRequest request = makeRequest(BridgeRequestType::agentJITPreflight);
        request.context.requestedCommand = command;
        request.body = QJsonDocument(AgentJITPreflightPayload{command, references, std::nullopt}.toJson())
                           .toJson(QJsonDocument::Compact);
        return request;
    }
    // Asks for a folder as a whole. The scope includes what lies below it: the prompt for such a
    // reference says "and its descendants".
    static AgentJITPreflightReference folderReference(const char* folder)
    {
        return {QStringLiteral("password"), QString(), QString::fromLatin1(folder), true};
    }
    // Has no folder, which the handler expands to one scope for each folder that holds items, so a
    // single reference can produce several grants.
    static AgentJITPreflightReference wholeVault()
    {
        return {QStringLiteral("password"), QString(), std::nullopt, false};
    }

    // Sends without waiting for the answer; the approver holds its completion.
    std::shared_ptr<Answer> send(const BridgeRequest& request)
    {
        auto answer = std::make_shared<Answer>();
        // A preflight travels over the addItem method; the request type inside the encoded
        // envelope is what makes it a preflight.
        handler->invoke(Method::addItem, BridgeCoder::encode(request), answer->reply());
        // Returns in either of two states: answered already, or waiting at a prompt. A prompt left
        // over from an earlier send would satisfy the condition at once, so answer each prompt
        // before sending again.
        waitFor([&] { return answer->calls > 0 || !approver->held.isEmpty(); });
        return answer;
    }
    void answerWith(const RemoteJITApprovalOutcome& outcome, Answer& answer)
    {
        approver->resolve(outcome);
        // Also stops at a further held prompt, because one request may lead to more than one
        // question. Without that condition a second question would be waited on although nobody
        // answers it.
        waitFor([&] { return answer.calls > 0 || !approver->held.isEmpty(); });
    }
    std::shared_ptr<Answer> approvedAtOnce(const BridgeRequest& request)
    {
        auto answer = send(request);
        // Approves prompt after prompt until the reply comes, so callers need not know how many
        // there are. Checking held as well ends the loop if the wait gave up with neither a reply
        // nor a prompt.
        while (answer->calls == 0 && !approver->held.isEmpty())
            answerWith(RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macBiometric()), *answer);
        return answer;
    }
    // For success replies. The ids keep the order of the reply, which the tests compare with the
    // order of the grant store.
    QList<QUuid> grantIDs(const Answer& answer) const
    {
        return AgentJITPreflightResultPayload::fromJson(answer.json().value(QStringLiteral("payload")).toObject())
            .grantIDs;
    }
    QList<BridgeAuditRecord> records() { return audit->readRecords(std::nullopt, std::nullopt); }
    // The identity the handler is expected to store with a grant for this fixture's caller:
    // process name and session scope, with the other fields left at their defaults. The grant test
    // compares it with the stored value for equality, so it has to follow changes to the caller
    // above.
    AgentJITCallerFingerprint fingerprint() const
    {
        AgentJITCallerFingerprint f;
        f.processName = QStringLiteral("cursor");
        f.sessionScope = kScope;
        return f;
    }
};

// The same bytes answer a denial, a timeout, a superseded prompt and a state that changed during
// the prompt. The agent cannot tell them apart; where a record is written, its approvedBy field
// holds the reason.
const QByteArray kAccessDenied = failureEnvelope("notAuthorized", QStringLiteral("Access denied"));
const QByteArray kTooLate =
    failureEnvelope("notAuthorized", QStringLiteral("Access denied: the approval arrived too late"));

// Each row spoils one thing in a request that would otherwise reach the prompt, and compares the
// whole reply byte for byte. The checks at the end cover all rows together: nobody was asked,
// nothing was stored and nothing was recorded.
TEST_F(PreflightTest, RefusalsBeforeAnyPrompt)
{
    const struct {
        const char* name;
        std::function<void(BridgeRequest&)> change;
        QByteArray expected;
    } cases[] = {
        {"command in capitals", [](BridgeRequest& r) { r.context.requestedCommand = QStringLiteral("Exec"); },
         failureEnvelope("invalidRequest",
                         QStringLiteral("Agent JIT preflight requires requestedCommand 'exec' or 'list'"))},
        {"no command", [](BridgeRequest& r) { r.context.requestedCommand.reset(); },
         failureEnvelope("invalidRequest",
                         QStringLiteral("Agent JIT preflight requires requestedCommand 'exec' or 'list'"))},
        {"payload for another command", [](BridgeRequest& r) { r.context.requestedCommand = QStringLiteral("list"); },
         failureEnvelope(
             "invalidRequest",
             QStringLiteral("Agent JIT preflight payload requestedCommand must match the request context"))},
        {"undecodable body", [](BridgeRequest& r) { r.body = QByteArray("[1]"); },
         failureEnvelope("invalidRequest", QStringLiteral("Invalid JIT preflight payload"))},
        {"no body", [](BridgeRequest& r) { r.body.reset(); },
         failureEnvelope("invalidRequest", QStringLiteral("Missing request body"))},
        {"folder without items",
         [](BridgeRequest& r) {
             // This payload is well formed and matches its command, so it passes the earlier
             // checks and fails only when the folder turns out to hold no items.
             r.body = QJsonDocument(
                          AgentJITPreflightPayload{QStringLiteral("exec"), {folderReference("nowhere")}, {}}.toJson())
                          .toJson();
         },
         failureEnvelope("notFound",
                         QStringLiteral("No CLI-enabled password items found for the requested JIT scope"))},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        BridgeRequest request = preflightRequest(QStringLiteral("exec"), {folderReference("work/api")});
        row.change(request);
        const auto answer = send(request);
        // value_or turns an absent reply into an ordinary mismatch, where dereferencing an empty
        // optional would be undefined.
        EXPECT_EQ(answer->data.value_or(QByteArray()), row.expected);
        EXPECT_FALSE(answer->error);
    }
    // Comes after the loop because the rows need a caller. The body is made undecodable too, which
    // shows the order of the checks: a missing caller is reported before the body is looked at.
    caller.reset();
    BridgeRequest request = preflightRequest(QStringLiteral("exec"), {folderReference("work/api")});
    request.body = QByteArray("not json");
    EXPECT_EQ(send(request)->data.value_or(QByteArray()),
              failureEnvelope("invalidRequest", QStringLiteral("Missing caller identity")));
    EXPECT_TRUE(approver->questions.isEmpty());
    EXPECT_TRUE(grants->loadGrants().isEmpty());
    EXPECT_TRUE(records().isEmpty());
}

TEST_F(PreflightTest, APerScopeApprovalStoresAGrantLivingFromTheApproval)
{
    auto answer = send(preflightRequest(QStringLiteral("exec"), {folderReference("work/api")}));
    ASSERT_EQ(approver->questions.size(), 1);
    // The process name "cursor" is shown capitalised, here and in the stored agentName. An exec
    // request also brings list access, which the last words of the prompt announce and the
    // capability check below confirms.
    EXPECT_EQ(
        approver->questions[0].prompt,
        QStringLiteral("Allow Cursor temporary access to CLI-enabled password, API key, certificate, and note "
                       "items in folder 'work/api' and its descendants for 15 seconds, plus scoped list access."));
    EXPECT_EQ(approver->questions[0].itemLabel, QStringLiteral("work/api"));
    EXPECT_EQ(approver->questions[0].command, BridgeRequestType::agentJITPreflight);
    EXPECT_TRUE(approver->questions[0].remoteRequests.isEmpty());
    EXPECT_TRUE(builder->calls.isEmpty()); // remote approval is off: nothing is built

    // The user takes 20 seconds, longer than the 15-second lifetime: still a 15-second grant.
    clockMs = kIssuedMs + 20'000;
    answerWith(RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macPanel()), *answer);
    const QList<AgentJITGrant> stored = grants->loadGrants();
    ASSERT_EQ(stored.size(), 1);
    const AgentJITGrant& grant = stored[0];
    EXPECT_EQ(grantIDs(*answer), QList<QUuid>{grant.id});
    EXPECT_EQ(grant.folderScope, AgentJITFolderScope::folder(QStringLiteral("work/api")));
    EXPECT_EQ(grant.capabilities, (QSet<AgentJITCapability>{AgentJITCapability::exec, AgentJITCapability::list}));
    // The grant file keeps whole seconds.
    EXPECT_EQ(grant.createdAt, date("2026-03-01T12:00:20Z"));
    // Approval at 12:00:20.250 plus 15 seconds is 12:00:35.250, kept as 12:00:35. Counted from the
    // request, the grant would have ended at about 12:00:15, before the user had even answered.
    EXPECT_EQ(grant.expiresAt, date("2026-03-01T12:00:35Z"));
    EXPECT_EQ(grant.approvedBy, QStringLiteral("mac-panel"));
    EXPECT_EQ(grant.agentName, QStringLiteral("Cursor"));
    EXPECT_EQ(grant.callerFingerprint, fingerprint());
    EXPECT_EQ(grant.requestedItems,
              (QList<AgentJITGrantItemReference>{
                  {QStringLiteral("password"), kApiID, QStringLiteral("api"), QStringLiteral("work/api")}}));

    const QList<BridgeAuditRecord> written = records();
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(written[0].command, BridgeRequestType::agentJITPreflight);
    // For an approval the record's itemId is the id of the new grant, in upper case without
    // braces. For a refusal it is the scope path, as EveryOutcomeWritesItsRecordAndTheChainHolds
    // checks.
    EXPECT_EQ(written[0].itemId, grant.id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(written[0].itemName, QStringLiteral("work/api"));
    EXPECT_EQ(written[0].approvedBy, QStringLiteral("mac-panel"));
    EXPECT_EQ(written[0].agentJITGrantID, grant.id);
    EXPECT_EQ(written[0].requestedCommand, QStringLiteral("exec"));

    // The stored grant lets exec read exactly its scope, for this caller, while it lives.
    AgentJITGrantAuthorizer authorizer(grants);
    // 12:00:30.250, which lies between the grant's start at 12:00:20 and its end at 12:00:35. A
    // row that is refused at this time is refused for its scope or its caller and not for its age.
    const QDateTime during = QDateTime::fromMSecsSinceEpoch(kIssuedMs + 30'000, Qt::UTC);
    // The look-alike row guards against comparing paths as plain text: "work/apis" begins with
    // "work/api" but is not below it, while "work/api/v2" is. The last row asks at exactly
    // 12:00:35, so the end of the lifetime is already outside it.
    const struct {
        const char* name;
        AgentJITCapability capability;
        std::optional<QString> folder;
        AgentJITCallerFingerprint caller;
        QDateTime when;
        bool allowed;
    } reads[] = {
        {"its folder", AgentJITCapability::exec, QStringLiteral("work/api"), fingerprint(), during, true},
        {"below it", AgentJITCapability::exec, QStringLiteral("work/api/v2"), fingerprint(), during, true},
        {"list of it", AgentJITCapability::list, QStringLiteral("work/api"), fingerprint(), during, true},
        {"its sibling", AgentJITCapability::exec, QStringLiteral("work/db"), fingerprint(), during, false},
        {"its parent", AgentJITCapability::exec, QStringLiteral("work"), fingerprint(), during, false},
        {"a look-alike", AgentJITCapability::exec, QStringLiteral("work/apis"), fingerprint(), during, false},
        {"the root", AgentJITCapability::exec, std::nullopt, fingerprint(), during, false},
        {"another caller", AgentJITCapability::exec, QStringLiteral("work/api"),
         [&] {
             auto f = fingerprint();
             f.processName = QStringLiteral("claude");
             return f;
         }(),
         during, false},
        {"after it expired", AgentJITCapability::exec, QStringLiteral("work/api"), fingerprint(),
         date("2026-03-01T12:00:35Z"), false},
    };
    for (const auto& row : reads) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(authorizer.authorizeItemAccess(row.capability, row.folder, {}, row.caller, row.when).has_value(),
                  row.allowed);
    }
    EXPECT_TRUE(audit->verify());
}

TEST_F(PreflightTest, ACoveringGrantIsReusedAndMarkedWithoutAsking)
{
    const auto first = approvedAtOnce(preflightRequest(QStringLiteral("exec"), {folderReference("work/api")}));
    const QList<QUuid> ids = grantIDs(*first);
    ASSERT_EQ(ids.size(), 1);
    EXPECT_EQ(approver->questions.size(), 1);

    // Five seconds into a 15-second lifetime, so the first grant is still live and covers the same
    // request.
    clockMs = kIssuedMs + 5'000;
    // The new item lies in a subfolder of the granted scope. It needs no new approval, but the
    // grant's item list has to take it in when the grant is reused.
    vault->passwordList.append(preflightPassword(
        QUuid::fromString(QStringLiteral("a0000000-0000-4000-8000-000000000004")), "api2", "work/api/v2"));
    // Uses send and not approvedAtOnce, so an unwanted prompt would stay open and show in the
    // question count without being approved on the way.
    const auto second = send(preflightRequest(QStringLiteral("exec"), {folderReference("work/api")}));
    EXPECT_EQ(approver->questions.size(), 1); // nothing pending: answered at once
    EXPECT_EQ(grantIDs(*second), ids);
    const AgentJITGrant grant = grants->loadGrants().value(0);
    EXPECT_EQ(grant.lastUsedAt, date("2026-03-01T12:00:05Z"));
    ASSERT_EQ(grant.requestedItems.size(), 2); // the new item below the scope was added
    EXPECT_EQ(grant.requestedItems[1].name, QStringLiteral("api2"));
    EXPECT_EQ(records().size(), 1); // reuse writes no record

    // A list-only grant never covers exec.
    const auto list = approvedAtOnce(preflightRequest(QStringLiteral("list"), {folderReference("tools")}));
    EXPECT_EQ(approver->questions.size(), 2);
    // "tools" now has a live grant, but for list only. The handler has to ask again, and the
    // prompt says why the existing grant is not enough.
    const auto exec = send(preflightRequest(QStringLiteral("exec"), {folderReference("tools")}));
    EXPECT_EQ(approver->questions.size(), 3);
    EXPECT_EQ(approver->questions.last().prompt,
              QStringLiteral("Separate approval required: The active grant for tools and its descendants allows list "
                             "access; the requested exec capability requires separate approval. Allow Cursor temporary "
                             "access to CLI-enabled password, API key, certificate, and note items in folder 'tools' "
                             "and its descendants for 15 seconds, plus scoped list access."));
    answerWith(RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macBiometric()), *exec);
    EXPECT_EQ(exec->data, kAccessDenied);
}

TEST_F(PreflightTest, AWholeVaultListIsApprovedOnceForEveryFolder)
{
    // Three folders are resolved but only one question is asked. Its label and text speak of all
    // folders and say that secret values are not included.
    const auto answer = send(preflightRequest(QStringLiteral("list"), {wholeVault()}));
    ASSERT_EQ(approver->questions.size(), 1);
    EXPECT_EQ(approver->questions[0].itemLabel, QStringLiteral("All folders"));
    EXPECT_EQ(approver->questions[0].prompt,
              QStringLiteral("Allow Cursor temporary scoped list access to CLI-enabled Vault item metadata across all "
                             "resolved folders for 15 seconds. Secret values are not included."));
    answerWith(RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macBiometric()), *answer);
    EXPECT_EQ(approver->questions.size(), 1);
    const QList<AgentJITGrant> stored = grants->loadGrants();
    QStringList scopes;
    for (const AgentJITGrant& grant : stored)
        scopes.append(grant.folderScope.displayPath());
    // Sorted by path and not in vault order: the vault lists api, db and ci, while the grants come
    // out as tools, work/api, work/db. The ids in the reply follow the same order.
    EXPECT_EQ(scopes, (QStringList{QStringLiteral("tools"), QStringLiteral("work/api"), QStringLiteral("work/db")}));
    EXPECT_EQ(grantIDs(*answer), (QList<QUuid>{stored.value(0).id, stored.value(1).id, stored.value(2).id}));
    const QList<BridgeAuditRecord> written = records();
    // The log gets one record per grant, not one per prompt.
    ASSERT_EQ(written.size(), 3);
    for (const auto& record : written)
        EXPECT_EQ(record.approvedBy, QStringLiteral("biometric"));
    EXPECT_TRUE(audit->verify());
}

TEST_F(PreflightTest, WhatChangedDuringThePromptDecides)
{
    using Change = std::function<void(PreflightTest&)>;
    // Each row changes one thing while the prompt is open and then approves. The first row is the
    // control that shows the approval alone succeeds. A rename is harmless, but an item entering
    // or leaving the folder is not: the user would have approved a different set of items.
    const struct {
        const char* name;
        Change change;
        bool stored;
    } cases[] = {
        {"nothing", [](PreflightTest&) {}, true},
        {"the item renamed", [](PreflightTest& t) { t.vault->passwordList[0].name = QStringLiteral("renamed"); }, true},
        {"the item moved out of the folder",
         [](PreflightTest& t) { t.vault->passwordList[0].folderPath = QStringLiteral("elsewhere"); }, false},
        {"another item moved into it",
         [](PreflightTest& t) { t.vault->passwordList[1].folderPath = QStringLiteral("work/api"); }, false},
        {"CLI access switched off", [](PreflightTest& t) { t.store(BridgeSettings::cliAccessEnabledKey, false); },
         false},
        {"the caller replaced", [](PreflightTest& t) { t.revalidated->processName = QStringLiteral("other"); }, false},
        {"the caller gone", [](PreflightTest& t) { t.revalidated.reset(); }, false},
        {"the clock went back", [](PreflightTest& t) { t.clockMs = kIssuedMs - 1; }, false},
        {"a grant for the scope stored meanwhile",
         [](PreflightTest& t) {
             // This grant matches the request in caller, folder and capabilities, so the scope is
             // already covered when the approval arrives. The approval is then refused and no
             // second grant is stored for the same scope.
             AgentJITGrant other;
             other.id = QUuid::createUuid();
             other.callerFingerprint = t.fingerprint();
             other.folderScope = AgentJITFolderScope::folder(QStringLiteral("work/api"));
             other.capabilities = {AgentJITCapability::exec, AgentJITCapability::list};
             other.createdAt = QDateTime::fromMSecsSinceEpoch(kIssuedMs, Qt::UTC);
             other.expiresAt = other.createdAt.addSecs(60);
             t.grants->saveGrant(other);
         },
         false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        PreflightTest& t = *this;
        // Counted anew for each row, because earlier rows leave their audit records, and possibly
        // grants, behind in the shared stores.
        const qsizetype grantsBefore = grants->loadGrants().size();
        const qsizetype recordsBefore = records().size();
        const auto saved = vault->passwordList;
        const auto answer = send(preflightRequest(QStringLiteral("exec"), {folderReference("work/api")}));
        // The change has to happen while the question is open. If a grant from an earlier row
        // still covered the scope, the request would be answered at once and the row would prove
        // nothing.
        ASSERT_EQ(approver->held.size(), 1);
        row.change(t);
        answerWith(RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macBiometric()), *answer);
        const qsizetype grantsAfter = grants->loadGrants().size();
        if (row.stored) {
            EXPECT_EQ(grantIDs(*answer).size(), 1);
            EXPECT_EQ(grantsAfter, grantsBefore + 1);
            EXPECT_EQ(records().size(), recordsBefore + 1);
        } else {
            EXPECT_EQ(answer->data, kAccessDenied);
            // A refusal because the state changed leaves no audit record, unlike a denial, a
            // timeout or a late answer.
            EXPECT_EQ(records().size(), recordsBefore);
            // In that row the change itself stored a grant, so the count rises although the
            // request was refused.
            if (QByteArray(row.name) != "a grant for the scope stored meanwhile") {
                EXPECT_EQ(grantsAfter, grantsBefore);
            }
        }
        // Back to the starting state for the next row; every grant so far is revoked.
        vault->passwordList = saved;
        revalidated = caller;
        clockMs = kIssuedMs;
        store(BridgeSettings::cliAccessEnabledKey, true);
        // Revoked one millisecond before the time at which the next row starts, so the grant is
        // already void then and the next request prompts again.
        for (const AgentJITGrant& grant : grants->loadGrants())
            grants->revokeGrant(grant.id, QDateTime::fromMSecsSinceEpoch(kIssuedMs - 1, Qt::UTC));
    }
    EXPECT_TRUE(audit->verify());
}

TEST_F(PreflightTest, EveryOutcomeWritesItsRecordAndTheChainHolds)
{
    // The late row answers at exactly 90,000 ms, so the end of the window already counts as late.
    // The phone row runs with remote approval off: nothing was offered to the phone, so its
    // approval is refused, yet the record still names the phone behind "denied:".
    const struct {
        const char* name;
        RemoteJITApprovalOutcome outcome;
        std::int64_t answeredAfterMs;
        QByteArray reply; // empty: success
        QString approvedBy;
        QString itemName;
    } cases[] = {
        {"approved",
         RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macBiometric()),
         1'000,
         {},
         QStringLiteral("biometric"),
         QStringLiteral("work/api")},
        {"denied", RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macPanel()), 1'000, kAccessDenied,
         QStringLiteral("denied:mac-panel"), QStringLiteral("work/api")},
        {"timed out", RemoteJITApprovalOutcome::timedOut(), 1'000, kAccessDenied, QStringLiteral("denied:timeout"),
         QStringLiteral("work/api")},
        {"superseded", RemoteJITApprovalOutcome::superseded(), 1'000, kAccessDenied,
         QStringLiteral("denied:superseded"), QStringLiteral("work/api")},
        {"approved after the 90-second window",
         RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macBiometric()), 90'000, kTooLate,
         QStringLiteral("denied:late:biometric"), QStringLiteral("work/api")},
        {"phone approval nobody asked the phone for",
         RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::iPhone(kPhone)), 1'000, kAccessDenied,
         QStringLiteral("denied:") + RemoteJITApprovalAuthorizationPolicy::pairedIPhoneAttribution(kPhone),
         QStringLiteral("work/api")},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The approved row leaves a grant that would cover the same request; without this the
        // following rows would be answered with no prompt.
        for (const AgentJITGrant& grant : grants->loadGrants())
            grants->revokeGrant(grant.id, QDateTime::fromMSecsSinceEpoch(kIssuedMs - 1, Qt::UTC));
        clockMs = kIssuedMs;
        const qsizetype before = records().size();
        const auto answer = send(preflightRequest(QStringLiteral("exec"), {folderReference("work/api")}));
        // Set after send so that the request is issued at kIssuedMs and only the answer comes
        // later. Moving the clock before send would shift both and leave no delay to judge.
        clockMs = kIssuedMs + row.answeredAfterMs;
        answerWith(row.outcome, *answer);
        if (row.reply.isEmpty())
            EXPECT_EQ(grantIDs(*answer).size(), 1);
        else
            EXPECT_EQ(answer->data, row.reply);
        const QList<BridgeAuditRecord> written = records();
        ASSERT_EQ(written.size(), before + 1);
        EXPECT_EQ(written.last().approvedBy, row.approvedBy);
        EXPECT_EQ(written.last().itemName, row.itemName);
        // The record points to the new grant when there is one and repeats the scope path
        // otherwise. last() relies on the store returning the newest grant at the end.
        EXPECT_EQ(written.last().itemId, row.reply.isEmpty()
                                             ? grants->loadGrants().last().id.toString(QUuid::WithoutBraces).toUpper()
                                             : row.itemName);
        EXPECT_EQ(written.last().command, BridgeRequestType::agentJITPreflight);
    }
    EXPECT_TRUE(audit->verify());
}

TEST_F(PreflightTest, TheRemoteSeamOffersSignedRequestsAndFallsBackToThisComputer)
{
    // The buffer is shared by the whole program, so it is emptied before capture begins. The
    // former handler is kept and put back at the end, since Qt has one message handler per
    // process.
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureLog);
    remoteEnabled = true;
    builder->answer = signedForPhone;
    // A request the phone is to decide names the directory the agent works in.
    const auto remoteRequest = [](const QString& command, const QList<AgentJITPreflightReference>& references) {
        BridgeRequest request = preflightRequest(command, references);
        request.context.workingDirectory = QStringLiteral("/home/dev/project");
        return request;
    };

    // Offered and approved by the phone: the grant keeps the signed bounds.
    auto answer = send(remoteRequest(QStringLiteral("exec"), {folderReference("work/api")}));
    ASSERT_EQ(builder->calls.size(), 1);
    ASSERT_EQ(builder->calls[0].size(), 1);
    // A reference into builder->calls, which the next send appends to. Use it only until then,
    // because growing the list may move its elements.
    const RemoteJITApprovalDescriptorInput& input = builder->calls[0][0];
    EXPECT_EQ(input.bridgeRequestID, kRequestId);
    EXPECT_EQ(input.requestIssuedAtMilliseconds, kIssuedMs);
    // 1'772'366'415'250: the phone signs a fixed end, 15 seconds after the request and to the
    // millisecond. The input must therefore be settled before the question is asked.
    EXPECT_EQ(input.grantExpiresAtMilliseconds, kIssuedMs + 15'000);
    EXPECT_EQ(input.capabilities, (QList<AgentJITCapability>{AgentJITCapability::exec, AgentJITCapability::list}));
    EXPECT_EQ(input.requestedItems, (QList<RemoteJITApprovalItemReference>{
                                        {kApiItem, RemoteJITApprovalItemKind::password, QStringLiteral("work/api")}}));
    EXPECT_EQ(approver->questions.last().remoteRequests.size(), 1);
    clockMs = kIssuedMs + 3'000;
    answerWith(RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::iPhone(kPhone)), *answer);
    AgentJITGrant grant = grants->loadGrants().value(0);
    EXPECT_EQ(grantIDs(*answer), QList<QUuid>{grant.id});
    EXPECT_EQ(grant.approvedBy, RemoteJITApprovalAuthorizationPolicy::pairedIPhoneAttribution(kPhone));
    // The approval came after 3 seconds, yet the grant begins at the time of the request. An
    // approval on this computer starts the lifetime at the answer; one from the phone cannot,
    // because start and end are part of what was signed.
    EXPECT_EQ(grant.createdAt, date("2026-03-01T12:00:00Z"));
    EXPECT_EQ(grant.expiresAt, date("2026-03-01T12:00:15Z"));
    // Without this the next request for the same folder would be covered and would not prompt.
    grants->revokeGrant(grant.id, QDateTime::fromMSecsSinceEpoch(kIssuedMs, Qt::UTC));

    // The phone answers after the grant it signed would have ended: refused as late.
    clockMs = kIssuedMs;
    answer = send(remoteRequest(QStringLiteral("exec"), {folderReference("work/api")}));
    // Exactly the signed end, 12:00:15.250. That is far inside the 90 seconds a local answer may
    // take, so here the end of the grant is what makes the answer late.
    clockMs = kIssuedMs + 15'000;
    answerWith(RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::iPhone(kPhone)), *answer);
    EXPECT_EQ(answer->data, kTooLate);
    EXPECT_EQ(records().last().approvedBy,
              QStringLiteral("denied:late:") + RemoteJITApprovalAuthorizationPolicy::pairedIPhoneAttribution(kPhone));
    EXPECT_TRUE(logged.isEmpty());

    // A builder that answers something else than asked, or fails: nothing offered, a log line,
    // and this computer still asks.
    const struct {
        // Each script alters the builder for its own row and those after it. "not paired" comes
        // last because its flag is not reset and would hide the other two faults.
        const char* name;
        std::function<void()> script;
        QString line;
    } faults[] = {
        {"reordered or changed",
         [&] {
             builder->answer = [](const QList<RemoteJITApprovalDescriptorInput>& inputs) {
                 auto requests = signedForPhone(inputs);
                 // One millisecond is enough: the request no longer carries the input that was
                 // asked for, so the handler must not offer it to the phone.
                 requests[0].descriptor.normalizedInput.grantExpiresAtMilliseconds += 1;
                 return requests;
             };
         },
         QStringLiteral("remote-request-batch-mismatch")},
        {"too few",
         [&] {
             builder->answer = [](const QList<RemoteJITApprovalDescriptorInput>&) {
                 return QList<RemoteJITApprovalRequest>{};
             };
         },
         QStringLiteral("remote-request-batch-mismatch")},
        {"not paired", [&] { builder->throwNotPaired = true; },
         QStringLiteral("remote-request-build-rejected: notPaired")},
    };
    for (const auto& row : faults) {
        SCOPED_TRACE(row.name);
        logged.clear();
        row.script();
        clockMs = kIssuedMs;
        // Each row ends in a denial, so no grant for "tools" is ever stored and every row reaches
        // the prompt.
        answer = send(remoteRequest(QStringLiteral("exec"), {folderReference("tools")}));
        EXPECT_TRUE(approver->questions.last().remoteRequests.isEmpty());
        EXPECT_EQ(logged, QStringList{row.line});
        answerWith(RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macBiometric()), *answer);
        EXPECT_EQ(answer->data, kAccessDenied);
    }

    // With the switch off the builder is never called.
    remoteEnabled = false;
    // The builder still has throwNotPaired set, but it records a call before failing, so an
    // unwanted call would show in this count.
    const qsizetype calls = builder->calls.size();
    answer = send(remoteRequest(QStringLiteral("exec"), {folderReference("tools")}));
    answerWith(RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macBiometric()), *answer);
    EXPECT_EQ(builder->calls.size(), calls);
    qInstallMessageHandler(previous);
    EXPECT_TRUE(audit->verify());
}

// The tool as a real process on the bridge socket, the host serving it from this process: the
// test answers each prompt while the tool waits.
TEST_F(PreflightTest, EndToEndOverTheSocket)
{
    const QString socket = LocalRpcServer::defaultSocketPath(paths());
    XPCListenerManager listener(*handler, peerProgram(), {}, socket);
    listener.start();
    // Runs the tool as a child process and serves it from this same thread: the loop has to keep
    // processing events, or the host could not answer and the tool would wait in vain. onPrompt
    // must resolve the held question, since it is called again on each turn while one is open.
    const auto run = [&](const BridgeRequest& request, const std::function<void()>& onPrompt,
                         Method method = Method::addItem) {
        QProcess tool;
        tool.setProcessEnvironment(peerEnvironment(QStringLiteral("agent-preflight-over-socket"), home.environment()));
        tool.start(peerProgram(), peerArguments(QStringLiteral("agent-preflight-over-socket"),
                                                {socket, QString::fromLatin1(BridgeCoder::encode(request).toBase64()),
                                                 QString::number(int(method))}));
        // Ends the loop after a minute if the tool hangs, so a broken exchange fails the test and
        // does not block it.
        const QDeadlineTimer deadline(60'000);
        while (tool.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (!approver->held.isEmpty())
                onPrompt();
            tool.waitForFinished(5);
        }
        // Refusals pass this check as well, because the tool exits with 0 whenever a reply
        // arrived. Only a lost reply or an exception makes it fail.
        EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().constData();
        return QByteArray::fromBase64(tool.readAllStandardOutput());
    };
    const auto approve = [&] {
        approver->resolve(RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macBiometric()));
    };
    // Does for the raw bytes from the tool what grantIDs does for an in-process Answer.
    const auto grantsIn = [](const QByteArray& reply) {
        return AgentJITPreflightResultPayload::fromJson(
                   json::parseObject(reply).value(QStringLiteral("payload")).toObject())
            .grantIDs;
    };

    // Two folder scopes of a whole-vault list: one prompt.
    vault->passwordList = {preflightPassword(kApiItem, "api", "work/api"),
                           preflightPassword(kToolsItem, "ci", "tools")};
    const QByteArray batched = run(preflightRequest(QStringLiteral("list"), {wholeVault()}), approve);
    EXPECT_EQ(approver->questions.size(), 1);
    const QList<AgentJITGrant> listGrants = grants->loadGrants();
    ASSERT_EQ(listGrants.size(), 2);
    EXPECT_EQ(grantsIn(batched), (QList<QUuid>{listGrants[0].id, listGrants[1].id}));
    EXPECT_EQ(listGrants[0].folderScope.displayPath(), QStringLiteral("tools"));

    // Covered already: answered at once, nobody asked.
    EXPECT_EQ(grantsIn(run(preflightRequest(QStringLiteral("list"), {folderReference("tools")}), approve)),
              QList<QUuid>{listGrants[0].id});
    EXPECT_EQ(approver->questions.size(), 1);

    // An exec scope whose item leaves while the user is asked: refused, nothing stored.
    vault->passwordList.append(preflightPassword(kDbItem, "db", "work/api"));
    // The list grant for "work/api" does not cover exec, so this request prompts. The second item
    // sits in the folder when the question is asked and leaves before the approval, so the
    // approved set is no longer the current one.
    const QByteArray moved = run(preflightRequest(QStringLiteral("exec"), {folderReference("work/api")}), [&] {
        vault->passwordList.last().folderPath = QStringLiteral("work/db");
        approve();
    });
    EXPECT_EQ(moved, kAccessDenied);
    EXPECT_EQ(grants->loadGrants().size(), 2);

    // Approved: exactly one exec grant, which then authorises exec reads of its scope only.
    const QByteArray exec = run(preflightRequest(QStringLiteral("exec"), {folderReference("work/api")}), approve);
    // The new grant is third, after the two list grants; the refused attempt before it added none.
    const QList<AgentJITGrant> all = grants->loadGrants();
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(grantsIn(exec), QList<QUuid>{all[2].id});

    // The agent's exec reads: the item of the granted folder is served, the others are refused.
    readStores->vaultMetadata->savePasswords(vault->passwordList);
    for (const PasswordMetadata& item : vault->passwordList)
        readStores->vaultSecrets->savePassword(QByteArray("secret of ") + item.name.toUtf8(), item.id);
    agentChain = true;
    readClockMs = kIssuedMs + 1'000;
    const QByteArray noGrant = failureEnvelope(
        "policyDenied",
        QStringLiteral("Agent exec secret reads require a valid JIT preflight grant for this item scope."));
    // "api" lies in the folder with the exec grant. "db" lies in "work/db", which has no grant.
    // "ci" lies in "tools", which has a grant, but one for list only, and that does not release a
    // secret.
    const struct {
        const char* query;
        std::optional<QByteArray> secret; // none: refused
    } reads[] = {{"api", QByteArray("secret of api")}, {"db", std::nullopt}, {"ci", std::nullopt}};
    for (const auto& row : reads) {
        SCOPED_TRACE(row.query);
        BridgeRequest read = makeRequest(BridgeRequestType::getPassword);
        read.context.isTTY = false;
        read.context.requestedCommand = QStringLiteral("exec");
        read.query = QString::fromLatin1(row.query);
        // The empty callback answers no prompt, because a read is not supposed to raise one.
        // Prompts are counted after the loop.
        const QByteArray bytes = run(
            read, [] {}, Method::getPassword);
        if (row.secret) {
            EXPECT_EQ(json::parseObject(bytes)
                          .value(QStringLiteral("payload"))
                          .toObject()
                          .value(QStringLiteral("password"))
                          .toString(),
                      QString::fromLatin1(*row.secret));
        } else {
            EXPECT_EQ(bytes, noGrant);
        }
    }
    // The three questions are the whole-vault list, the refused exec request and the approved one.
    EXPECT_EQ(approver->questions.size(), 3); // the reads asked nobody
    // The read at 12:00:01.250 marked the exec grant as used, kept in whole seconds. The time
    // comes from readClockMs, since clockMs has not moved.
    EXPECT_EQ(grants->loadGrants()[2].lastUsedAt, date("2026-03-01T12:00:01Z"));
    // Past the grant's end the same read is refused.
    readClockMs = kIssuedMs + 16'000;
    BridgeRequest late = makeRequest(BridgeRequestType::getPassword);
    late.context.isTTY = false;
    late.context.requestedCommand = QStringLiteral("exec");
    late.query = QStringLiteral("api");
    EXPECT_EQ(run(
                  late, [] {}, Method::getPassword),
              noGrant);
    EXPECT_TRUE(audit->verify());
}

} // namespace
