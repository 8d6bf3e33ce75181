// The list request under each regime: a person (approval or session), a bare agent, an agent with
// list grants, an automation credential in every state, and the workspace metadata request.
#include "HandlerTestSupport.h"

#include "AuthenticatorData/KeychainError.h"
#include "BridgeHost/policy/grants/AgentJITCallerContext.h"
#include "bridge/AgentJITCallerFingerprint.h"
#include "bridge/AgentJITGrantStore.h"

#include "bridge/WorkspaceMetadataRequestPayload.h"

#include <QFile>

using namespace kestrow;
using namespace kestrow::testing;
using Method = KestrowBridgeXPCProtocol::Method;
using Lookup = AutomationCredentialLookup::Result;

namespace {

const QUuid kCredential = QUuid::fromString(QStringLiteral("11111111-2222-3333-4444-555555555555"));
// Read once at program start, so that all times in the fixture are offsets from one instant.
const QDateTime kNow = QDateTime::currentDateTimeUtc();

// No folder means the record lies outside every folder, which matters for the scoped listings
// below.
PasswordMetadata password(const QString& name, std::optional<QString> folder, bool cli)
{
    PasswordMetadata record;
    record.id = QUuid::createUuid();
    record.name = name;
    record.folderPath = std::move(folder);
    record.isCliEnabled = cli;
    record.createdAt = record.modifiedAt = kNow;
    return record;
}

// Qt returns empty objects and arrays for missing keys, so an error reply counts as 0 accounts.
// Tests that need to tell the two apart also look for the error.
int accountCount(const QJsonObject& reply)
{
    return int(reply.value(QStringLiteral("payload")).toObject().value(QStringLiteral("accounts")).toArray().size());
}

// Sets up one vault and one account and lets each test vary who is asking. Credential lookups,
// agent grants and the machine id are supplied here, while approvals, sessions and the audit log
// come from the base fixture.
class ListTest : public HandlerFixture {
public:
    // No value stands for a missing credential file. The lookup reads this on each request, so a
    // test can change it without calling rebuild().
    std::optional<Lookup> credential;
    // The liveness callback reports every terminal session as active, so a grant is not dropped
    // here because its terminal is gone.
    std::shared_ptr<AgentJITGrantStore> grants = std::make_shared<AgentJITGrantStore>(
        AgentJITGrantStore::defaultFilePath(paths()),
        [](const std::optional<QString>&, std::optional<std::uint64_t>) { return TerminalSessionLiveness::active; });

    ListTest()
    {
        // Each record covers one rule: "api" lies in a subfolder of Work, "off" is closed to the
        // CLI, "home" is in another folder and "loose" in none. A person gets all five, a Work
        // scope gives "db" and "api", and a global credential gets all but "off".
        vault->passwordList = {password(QStringLiteral("db"), QStringLiteral("Work"), true),
                               password(QStringLiteral("api"), QStringLiteral("Work/API"), true),
                               password(QStringLiteral("off"), QStringLiteral("Work"), false),
                               password(QStringLiteral("home"), QStringLiteral("Home"), true),
                               password(QStringLiteral("loose"), std::nullopt, true)};
        BridgeAccount account;
        account.id = QUuid::createUuid();
        account.issuer = QStringLiteral("GitHub");
        accounts = {account};
        rebuild();
    }

    // Builds a handler with this fixture's grants, credential lookup and machine id in place of
    // the base fixture's.
    void rebuild()
    {
        XPCRequestHandler::Configuration c = configuration();
        c.agentJITGrantStore = grants;
        c.automationCredentialLookupProvider = [this](const QUuid& id) -> Lookup {
            if (!credential)
                return AutomationCredentialLookup::FileMissing{};
            // Acts like a store that holds one record: a request for another id gets
            // CredentialNotFound, even though a record is set.
            if (const auto* found = std::get_if<AutomationCredentialLookup::Found>(&*credential);
                found && found->record.id != id)
                return AutomationCredentialLookup::CredentialNotFound{};
            return *credential;
        };
        // Has to equal the machineId in record(), or each credential would be refused as belonging
        // to another machine.
        c.currentMachineIdProvider = [] { return std::optional<QString>(QStringLiteral("machine-1")); };
        handler = std::make_unique<XPCRequestHandler>(c);
    }

    // A credential that passes every check; the tests spoil one field at a time. A scope of
    // nullopt covers all folders.
    static AutomationCredentialLookup::CredentialRecord record(std::optional<QString> scope)
    {
        AutomationCredentialLookup::CredentialRecord r;
        r.id = kCredential;
        r.scope = std::move(scope);
        r.expiresAt = kNow.addSecs(3600);
        r.machineId = QStringLiteral("machine-1");
        r.allowedCommands = {CapabilityCommand::list, CapabilityCommand::exec};
        return r;
    }

    // Passing nullopt leaves requestedCommand unset, which is not the same as asking for "list".
    BridgeRequest listRequest(std::optional<QString> command = QStringLiteral("list"))
    {
        BridgeRequest request = makeRequest(BridgeRequestType::list);
        request.context.requestedCommand = std::move(command);
        return request;
    }

    // Takes the request by value, so the caller's copy stays a person's. The missing terminal and
    // the runtime context are set together to give the shape of an agent's request.
    static BridgeRequest asAgent(BridgeRequest request)
    {
        request.context.isTTY = false;
        request.context.agentRuntimeContext = AgentRuntimeContext{};
        return request;
    }

    void grantList(AgentJITFolderScope scope)
    {
        AgentJITGrant grant;
        grant.id = QUuid::createUuid();
        grant.agentName = QStringLiteral("Claude");
        // The fingerprint is computed from the same request shape and caller that the test will
        // send. If asAgent or listRequest changes, both sides change together and the grant still
        // matches.
        grant.callerFingerprint = *AgentJITCallerContext::callerFingerprint(asAgent(listRequest()), caller);
        grant.folderScope = std::move(scope);
        grant.capabilities = {AgentJITCapability::list};
        // Starts a minute in the past and ends an hour ahead, so the grant is in force while the
        // test runs.
        grant.createdAt = kNow.addSecs(-60);
        grant.expiresAt = kNow.addSecs(3600);
        grant.approvedBy = QStringLiteral("biometric");
        grants->saveGrant(grant);
    }

    QString kestrowDir() const { return paths().kestrowDir(); }
    // Reads the log again on each call, so every check sees the records written up to then.
    QList<BridgeAuditRecord> audited() { return audit->readRecords(std::nullopt, std::nullopt); }
};

// A person's listing is not filtered: it includes "off", which is closed to the CLI, and the
// accounts.
TEST_F(ListTest, APersonIsAskedOnceAndGetsEverything)
{
    const Answer approved = call(Method::list, listRequest());
    ASSERT_EQ(approver->questions.size(), 1);
    EXPECT_EQ(approver->questions[0].prompt, QStringLiteral("Allow CLI to list items"));
    const QJsonObject reply = approved.json();
    EXPECT_EQ(passwordNames(reply), (QStringList{"db", "api", "off", "home", "loose"}));
    EXPECT_EQ(accountCount(reply), 1);
    const std::optional<BridgeSession> session = sessions->session(kScope);
    ASSERT_TRUE(session);
    EXPECT_EQ(reply.value(QStringLiteral("sessionToken")).toString(), session->sessionToken);
    // One audit record for the whole listing, not one per item.
    ASSERT_EQ(audited().size(), 1);
    EXPECT_EQ(audited()[0].approvedBy, QStringLiteral("biometric"));
    EXPECT_EQ(audited()[0].itemId, QStringLiteral("list"));

    BridgeRequest again = listRequest();
    // The session accepts a request only once, so the reuse needs an id of its own.
    again.id = QUuid::createUuid();
    again.sessionToken = session->sessionToken;
    const QJsonObject onSession = call(Method::list, again).json();
    EXPECT_EQ(approver->questions.size(), 1);
    // The caller already holds the token, so it is not handed out again.
    EXPECT_FALSE(onSession.contains(QStringLiteral("sessionToken")));
    EXPECT_EQ(passwordNames(onSession).size(), 5);
    EXPECT_EQ(audited().last().approvedBy, QStringLiteral("session"));
}

TEST_F(ListTest, AnotherCommandIsAskedInItsOwnWordsAndNotAudited)
{
    call(Method::list, listRequest(QStringLiteral("workspace status")));
    ASSERT_EQ(approver->questions.size(), 1);
    EXPECT_EQ(approver->questions[0].prompt, QStringLiteral("Allow CLI to run 'workspace status'"));
    EXPECT_TRUE(audited().isEmpty());

    // The tool's lookup before a read in a folder: the approval names the command as typed, with
    // its kind, name and folder.
    BridgeRequest lookup = listRequest(QStringLiteral("get"));
    lookup.context.fullCommand = QStringLiteral("kestrow get password deploy --folder Work");
    call(Method::list, lookup);
    // Asked a second time although the first approval succeeded, as this request carries no
    // session token.
    ASSERT_EQ(approver->questions.size(), 2);
    EXPECT_EQ(approver->questions[1].prompt,
              QStringLiteral("Allow CLI to run 'kestrow get password deploy --folder Work'"));
}

TEST_F(ListTest, RefusalsOfTheListFlow)
{
    // setUp may change the fixture, the request or both. The expected value is the complete reply,
    // so the error code and the wording are both fixed.
    struct Row {
        const char* name;
        std::function<void(ListTest&, BridgeRequest&)> setUp;
        QByteArray expected;
    };
    const Row rows[] = {
        {"approval denied",
         [](ListTest& t, BridgeRequest&) { t.approver->answer = RemoteJITApprovalOutcome::timedOut(); },
         failureEnvelope("notAuthorized", QStringLiteral("Access denied"))},
        {"session not recorded",
         [](ListTest& t, BridgeRequest&) {
             // A plain file where the directory belongs makes it impossible to store the session.
             // This works only while no directory exists at that path, so rows that would create
             // one must come later.
             QFile blocker(t.kestrowDir());
             blocker.open(QIODevice::WriteOnly);
         },
         failureEnvelope("appUnavailable", QStringLiteral("Session creation failed"))},
        {"bare agent asking to list", [](ListTest&, BridgeRequest& r) { r = asAgent(r); },
         failureEnvelope("policyDenied", QStringLiteral("Agent list requests require a valid JIT preflight grant for a "
                                                        "supported Vault scope."))},
        {"bare agent asking for get",
         [](ListTest&, BridgeRequest& r) {
             // The order counts: asAgent returns a whole request that replaces r, and the command
             // is changed on the result. An agent asking for "get" is pointed to exec, while one
             // asking for "list" is told about grants.
             r = asAgent(r);
             r.context.requestedCommand = QStringLiteral("get");
         },
         failureEnvelope("policyDenied",
                         QStringLiteral("Agent JIT grants do not allow kestrow get. Use kestrow exec with "
                                        "an approved JIT grant to inject secrets into a command."))},
        {"cli switch off", [](ListTest& t, BridgeRequest&) { t.store(BridgeSettings::cliAccessEnabledKey, false); },
         failureEnvelope("policyDenied", QStringLiteral("CLI access is disabled"))},
        {"not a list type", [](ListTest&, BridgeRequest& r) { r.type = BridgeRequestType::getPassword; },
         failureEnvelope("invalidRequest", QStringLiteral("Invalid list request type"))},
        {"over ssh", [](ListTest&, BridgeRequest& r) { r.context.isSSH = true; },
         failureEnvelope("policyDenied", QStringLiteral("SSH access not allowed"))},
        {"vault cannot load",
         [](ListTest& t, BridgeRequest&) {
             // Approval succeeds here and the failure comes from the vault afterwards, so the
             // reply carries the keychain's message behind a prefix.
             t.vault->loadFailure = std::make_exception_ptr(KeychainError::itemNotFound());
         },
         failureEnvelope("appUnavailable", QStringLiteral("Failed to list items: Keychain item not found"))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BridgeRequest request = listRequest();
        row.setUp(*this, request);
        EXPECT_EQ(call(Method::list, request).data, row.expected);
        // This and the next three lines undo whatever a row may have changed, so that no row
        // depends on the one before it.
        approver->answer = RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macBiometric());
        vault->loadFailure = nullptr;
        store(BridgeSettings::cliAccessEnabledKey, true);
        // Removes the blocking file of the session row. QFile::remove does not delete directories,
        // so in other rows an existing directory stays.
        QFile::remove(kestrowDir());
    }
    // None of the refusals leaves an audit record, not even the one where approval was given and
    // the vault then failed.
    EXPECT_TRUE(audited().isEmpty());
}

// An agent that asks for "list" without a grant is refused, but one with no command or with "exec"
// gets a successful reply with nothing in it. The tool can go on, and nothing about the vault is
// disclosed.
TEST_F(ListTest, ABareAgentThatDidNotAskToListSeesNothing)
{
    for (const std::optional<QString>& command :
         {std::optional<QString>(), std::optional<QString>(QStringLiteral("exec"))}) {
        const QJsonObject reply = call(Method::list, asAgent(listRequest(command))).json();
        EXPECT_TRUE(passwordNames(reply).isEmpty());
        EXPECT_EQ(accountCount(reply), 0);
        // An error reply would also have no names and no accounts; this check tells the empty
        // success from a failure.
        EXPECT_FALSE(reply.contains(QStringLiteral("error")));
    }
    EXPECT_TRUE(approver->questions.isEmpty());
    EXPECT_TRUE(audited().isEmpty());
}

TEST_F(ListTest, AnAgentWithAListGrantSeesItsFolderWithoutBeingAsked)
{
    grantList(AgentJITFolderScope::folder(QStringLiteral("Work")));
    const QJsonObject reply = call(Method::list, asAgent(listRequest())).json();
    // The grant for Work reaches into Work/API. "off" lies in Work too but is closed to the CLI,
    // so it is left out.
    EXPECT_EQ(passwordNames(reply), (QStringList{"db", "api"}));
    // Accounts belong to no vault folder in this listing, and a folder grant does not open them.
    EXPECT_EQ(accountCount(reply), 0);
    EXPECT_TRUE(approver->questions.isEmpty());
    ASSERT_EQ(audited().size(), 1);
    // The log records use of a grant as "session", the same word as for a person's session.
    EXPECT_EQ(audited()[0].approvedBy, QStringLiteral("session"));
}

TEST_F(ListTest, ADirectTerminalWithAnAgentProcessIsAPerson)
{
    // Only the process chain mentions an agent; the request itself has no agent context. The
    // caller is therefore treated as a person, with an approval and an unfiltered listing.
    agentChain = true;
    const QJsonObject reply = call(Method::list, listRequest()).json();
    EXPECT_EQ(approver->questions.size(), 1);
    EXPECT_EQ(passwordNames(reply).size(), 5);
    EXPECT_EQ(accountCount(reply), 1);
}

TEST_F(ListTest, AutomationCredentialsInEveryState)
{
    struct Row {
        const char* name;
        std::optional<QString> id;
        // No value makes the lookup answer FileMissing, as in the "no credential file" row.
        std::optional<Lookup> lookup;
        std::optional<QString> command;
        QString message; // empty: served
        QStringList names;
    };
    // Each variant starts from a valid record and breaks one field, so the message in its row can
    // only come from that field.
    auto revoked = record(QStringLiteral("Work"));
    revoked.revokedAt = kNow.addSecs(-5);
    auto expired = record(QStringLiteral("Work"));
    expired.expiresAt = kNow.addSecs(-1);
    auto elsewhere = record(QStringLiteral("Work"));
    elsewhere.machineId = QStringLiteral("machine-2");
    auto execOnly = record(QStringLiteral("Work"));
    execOnly.allowedCommands = {CapabilityCommand::exec};
    // The id is sent as text and must parse back to kCredential for the lookup to find the record.
    const QString id = json::uuidText(kCredential);
    const Row rows[] = {
        {"folder scope",
         id,
         AutomationCredentialLookup::Found{record(QStringLiteral("Work"))},
         QStringLiteral("list"),
         {},
         {"db", "api"}},
        {"global scope",
         id,
         AutomationCredentialLookup::Found{record(std::nullopt)},
         QStringLiteral("list"),
         {},
         {"db", "api", "home", "loose"}},
        {"empty id",
         QString(),
         AutomationCredentialLookup::Found{record(std::nullopt)},
         QStringLiteral("list"),
         QStringLiteral("Automation request is missing a valid credential ID."),
         {}},
        {"unknown id",
         QStringLiteral("99999999-2222-3333-4444-555555555555"),
         AutomationCredentialLookup::Found{record(std::nullopt)},
         QStringLiteral("list"),
         QStringLiteral("Automation credential not found in local store."),
         {}},
        {"no credential file",
         id,
         std::nullopt,
         QStringLiteral("list"),
         QStringLiteral("Automation credential store is missing or unreadable. Recreate the credential."),
         {}},
        {"revoked",
         id,
         AutomationCredentialLookup::Found{revoked},
         QStringLiteral("list"),
         QStringLiteral("Automation credential is revoked."),
         {}},
        {"expired",
         id,
         AutomationCredentialLookup::Found{expired},
         QStringLiteral("list"),
         QStringLiteral("Automation credential is expired."),
         {}},
        {"another machine",
         id,
         AutomationCredentialLookup::Found{elsewhere},
         QStringLiteral("list"),
         QStringLiteral("Automation credential is not valid for this machine."),
         {}},
        {"command not allowed",
         id,
         AutomationCredentialLookup::Found{execOnly},
         QStringLiteral("list"),
         QStringLiteral("Automation credential does not permit 'list'."),
         {}},
        {"no requested command",
         id,
         AutomationCredentialLookup::Found{record(std::nullopt)},
         std::nullopt,
         QStringLiteral("Automation request is missing 'requestedCommand'. Upgrade the CLI."),
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        credential = row.lookup;
        BridgeRequest request = listRequest(row.command);
        request.context.automationCredentialID = row.id;
        // Automation runs without a terminal. No agent context is set, so the credential id is
        // what selects this path.
        request.context.isTTY = false;
        const Answer answer = call(Method::list, request);
        if (row.message.isEmpty()) {
            // Adds the raw reply to the output of a failing check, which shows the refusal text
            // when a row that should be served is not.
            SCOPED_TRACE(answer.data.value_or(QByteArray()).constData());
            EXPECT_EQ(passwordNames(answer.json()), row.names);
            // Accounts are withheld even under the global scope; a credential covers passwords
            // only in this listing.
            EXPECT_EQ(accountCount(answer.json()), 0);
            // Fatal, because last() on an empty list is not allowed.
            ASSERT_FALSE(audited().isEmpty());
            EXPECT_EQ(audited().last().approvedBy, QStringLiteral("automation"));
        } else {
            EXPECT_EQ(answer.data, failureEnvelope("policyDenied", row.message));
        }
    }
    // Holds for served and refused rows alike: automation does not fall back to asking a person.
    EXPECT_TRUE(approver->questions.isEmpty());
}

// The request names a folder and the items it wants to know about, and is answered without an
// approval. Its folder has to agree with the workspace it claims to run in.
TEST_F(ListTest, WorkspaceMetadataIsCheckedByItsFilterAndAudited)
{
    BridgeRequest request = makeRequest(BridgeRequestType::workspaceMetadata);
    request.context.requestedCommand = QStringLiteral("workspace status");
    request.context.workspaceContext =
        WorkspaceRuntimeContext{QStringLiteral("api"), QStringLiteral("api"), QStringLiteral("Work")};
    // The body names Work, the same folder as the workspace context above; the second half of the
    // test breaks this agreement.
    request.body = BridgeCoder::encode(WorkspaceMetadataRequestPayload{
        QStringLiteral("Work"),
        WorkspaceMetadataMode::status,
        {{WorkspaceMetadataItemType::password, QStringLiteral("db"), QStringLiteral("Work")}}});
    const QJsonObject reply = call(Method::list, request).json();
    // "api" would also fall under Work, but the filter asks only for "db", so the folder alone
    // does not widen the answer.
    EXPECT_EQ(passwordNames(reply), QStringList{"db"});
    EXPECT_TRUE(approver->questions.isEmpty());
    ASSERT_EQ(audited().size(), 1);
    EXPECT_EQ(audited()[0].command, BridgeRequestType::workspaceMetadata);
    // The record names the folder as item id and the workspace as item name, since no single
    // password stands for the request.
    EXPECT_EQ(audited()[0].itemId, QStringLiteral("Work"));
    EXPECT_EQ(audited()[0].itemName, QStringLiteral("api"));
    EXPECT_EQ(audited()[0].approvedBy, QStringLiteral("workspace-metadata"));

    // Changes the context only. The body still says Work, so the two disagree and the request is
    // refused.
    request.context.workspaceContext->kestrowFolder = QStringLiteral("Home");
    EXPECT_EQ(call(Method::list, request).data,
              failureEnvelope("policyDenied",
                              QStringLiteral("Workspace metadata scope does not match the active workspace.")));
    // The folder mismatch is still in the request, yet the reply is about CLI access: that switch
    // is checked before the scope.
    store(BridgeSettings::cliAccessEnabledKey, false);
    EXPECT_EQ(call(Method::list, request).data,
              failureEnvelope("policyDenied", QStringLiteral("CLI access is disabled")));
}

} // namespace
