// The request handler: its error replies, its gates, and the session, audit and export requests.
#include "HandlerTestSupport.h"

#include "bridge/AuditVerifyPayload.h"
#include "bridge/ExportAccountsPayload.h"

#include <QDir>
#include <QFile>

using namespace kestrow;
using namespace kestrow::testing;
using Method = KestrowBridgeXPCProtocol::Method;

namespace {

// Adds nothing to HandlerFixture; it gives these tests a suite name of their own. The handler, the
// approver that records its questions, the session store and the audit log all come from the
// fixture, so a test changes those members first, sends a request through call() and then reads
// them back.
class XPCRequestHandlerTest : public HandlerFixture {};

// A request that cannot be decoded is reported through the error half of the reply, with no data.
// The gate refusals further down do the opposite: they are ordinary data holding a failure
// envelope.
TEST_F(XPCRequestHandlerTest, UndecodableRequestsAreAnsweredWithTheBridgeErrorOfTheirMethod)
{
    // The names are spelled out by hand because they appear in the error message, so a method
    // wired to the wrong name fails here. A new method needs its own row.
    const std::pair<Method, const char*> methods[] = {
        {Method::status, "status"},
        {Method::unlock, "unlock"},
        {Method::lock, "lock"},
        {Method::getOTP, "getOTP"},
        {Method::getPassword, "getPassword"},
        {Method::getAPIKey, "getAPIKey"},
        {Method::getCertificate, "getCertificate"},
        {Method::getNote, "getNote"},
        {Method::getSSH, "getSSH"},
        {Method::list, "list"},
        {Method::auditVerify, "auditVerify"},
        {Method::exportAccounts, "exportAccounts"},
        {Method::addItem, "addItem"},
        {Method::updateItem, "updateItem"},
        {Method::deleteItem, "deleteItem"},
    };
    for (const auto& [method, name] : methods) {
        SCOPED_TRACE(name);
        // Three ways to fail: bytes that are not JSON, a well-formed object that lacks the rest of
        // a request, and no bytes at all.
        for (const QByteArray& bytes : {QByteArray("not json"), QByteArray(R"({"id":"x"})"), QByteArray()}) {
            const Answer answer = callBytes(method, bytes);
            // Exactly one answer: zero would leave the caller waiting, and two would answer the
            // same call twice.
            EXPECT_EQ(answer.calls, 1);
            EXPECT_FALSE(answer.data);
            // An ASSERT rather than an EXPECT, since the lines below dereference the error.
            ASSERT_TRUE(answer.error);
            EXPECT_EQ(answer.error->domain, QStringLiteral("com.kestrow.bridge.xpc"));
            EXPECT_EQ(answer.error->code, -1);
            EXPECT_EQ(answer.error->message, QStringLiteral("Failed to decode %1 request").arg(QLatin1String(name)));
            EXPECT_EQ(answer.error->bridgeErrorCode, BridgeErrorCode::invalidRequest);
        }
    }
    // Checked once after the loops, so it covers all 45 calls, 15 methods with three inputs each:
    // nobody is asked to approve something that could not be read.
    EXPECT_TRUE(approver->questions.isEmpty());
}

// --- The gates --------------------------------------------------------------------------------

struct GateCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    Method method;
    // Turns an otherwise acceptable request into the refused one. It also receives the fixture,
    // because some gates depend on the caller or the settings and not on the request.
    std::function<void(BridgeRequest&, HandlerFixture&)> setUp;
    QByteArray expected; // the exact failure envelope
};

// The fixture is already a test class, so the parameter is mixed in with WithParamInterface;
// TestWithParam would bring in a second Test base.
class GateTest : public HandlerFixture, public ::testing::WithParamInterface<GateCase> {};

// Runs one row: build the request, let the row spoil it, rebuild the handler, send, and compare
// the whole reply byte for byte. The remaining checks prove that a refusal leaves nothing behind.
TEST_P(GateTest, RefusesWithItsExactEnvelopeAndAsksNobody)
{
    const GateCase& row = GetParam();
    // Only unlock is told apart here, and everything else is sent as an export. A row for a third
    // method needs this choice extended, or its request type will not match its method.
    BridgeRequest request =
        makeRequest(row.method == Method::unlock ? BridgeRequestType::unlock : BridgeRequestType::exportAccounts);
    row.setUp(request, *this);
    // Built after setUp has run, so whatever configuration() takes from the fixture already
    // includes the row's changes.
    handler = std::make_unique<XPCRequestHandler>(configuration());
    const Answer answer = call(row.method, request);
    EXPECT_EQ(answer.calls, 1);
    // A policy refusal is a normal reply, so the error half stays empty and the reason travels in
    // the data.
    EXPECT_FALSE(answer.error);
    ASSERT_TRUE(answer.data);
    EXPECT_EQ(*answer.data, row.expected);
    EXPECT_TRUE(approver->questions.isEmpty());
    // A refused request must neither open a session for the scope nor write an audit record.
    EXPECT_FALSE(sessions->session(kScope));
    EXPECT_TRUE(audit->readRecords(std::nullopt, std::nullopt).isEmpty());
}

// Begins with a space because it is appended straight after a finished sentence. It must stay
// above kGateCases: both are initialised at run time, in the order they are defined, and the table
// reads this string.
const QString kOnlyListExec = QStringLiteral(" JIT grants only permit kestrow list and kestrow exec.");

// Rows that break two rules at once fix the order of the gates. With both SSH and CI set, the SSH
// text must win; with an automation credential over SSH, the credential text must win. Reordering
// the gates in the handler changes these replies.
const GateCase kGateCases[] = {
    {"unlock_over_ssh", Method::unlock, [](BridgeRequest& r, HandlerFixture&) { r.context.isSSH = true; },
     failureEnvelope("policyDenied", QStringLiteral("SSH access not allowed"))},
    {"unlock_in_ci", Method::unlock, [](BridgeRequest& r, HandlerFixture&) { r.context.isCI = true; },
     failureEnvelope("policyDenied", QStringLiteral("CI environment access not allowed"))},
    {"unlock_ssh_wins_over_ci", Method::unlock,
     [](BridgeRequest& r, HandlerFixture&) { r.context.isSSH = r.context.isCI = true; },
     failureEnvelope("policyDenied", QStringLiteral("SSH access not allowed"))},
    {"unlock_by_agent_runtime_context", Method::unlock,
     [](BridgeRequest& r, HandlerFixture&) { r.context.agentRuntimeContext = AgentRuntimeContext{}; },
     failureEnvelope("policyDenied", QStringLiteral("Agent JIT grants do not allow kestrow unlock.") + kOnlyListExec)},
    {"unlock_by_agent_process_not_on_a_terminal", Method::unlock,
     [](BridgeRequest& r, HandlerFixture& f) {
         // Needed for the refusal: the same agent process chain on a terminal is let through to
         // the approver, as ADirectTerminalRequestIsNotRefusedForItsAgentProcess shows.
         r.context.isTTY = false;
         f.agentChain = true;
     },
     failureEnvelope("policyDenied", QStringLiteral("Agent JIT grants do not allow kestrow unlock.") + kOnlyListExec)},
    {"export_by_agent_without_grant", Method::exportAccounts,
     [](BridgeRequest& r, HandlerFixture&) {
         r.context.isTTY = false;
         // The request claims to be "get", yet the expected text says "kestrow export": for an
         // export the name comes from the request type, so a caller cannot choose the wording by
         // claiming another command.
         r.context.requestedCommand = QStringLiteral("get");
         r.context.agentRuntimeContext = AgentRuntimeContext{};
     },
     failureEnvelope("policyDenied", QStringLiteral("Agent JIT grants do not allow kestrow export.") + kOnlyListExec)},
    {"export_with_automation_credential_before_ssh", Method::exportAccounts,
     [](BridgeRequest& r, HandlerFixture&) {
         // On its own this would give the SSH refusal. The row expects the credential's text
         // instead, which shows that the credential is looked at first.
         r.context.isSSH = true;
         r.context.automationCredentialID = QString();
     },
     failureEnvelope("policyDenied", QStringLiteral("Automation credentials are not permitted to export accounts."))},
    {"export_over_ssh", Method::exportAccounts, [](BridgeRequest& r, HandlerFixture&) { r.context.isSSH = true; },
     failureEnvelope("policyDenied", QStringLiteral("SSH access not allowed"))},
    {"export_in_ci", Method::exportAccounts, [](BridgeRequest& r, HandlerFixture&) { r.context.isCI = true; },
     failureEnvelope("policyDenied", QStringLiteral("CI environment access not allowed"))},
    {"export_with_cli_switch_off", Method::exportAccounts,
     [](BridgeRequest&, HandlerFixture& f) {
         // sync() writes the value out at once; setValue alone may keep it in memory, where
         // another settings object would not see it.
         f.writer.setValue(BridgeSettings::cliAccessEnabledKey, false), f.writer.sync();
     },
     failureEnvelope("policyDenied", QStringLiteral("CLI access is disabled"))},
};

// Names each test after its row, so a failure reads as .../unlock_over_ssh and not as a bare
// index.
INSTANTIATE_TEST_SUITE_P(Gates, GateTest, ::testing::ValuesIn(kGateCases),
                         [](const ::testing::TestParamInfo<GateCase>& row) { return std::string(row.param.name); });

// The counterpart of the gate row unlock_by_agent_process_not_on_a_terminal: the agent chain is
// the same, but isTTY is left as makeRequest sets it. The request passes the gates and reaches the
// approver, which is asked once.
TEST_F(XPCRequestHandlerTest, ADirectTerminalRequestIsNotRefusedForItsAgentProcess)
{
    agentChain = true;
    BridgeRequest request = makeRequest(BridgeRequestType::unlock);
    const Answer answer = call(Method::unlock, request);
    EXPECT_FALSE(answer.json().contains(QStringLiteral("error")));
    EXPECT_EQ(approver->questions.size(), 1);
}

// --- Caller classification and refusal texts -----------------------------------------------------

TEST_F(XPCRequestHandlerTest, CommandNamesAndDenialTexts)
{
    struct Row {
        BridgeRequestType type;
        std::optional<QString> requested;
        QString verb;
    };
    // The rows show when the requested command is believed. An export ignores "x" and stays
    // "export". An add accepts "scrape" but only in that exact case, so "Scrape" falls back to
    // "add". Types without a CLI verb, such as ensureVaultFolder, give their raw name.
    const Row verbs[] = {
        {BridgeRequestType::unlock, std::nullopt, QStringLiteral("unlock")},
        {BridgeRequestType::exportAccounts, QStringLiteral("x"), QStringLiteral("export")},
        {BridgeRequestType::addPassword, QStringLiteral("scrape"), QStringLiteral("scrape")},
        {BridgeRequestType::addSSH, QStringLiteral("Scrape"), QStringLiteral("add")},
        {BridgeRequestType::updateNote, std::nullopt, QStringLiteral("edit")},
        {BridgeRequestType::deleteVaultFolder, std::nullopt, QStringLiteral("delete")},
        {BridgeRequestType::convertPasswordToAPIKey, std::nullopt, QStringLiteral("convert")},
        {BridgeRequestType::createAccess, std::nullopt, QStringLiteral("access")},
        {BridgeRequestType::ensureVaultFolder, std::nullopt, QStringLiteral("ensureVaultFolder")},
        {BridgeRequestType::getPassword, QStringLiteral("get"), QStringLiteral("get")},
    };
    for (const Row& row : verbs) {
        BridgeRequest request = makeRequest(row.type);
        request.context.requestedCommand = row.requested;
        EXPECT_EQ(XPCRequestHandler::cliCommandName(request), row.verb) << rawValue(row.type).toStdString();
    }
    // Commands that would hand out a secret, here get and load, are pointed to kestrow exec. Other
    // refused commands get the general sentence of kOnlyListExec.
    const QString getText =
        QStringLiteral("Agent JIT grants do not allow kestrow get. Use kestrow exec with an approved "
                       "JIT grant to inject secrets into a command.");
    EXPECT_EQ(XPCRequestHandler::agentJITDenialMessage(QStringLiteral("get")), getText);
    EXPECT_EQ(XPCRequestHandler::agentJITDenialMessage(QStringLiteral("load")),
              QStringLiteral("Agent JIT grants do not allow kestrow load. Use kestrow exec with an approved JIT grant "
                             "to inject secrets into a command."));
    // The comparison is case-sensitive: "Exec" is not the permitted "exec", so it is refused like
    // an unknown command, under the name as it was given.
    EXPECT_EQ(XPCRequestHandler::agentJITDenialMessage(QStringLiteral("Exec")),
              QStringLiteral("Agent JIT grants do not allow kestrow Exec.") + kOnlyListExec);
    // An empty result means there is nothing to refuse. Both permitted commands, exec and list,
    // must give it, as must a request that names no command.
    for (const auto& none :
         {std::optional<QString>(), std::optional<QString>(QString()), std::optional<QString>(QStringLiteral("exec")),
          std::optional<QString>(QStringLiteral("list"))})
        EXPECT_EQ(XPCRequestHandler::agentJITDenialMessage(none), std::nullopt);

    // An agent's ensureVaultFolder without a command, and the preflight, which is never refused.
    BridgeRequest folder = makeRequest(BridgeRequestType::ensureVaultFolder);
    folder.context.agentRuntimeContext = AgentRuntimeContext{};
    folder.context.isTTY = false;
    EXPECT_EQ(handler->agentJITCommandRefusal(folder, caller),
              (XPCRequestHandler::Refusal{BridgeErrorCode::policyDenied,
                                          QStringLiteral("Agent JIT grants do not allow kestrow ensureVaultFolder.") +
                                              kOnlyListExec}));
    // Nothing but the type changes, so the agent marks that caused the refusal above are still set
    // and the type alone lifts it.
    folder.type = BridgeRequestType::agentJITPreflight;
    EXPECT_EQ(handler->agentJITCommandRefusal(folder, caller), std::nullopt);
}

// Covers the decision taken before a secret is read: denied with a code and a text, or allowed
// with the approver's label and a flag. The flag is true for "biometric" and false for
// "automation" and "session". The second argument is the item kind, which can end up in the text.
TEST_F(XPCRequestHandlerTest, SecretReadDecisionForOneTimeCodesAndSSHKeys)
{
    using D = XPCRequestHandler::SecretReadApprovalDecision;
    // Builds a request that counts as an agent's: it has a runtime context and no terminal. Only
    // the claimed command varies between the cases.
    const auto agentWith = [](std::optional<QString> command) {
        BridgeRequest request = makeRequest(BridgeRequestType::getOTP);
        request.context.isTTY = false;
        request.context.agentRuntimeContext = AgentRuntimeContext{};
        request.context.requestedCommand = std::move(command);
        return request;
    };
    // exec is a permitted command, but that is not enough: one-time codes are not served to an
    // agent even through it, and the text names the kind passed in.
    EXPECT_EQ(handler->secretReadApprovalDecision(agentWith(QStringLiteral("exec")), QStringLiteral("otp"), caller),
              D::denied(BridgeErrorCode::policyDenied, QStringLiteral("Agent exec JIT does not support otp items.")));
    // Compared with agentJITDenialMessage itself, so both paths must keep giving the same wording
    // for the same command.
    EXPECT_EQ(
        handler->secretReadApprovalDecision(agentWith(QStringLiteral("get")), QStringLiteral("otp"), caller).message,
        XPCRequestHandler::agentJITDenialMessage(QStringLiteral("get")));
    // With no command to name, the general sentence is used, and the item kind does not appear in
    // it.
    EXPECT_EQ(handler->secretReadApprovalDecision(agentWith(std::nullopt), QStringLiteral("ssh key"), caller).message,
              QStringLiteral("Agent secret reads are only allowed through kestrow exec with a valid JIT grant."));
    // The agent marks stay on this request, and exec with an otp was denied above. Adding the
    // credential turns the answer into allowed, so it has to be considered before the agent rule.
    BridgeRequest automation = agentWith(QStringLiteral("exec"));
    automation.context.automationCredentialID = QStringLiteral("anything");
    EXPECT_EQ(handler->secretReadApprovalDecision(automation, QStringLiteral("otp"), caller),
              D::allowed(QStringLiteral("automation"), false));
    EXPECT_EQ(
        handler->secretReadApprovalDecision(makeRequest(BridgeRequestType::getOTP), QStringLiteral("otp"), caller),
        D::allowed(QStringLiteral("biometric"), true));
    // Differs from the request just above only in having no terminal. That moves the decision from
    // "biometric" with the flag set to "session" without it.
    BridgeRequest piped = makeRequest(BridgeRequestType::getOTP);
    piped.context.isTTY = false;
    EXPECT_EQ(handler->secretReadApprovalDecision(piped, QStringLiteral("otp"), caller),
              D::allowed(QStringLiteral("session"), false));
}

// The token must match exactly and belong to the live session of the request's own scope. Each
// step below breaks one of these conditions while leaving the session open.
TEST_F(XPCRequestHandlerTest, ASessionTokenCountsOnlyWhenItIsTheLiveSessionsExactToken)
{
    const BridgeSession session = sessions->createSession(kScope, 60);
    BridgeRequest request = makeRequest(BridgeRequestType::list);
    agentChain = true;
    request.sessionToken = session.sessionToken;
    EXPECT_TRUE(handler->hasActiveSessionToken(request));
    // A live token makes a chain with an agent a human caller; a runtime context never does.
    EXPECT_FALSE(handler->isAgentRequest(request, caller));
    request.context.agentRuntimeContext = AgentRuntimeContext{};
    EXPECT_TRUE(handler->isAgentRequest(request, caller));
    request.context.agentRuntimeContext.reset();
    // Tokens are compared as they are. Scopes are trimmed before use, but one added space makes a
    // token invalid.
    request.sessionToken = QStringLiteral(" ") + session.sessionToken;
    EXPECT_FALSE(handler->hasActiveSessionToken(request));
    request.sessionToken = QStringLiteral("   ");
    EXPECT_FALSE(handler->hasActiveSessionToken(request));
    request.sessionToken = session.sessionToken;
    // The token is right again, but the scope is another terminal's, so a token copied to a
    // different terminal is worth nothing there.
    request.context.sessionScope = QStringLiteral("tty:/dev/pts/9");
    EXPECT_FALSE(handler->hasActiveSessionToken(request));
}

// The value is rounded to whole seconds, with a half going up, then split into hours, minutes and
// seconds, and parts that are zero are dropped. 3661 is 3600 + 60 + 1, hence "1 hour 1 minute 1
// second"; 5400 has no seconds left to name. Hours are the largest unit, so 86400 gives "24
// hours".
TEST_F(XPCRequestHandlerTest, FormatTTLSaysWhatItMeans)
{
    const std::pair<double, const char*> rows[] = {
        {0, "0 seconds"},
        {1, "1 second"},
        {14.4, "14 seconds"},
        {14.6, "15 seconds"},
        {0.5, "1 second"},
        {59, "59 seconds"},
        {60, "1 minute"},
        {61, "1 minute 1 second"},
        {90, "1 minute 30 seconds"},
        {3599, "59 minutes 59 seconds"},
        {3600, "1 hour"},
        {3661, "1 hour 1 minute 1 second"},
        {5400, "1 hour 30 minutes"},
        {7200, "2 hours"},
        {86400, "24 hours"},
    };
    for (const auto& [seconds, text] : rows)
        EXPECT_EQ(XPCRequestHandler::formatTTL(seconds), QString::fromLatin1(text)) << seconds;
}

// The first argument says whether the item is open to the CLI. If it is, even an unknown caller
// passes; if not, the caller's parent process decides.
TEST_F(XPCRequestHandlerTest, CLIDisabledItemsGoOnlyToTheNativeMessagingHost)
{
    BridgeRequest request = makeRequest(BridgeRequestType::getPassword);
    EXPECT_TRUE(XPCRequestHandler::allowsItemAccess(true, request, std::nullopt));
    EXPECT_FALSE(XPCRequestHandler::allowsItemAccess(false, request, caller));
    // The command is only what the request says about itself, so claiming to be the native host
    // does not open the item while the parent process is a different one.
    request.context.requestedCommand = QStringLiteral("chromeNativeHost");
    EXPECT_FALSE(XPCRequestHandler::allowsItemAccess(false, request, caller));
    // A copy, so the fixture's caller keeps its real parent for the checks that follow. The next
    // line relies on that caller having a parent process.
    CallerIdentity host = *caller;
    host.parentProcess->processName = QStringLiteral("KestrowNativeHost");
    EXPECT_TRUE(XPCRequestHandler::allowsItemAccess(false, request, host));
    // Here the caller itself bears the host's name while its parent does not. Only the parent's
    // name counts, so access is refused.
    CallerIdentity itself = *caller;
    itself.processName = QStringLiteral("KestrowNativeHost");
    EXPECT_FALSE(XPCRequestHandler::allowsItemAccess(false, request, itself));
    EXPECT_FALSE(XPCRequestHandler::allowsItemAccess(false, request, std::nullopt));
}

// --- Ping, status, unlock, lock ---------------------------------------------------------------

TEST_F(XPCRequestHandlerTest, PingAndStatusTellWhetherASessionIsOpen)
{
    // Puts an empty file where the tool belongs under the test's home directory; its path is
    // expected back as bundledCLIPath.
    QDir().mkpath(home.path() + QStringLiteral("/opt/kestrow/libexec"));
    QFile tool(home.path() + QStringLiteral("/opt/kestrow/libexec/kestrow"));
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    tool.close();

    Answer ping;
    handler->ping(ping.reply());
    ASSERT_EQ(ping.calls, 1);
    QJsonObject payload = ping.json().value(QStringLiteral("payload")).toObject();
    EXPECT_EQ(payload.value(QStringLiteral("protocolVersion")).toString(), QStringLiteral("1"));
    EXPECT_EQ(payload.value(QStringLiteral("appVersion")).toString(), QStringLiteral(KESTROW_VERSION));
    EXPECT_EQ(payload.value(QStringLiteral("bundledCLIPath")).toString(), tool.fileName());
    EXPECT_EQ(payload.value(QStringLiteral("sessionActive")), QJsonValue(false));
    EXPECT_FALSE(payload.contains(QStringLiteral("sessionExpiresAt")));
    // A ping carries no request whose id could be echoed, so its reply must not bear the id used
    // by the test requests.
    EXPECT_NE(ping.json().value(QStringLiteral("id")).toString(), json::uuidText(kRequestId));

    // Opened for a terminal other than the one makeRequest names. Ping reports it all the same,
    // while status below reports only on the scope of its own request.
    const BridgeSession session = sessions->createSession(QStringLiteral("tty:/dev/pts/7"), 60);
    handler->ping(ping.reply());
    payload = ping.json().value(QStringLiteral("payload")).toObject();
    EXPECT_EQ(payload.value(QStringLiteral("sessionActive")), QJsonValue(true));
    EXPECT_EQ(payload.value(QStringLiteral("sessionExpiresAt")).toString(), json::encodeDate(session.expiresAt));

    BridgeRequest status = makeRequest(BridgeRequestType::status);
    Answer other = call(Method::status, status);
    EXPECT_EQ(other.json().value(QStringLiteral("payload")).toObject().value(QStringLiteral("sessionActive")),
              QJsonValue(false));
    EXPECT_EQ(other.json().value(QStringLiteral("id")).toString(), json::uuidText(kRequestId));
    // The surrounding space and newline are trimmed before the scope is used, otherwise neither
    // the caller check nor the session lookup would match.
    status.context.sessionScope = QStringLiteral(" tty:/dev/pts/7\n");
    // The caller's real terminal has to move along with the request, or the request would be
    // refused for naming a session that is not the caller's.
    callerScope = QStringLiteral("tty:/dev/pts/7");
    Answer same = call(Method::status, status);
    EXPECT_EQ(same.json().value(QStringLiteral("payload")).toObject().value(QStringLiteral("sessionActive")),
              QJsonValue(true));
    // Compares raw bytes to fix the wire form: compact JSON, keys in alphabetical order, the id in
    // upper case and the dates as encodeDate writes them.
    EXPECT_EQ(*same.data, QByteArray(R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","payload":{"appVersion":")") +
                              KESTROW_VERSION + R"(","bundledCLIPath":")" + tool.fileName().toUtf8() +
                              R"(","protocolVersion":"1","sessionActive":true,"sessionExpiresAt":")" +
                              json::encodeDate(session.expiresAt).toUtf8() + R"("}})");
}

// A session belongs to one terminal: a request that names none is served on no session, opens
// none when approved, and cannot unlock one; a scope that is not the caller's is refused.
TEST_F(XPCRequestHandlerTest, ARequestWithoutATerminalScopeNeverOpensOrUsesASession)
{
    callerScope.reset(); // the caller has no terminal
    // Made directly in the store, because an unlock without a scope is refused. It gives the
    // request a token that really exists, so only the missing scope can explain why approval is
    // still asked for.
    const BridgeSession unscoped = sessions->createSession(std::nullopt, 60);
    BridgeRequest request = makeRequest(BridgeRequestType::exportAccounts);
    request.context.sessionScope.reset();
    request.sessionToken = unscoped.sessionToken;

    // Asked, though the token is live; approved, and served without a session.
    const QJsonObject reply = call(Method::exportAccounts, request).json();
    EXPECT_EQ(approver->questions.size(), 1);
    EXPECT_FALSE(reply.contains(QStringLiteral("error")));
    EXPECT_FALSE(reply.contains(QStringLiteral("sessionToken")));
    EXPECT_FALSE(reply.contains(QStringLiteral("sessionExpiresAt")));
    EXPECT_EQ(sessions->activeSessions().size(), 1) << "only the session made above";

    BridgeRequest unlock = makeRequest(BridgeRequestType::unlock);
    // A scope of nothing but spaces is trimmed away and counts as no scope.
    unlock.context.sessionScope = QStringLiteral("  ");
    EXPECT_EQ(call(Method::unlock, unlock).data,
              failureEnvelope("policyDenied", QStringLiteral("Unlock needs a terminal: a CLI session belongs to the "
                                                             "terminal it was opened in")));
    // Still the single question from the export: the unlock is refused before anyone is asked.
    EXPECT_EQ(approver->questions.size(), 1);

    // Another terminal's scope, or any scope at all from a caller without a terminal.
    for (const QString& claim : {kScope, QStringLiteral("agent:cursor:sid:7")}) {
        SCOPED_TRACE(claim.toStdString());
        BridgeRequest status = makeRequest(BridgeRequestType::status);
        status.context.sessionScope = claim;
        // Status opens nothing and reads no secret, yet the scope check applies to it too;
        // otherwise it would tell a caller about another terminal's session.
        EXPECT_EQ(call(Method::status, status).data,
                  failureEnvelope("policyDenied", QStringLiteral("Refused: the request names a terminal session that "
                                                                 "is not the caller's")));
    }
}

// Follows an approved unlock from start to end: the lifetime setting shapes the prompt, the
// approval opens a session under the trimmed scope, the reply carries its token and expiry, and
// one audit record names the caller and how it was approved.
TEST_F(XPCRequestHandlerTest, UnlockApprovedOpensASessionOfTheConfiguredLifetime)
{
    store(BridgeSettings::cliSessionTTLKey, 30);
    BridgeRequest request = makeRequest(BridgeRequestType::unlock);
    request.context.sessionScope = QStringLiteral("  ") + kScope + QStringLiteral(" ");
    request.context.requestedCommand = QStringLiteral("unlock");
    const Answer answer = call(Method::unlock, request);
    ASSERT_EQ(approver->questions.size(), 1);
    EXPECT_EQ(approver->questions[0].prompt, QStringLiteral("Unlock CLI session for 30 seconds"));
    EXPECT_EQ(approver->questions[0].command, BridgeRequestType::unlock);
    // No phone is asked for an unlock. UnlockRefusals relies on this when it rejects an approval
    // that claims to come from one.
    EXPECT_TRUE(approver->questions[0].remoteRequests.isEmpty());
    const QJsonObject reply = answer.json();
    // The token of an unlock belongs in the payload, not in the envelope's own sessionToken field.
    EXPECT_FALSE(reply.contains(QStringLiteral("sessionToken")));
    EXPECT_FALSE(reply.contains(QStringLiteral("error")));
    const UnlockPayload payload = UnlockPayload::fromJson(reply.value(QStringLiteral("payload")).toObject());
    EXPECT_EQ(payload.ttlSeconds, 30);
    EXPECT_EQ(payload.sessionToken.size(), 44);
    // Stored under the trimmed scope.
    const std::optional<BridgeSession> session = sessions->session(kScope);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->sessionToken, payload.sessionToken);
    // The reply carries the expiry at whole seconds.
    EXPECT_EQ(session->expiresAt.toSecsSinceEpoch(), payload.expiresAt.toSecsSinceEpoch());

    const QList<BridgeAuditRecord> records = audit->readRecords(std::nullopt, std::nullopt);
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].command, BridgeRequestType::unlock);
    EXPECT_EQ(records[0].itemId, QString());
    EXPECT_EQ(records[0].approvedBy, QStringLiteral("biometric"));
    EXPECT_EQ(records[0].caller, caller);
    EXPECT_EQ(records[0].requestedCommand, QStringLiteral("unlock"));
}

// However the question ends without a valid approval, the caller gets the same "Unlock denied" and
// cannot tell a refusal from a timeout. No session and no audit record may result.
TEST_F(XPCRequestHandlerTest, UnlockRefusals)
{
    struct Row {
        const char* name;
        // Handed to the approver as its answer. An empty value would mean that it never answers,
        // which AnApprovalThatNeverEndsIsCancelledAtItsBound uses.
        std::optional<RemoteJITApprovalOutcome> outcome;
        QByteArray expected;
    };
    const QByteArray denied = failureEnvelope("notAuthorized", QStringLiteral("Unlock denied"));
    const Row rows[] = {
        {"denied on the computer", RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macBiometric()), denied},
        {"superseded", RemoteJITApprovalOutcome::superseded(), denied},
        {"timed out", RemoteJITApprovalOutcome::timedOut(), denied},
        {"approved from a phone that was never asked",
         RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::iPhone({QUuid::createUuid(), QByteArray(32, 'f')})),
         denied},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        approver->answer = row.outcome;
        const Answer answer = call(Method::unlock, makeRequest(BridgeRequestType::unlock));
        EXPECT_EQ(answer.data, row.expected);
        EXPECT_FALSE(sessions->session(kScope));
    }
    EXPECT_TRUE(audit->readRecords(std::nullopt, std::nullopt).isEmpty());
}

// The approval was given, so the failure is reported as appUnavailable and not as notAuthorized. A
// session that could not be written down must not stay usable in memory, and no unlock is logged.
TEST_F(XPCRequestHandlerTest, AnApprovedUnlockWhoseSessionCannotBeRecordedIsAHostFailure)
{
    // ~/.kestrow is a file, so the status file cannot be written.
    QFile blocker(paths().kestrowDir());
    // Opening for writing creates the file, which then occupies the name that the directory would
    // need.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const Answer answer = call(Method::unlock, makeRequest(BridgeRequestType::unlock));
    EXPECT_EQ(answer.data, failureEnvelope("appUnavailable", QStringLiteral("Session creation failed")));
    EXPECT_FALSE(sessions->session(kScope));
    EXPECT_TRUE(audit->readRecords(std::nullopt, std::nullopt).isEmpty());
}

TEST_F(XPCRequestHandlerTest, UnlockReadsTheLifetimeOnceAndNegativeMeansTheDefault)
{
    // The lifetime is cut to whole seconds before it is used. formatTTL(0.5) would say "1 second",
    // so the prompt's "0 seconds" shows that it gets the cut value, the same 0 that the payload
    // reports.
    store(BridgeSettings::cliSessionTTLKey, 0.5);
    Answer answer = call(Method::unlock, makeRequest(BridgeRequestType::unlock));
    EXPECT_EQ(approver->questions.last().prompt, QStringLiteral("Unlock CLI session for 0 seconds"));
    EXPECT_EQ(answer.json().value(QStringLiteral("payload")).toObject().value(QStringLiteral("ttlSeconds")),
              QJsonValue(0));
    // Changed between two calls on the same handler, so the setting must be read again for every
    // unlock. -1 is replaced by the default of 15, in the prompt and in the payload alike.
    store(BridgeSettings::cliSessionTTLKey, -1);
    answer = call(Method::unlock, makeRequest(BridgeRequestType::unlock));
    EXPECT_EQ(approver->questions.last().prompt, QStringLiteral("Unlock CLI session for 15 seconds"));
    EXPECT_EQ(answer.json().value(QStringLiteral("payload")).toObject().value(QStringLiteral("ttlSeconds")),
              QJsonValue(15));
}

TEST_F(XPCRequestHandlerTest, AnApprovalThatNeverEndsIsCancelledAtItsBound)
{
    // With no answer set, the approver leaves the question open, and only the handler's own time
    // limit can end it.
    approver->answer.reset();
    XPCRequestHandler::Configuration c = configuration();
    // The limit is part of the configuration, so the handler has to be rebuilt to pick up the 50
    // ms.
    c.approvalTimeout = std::chrono::milliseconds(50);
    handler = std::make_unique<XPCRequestHandler>(c);
    const Answer answer = call(Method::unlock, makeRequest(BridgeRequestType::unlock));
    EXPECT_EQ(answer.data, failureEnvelope("notAuthorized", QStringLiteral("Unlock denied")));
    // The handler must also withdraw the question, so that it does not stay open after the caller
    // has been told no.
    EXPECT_EQ(approver->cancelled, 1);
    // A late answer of the approver changes nothing.
    approver->resolve(RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macPanel()));
    // Gives the late approval time to take effect if it wrongly could; the checks after it would
    // then see a second answer or an open session.
    spin(20);
    EXPECT_EQ(answer.calls, 1);
    EXPECT_FALSE(sessions->session(kScope));
}

// unlock() only queues its work and returns. Destroying the handler before that work runs must
// drop it: no reply, no question and no use of the destroyed object.
TEST_F(XPCRequestHandlerTest, AHandlerGoneBeforeItsTaskRunsAnswersNothing)
{
    Answer answer;
    handler->unlock(BridgeCoder::encode(makeRequest(BridgeRequestType::unlock)), answer.reply());
    handler.reset();
    spin(50);
    EXPECT_EQ(answer.calls, 0);
    EXPECT_TRUE(approver->questions.isEmpty());
}

// A token in the request decides alone which session is locked; without one, the scope does.
// Neither way needs an approval.
TEST_F(XPCRequestHandlerTest, LockByTokenAndByScope)
{
    const QByteArray locked =
        R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","payload":{"id":"session","message":"Session locked"}})";
    // Finding nothing to lock is not an error: the reply is a normal payload with a different
    // message.
    const QByteArray none =
        R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","payload":{"id":"session","message":"No matching active session"}})";
    BridgeRequest request = makeRequest(BridgeRequestType::lock);
    EXPECT_EQ(call(Method::lock, request).data, none);

    sessions->createSession(kScope, 60);
    // The scope does have a live session here, but a wrong token must not fall back to locking by
    // scope.
    request.sessionToken = QStringLiteral("not the token");
    EXPECT_EQ(call(Method::lock, request).data, none);
    const BridgeSession first = sessions->createSession(kScope, 60);
    request.sessionToken = first.sessionToken;
    EXPECT_EQ(call(Method::lock, request).data, locked);
    // Two sessions were created for this scope in a row. After locking by the newer token none may
    // remain, so the older one must not come back.
    EXPECT_FALSE(sessions->session(kScope));

    sessions->createSession(kScope, 60);
    request.sessionToken = QString(); // an empty token locks by scope
    request.context.sessionScope = kScope + QStringLiteral("  ");
    EXPECT_EQ(call(Method::lock, request).data, locked);
    EXPECT_FALSE(sessions->session(kScope));
    EXPECT_TRUE(approver->questions.isEmpty());
}

// --- Audit verification and account export ----------------------------------------------------

TEST_F(XPCRequestHandlerTest, AuditVerifyAnswersEveryAdmittedCaller)
{
    // With the CLI switch off and both SSH and CI set below, an export would be refused three
    // times over. Verification only reads the log's state, so none of these gates applies to it.
    store(BridgeSettings::cliAccessEnabledKey, false);
    BridgeRequest request = makeRequest(BridgeRequestType::auditVerify);
    request.context.isSSH = request.context.isCI = true;
    // No log yet: nothing to contradict.
    EXPECT_EQ(
        call(Method::auditVerify, request).data,
        QByteArray(
            R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","payload":{"entriesChecked":0,"tailMissing":false,"valid":true}})"));
    BridgeAuditRecord record;
    record.command = BridgeRequestType::list;
    record.itemId = QStringLiteral("list");
    record.approvedBy = QStringLiteral("session");
    // A fixed time keeps the record the same on every run. The decoded value is dereferenced
    // unchecked, so the text must remain a valid date.
    record.timestamp = *json::decodeDate(QStringLiteral("2026-03-01T12:00:00Z"));
    audit->record(record);
    EXPECT_EQ(call(Method::auditVerify, request)
                  .json()
                  .value(QStringLiteral("payload"))
                  .toObject()
                  .value(QStringLiteral("valid")),
              QJsonValue(true));
    // The file is now changed behind the audit log's back, as an outside edit would do it.
    QFile log(audit->filePath());
    ASSERT_TRUE(log.open(QIODevice::Append));
    log.write("{\"garbage\":true}\n");
    log.close();
    // The foreign line is the second one. It counts as checked, hence 2 entries, and lines are
    // numbered from 1, hence firstBrokenLine 2. The end of the log is still there, so tailMissing
    // stays false.
    EXPECT_EQ(call(Method::auditVerify, request).json().value(QStringLiteral("payload")).toObject(),
              (QJsonObject{{"valid", false}, {"entriesChecked", 2}, {"firstBrokenLine", 2}, {"tailMissing", false}}));
    // The log cut back to nothing: its end is missing.
    ASSERT_TRUE(log.open(QIODevice::WriteOnly | QIODevice::Truncate));
    log.close();
    // Zero entries were valid at the start, when nothing had ever been logged. Now the same count
    // is invalid, so the verifier must know from outside the log's contents that a record once
    // existed. No line is broken, so firstBrokenLine is left out.
    EXPECT_EQ(call(Method::auditVerify, request).json().value(QStringLiteral("payload")).toObject(),
              (QJsonObject{{"valid", false}, {"entriesChecked", 0}, {"tailMissing", true}}));
    EXPECT_TRUE(approver->questions.isEmpty());
}

} // namespace
