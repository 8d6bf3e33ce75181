/*
 * Checks when a bridge request is allowed, denied or sent for approval, using hand-built contexts
 * and a fixed `now`, so the policy results don't depend on the real clock. One table shows which
 * rule wins when several apply; a second runs the request types one by one through the same rules.
 * The other tests cover how a session is created and expires, and how capability commands turn
 * into text and JSON and back. The tests share no state and can run in any order.
 */
#include "bridge/BridgePolicy.h"
#include "bridge/BridgeSession.h"
#include "bridge/CapabilityCommand.h"

#include "BridgeTestSupport.h"

using namespace kestrow;
using namespace kestrow::testing;

// Base64 turns each group of 3 bytes into 4 characters. 32 bytes make 10 full groups plus 2
// leftover bytes, so the text has 11 * 4 = 44 characters and ends in one `=`. Decoding it again
// proves that the length comes from 32 real bytes and not from some other 44-character text.
TEST(BridgeSessionTest, TokensAreFreshBase64Of32Bytes)
{
    const QDateTime expiry = date("2026-03-01T12:15:00Z");
    const auto first = BridgeSession::create(expiry);
    const auto second = BridgeSession::create(expiry);
    for (const auto& session : {first, second}) {
        EXPECT_EQ(session.sessionToken.size(), 44);
        EXPECT_TRUE(session.sessionToken.endsWith(u'='));
        EXPECT_EQ(QByteArray::fromBase64(session.sessionToken.toLatin1()).size(), 32);
        EXPECT_EQ(session.expiresAt, expiry);
    }
    EXPECT_NE(first.id, second.id);
    EXPECT_NE(first.sessionToken, second.sessionToken);
    // The expiry instant itself is outside the session: 12:14:59 is still valid, 12:15:00 is not.
    EXPECT_TRUE(first.isValid(expiry.addSecs(-1)));
    EXPECT_FALSE(first.isValid(expiry));
    EXPECT_EQ(BridgeSession::Error(BridgeSession::SessionError::cryptographyFailure).message(),
              QStringLiteral("Failed to generate secure random bytes for session token."));
}

TEST(BridgePolicyTest, FirstApplicableRuleDecides)
{
    const QDateTime now = date("2026-03-01T12:00:00Z");
    // The two sessions differ from `now` by one second and by nothing, which puts them on either
    // side of the expiry boundary.
    const BridgeSession live{QUuid::createUuid(), now.addSecs(1), QStringLiteral("t")};
    const BridgeSession endingNow{QUuid::createUuid(), now, QStringLiteral("t")};
    const auto context = [](bool ssh, bool ci, bool automation) {
        BridgeContext c;
        c.isSSH = ssh;
        c.isCI = ci;
        if (automation)
            c.automationCredentialID = QString(); // any value, the empty text included
        return c;
    };
    using D = BridgePolicyDecision;
    // Most rows make two rules compete, so that swapping their order in the policy fails a row.
    // The order they fix is: ssh, ci, automation credential, force, and last the request type
    // together with a live session.
    const struct {
        const char* name;
        BridgeRequestType type;
        BridgeContext context;
        std::optional<BridgeSession> session;
        bool force;
        D expected;
    } rows[] = {
        {"ssh and ci", BridgeRequestType::list, context(true, true, false), live, false,
         D::deny(QStringLiteral("ssh"))},
        {"ssh with automation", BridgeRequestType::list, context(true, false, true), live, false,
         D::deny(QStringLiteral("ssh"))},
        {"ci", BridgeRequestType::getOTP, context(false, true, false), live, false, D::deny(QStringLiteral("ci"))},
        {"automation even when forced", BridgeRequestType::getPassword, context(false, false, true), std::nullopt, true,
         D::allow()},
        {"forced", BridgeRequestType::list, context(false, false, false), live, true, D::requireApproval()},
        {"list with live session", BridgeRequestType::list, context(false, false, false), live, false, D::allow()},
        {"getOTP with live session", BridgeRequestType::getOTP, context(false, false, false), live, false, D::allow()},
        {"list with session ending now", BridgeRequestType::list, context(false, false, false), endingNow, false,
         D::requireApproval()},
        {"getPassword with live session", BridgeRequestType::getPassword, context(false, false, false), live, false,
         D::requireApproval()},
        {"getOTP without session", BridgeRequestType::getOTP, context(false, false, false), std::nullopt, false,
         D::requireApproval()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(BridgePolicy::evaluate(row.type, row.context, row.session, row.force, now), row.expected);
    }
}

// Every request type through every rule, with the decision written out per type: only the code
// and the list read ride on a live session; every other type asks again even with one.
TEST(BridgePolicyTest, EveryRequestTypeGetsItsDecision)
{
    const QDateTime now = date("2026-03-01T12:00:00Z");
    const BridgeSession live{QUuid::createUuid(), now.addSecs(60), QStringLiteral("t")};
    using D = BridgePolicyDecision;
    const D allow = D::allow();
    const D ask = D::requireApproval();
    using T = BridgeRequestType;
    const struct {
        T type;
        const char* raw;
        D withLiveSession;
    } rows[] = {
        {T::ping, "ping", ask},
        {T::status, "status", ask},
        {T::unlock, "unlock", ask},
        {T::lock, "lock", ask},
        {T::getOTP, "getOTP", allow},
        {T::getPassword, "getPassword", ask},
        {T::getAPIKey, "getAPIKey", ask},
        {T::getCertificate, "getCertificate", ask},
        {T::getNote, "getNote", ask},
        {T::getSSH, "getSSH", ask},
        {T::list, "list", allow},
        {T::workspaceMetadata, "workspaceMetadata", ask},
        {T::auditVerify, "auditVerify", ask},
        {T::exportAccounts, "exportAccounts", ask},
        {T::addPassword, "addPassword", ask},
        {T::updatePassword, "updatePassword", ask},
        {T::deletePassword, "deletePassword", ask},
        {T::convertPasswordToAPIKey, "convertPasswordToAPIKey", ask},
        {T::addAPIKey, "addAPIKey", ask},
        {T::updateAPIKey, "updateAPIKey", ask},
        {T::deleteAPIKey, "deleteAPIKey", ask},
        {T::addCertificate, "addCertificate", ask},
        {T::updateCertificate, "updateCertificate", ask},
        {T::deleteCertificate, "deleteCertificate", ask},
        {T::addNote, "addNote", ask},
        {T::updateNote, "updateNote", ask},
        {T::deleteNote, "deleteNote", ask},
        {T::addSSH, "addSSH", ask},
        {T::updateSSH, "updateSSH", ask},
        {T::deleteSSH, "deleteSSH", ask},
        {T::ensureVaultFolder, "ensureVaultFolder", ask},
        {T::deleteVaultFolder, "deleteVaultFolder", ask},
        {T::sshAgentSign, "sshAgentSign", ask},
        {T::createAccess, "createAccess", ask},
        {T::agentJITPreflight, "agentJITPreflight", ask},
        {T::workspaceApply, "workspaceApply", ask},
    };
    // The table covers every type the bridge knows, each once.
    ASSERT_EQ(std::size(rows), kAllBridgeRequestTypes.size());
    // The comparison goes by position, so a new request type needs its row at the same index as in
    // kAllBridgeRequestTypes. The size check above has to stop the test first, or this loop could
    // read past the end of the shorter array.
    for (size_t i = 0; i < std::size(rows); ++i)
        ASSERT_EQ(rows[i].type, kAllBridgeRequestTypes[i]) << rows[i].raw;

    BridgeContext terminal;
    // The ssh and ci contexts also carry a credential, which would allow the request by itself.
    // The denials below therefore show that both checks come before the automation rule.
    BridgeContext ssh;
    ssh.isSSH = true;
    ssh.automationCredentialID = QStringLiteral("cred-1");
    BridgeContext ci;
    ci.isCI = true;
    ci.automationCredentialID = QStringLiteral("cred-1");
    BridgeContext automation;
    automation.automationCredentialID = QStringLiteral("cred-1");
    // Same id and token as `live`, so the expiry is the one thing that can change the decision.
    const BridgeSession expired{live.id, now, live.sessionToken};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(rawValue(row.type), QString::fromLatin1(row.raw));
        EXPECT_EQ(BridgePolicy::evaluate(row.type, terminal, live, false, now), row.withLiveSession);
        EXPECT_EQ(BridgePolicy::evaluate(row.type, terminal, std::nullopt, false, now), ask) << "no session";
        EXPECT_EQ(BridgePolicy::evaluate(row.type, terminal, expired, false, now), ask) << "session ended";
        // Forcing takes away the benefit of the live session, so getOTP and list ask here as well.
        EXPECT_EQ(BridgePolicy::evaluate(row.type, terminal, live, true, now), ask) << "forced";
        EXPECT_EQ(BridgePolicy::evaluate(row.type, ssh, live, false, now), D::deny(QStringLiteral("ssh")));
        EXPECT_EQ(BridgePolicy::evaluate(row.type, ci, live, false, now), D::deny(QStringLiteral("ci")));
        // No session and a forced prompt would each lead to approval; the credential has to
        // outrank both.
        EXPECT_EQ(BridgePolicy::evaluate(row.type, automation, std::nullopt, true, now), allow) << "automation";
    }
}

TEST(CapabilityCommandTest, RawTextsAndSets)
{
    QStringList all;
    for (const auto command : kAllCapabilityCommands)
        all.append(rawValue(command));
    EXPECT_EQ(all, (QStringList{"exec", "load", "read", "get", "inject", "ssh", "list"}));
    // Matching is exact, with no trimming and no case folding.
    for (const char* text : {"Exec", " exec", ""})
        EXPECT_FALSE(capabilityCommandFromRawValue(QString::fromLatin1(text))) << text;
    EXPECT_EQ(capabilityCommandFromRawValue(u"exec"), CapabilityCommand::exec);
    // The repeated "list" collapses into one set entry. QSet iterates in an unspecified order, so
    // the encoder has to impose its own for the array compared below to come out the same on each
    // run.
    const auto set = decodeCapabilityCommands(QJsonArray{"list", "exec", "list"}, QStringLiteral("allowedCommands"));
    EXPECT_EQ(set, (QSet<CapabilityCommand>{CapabilityCommand::exec, CapabilityCommand::list}));
    EXPECT_EQ(encodeCapabilityCommands(set), (QJsonArray{"exec", "list"}));
    // One bad element fails the whole array instead of being dropped. An unknown name, a number
    // and a bare string in place of the array all end in the same exception type.
    EXPECT_THROW(decodeCapabilityCommands(QJsonArray{"exec", "run"}, QStringLiteral("k")), JsonDecodingError);
    EXPECT_THROW(decodeCapabilityCommands(QJsonArray{"exec", 1}, QStringLiteral("k")), JsonDecodingError);
    EXPECT_THROW(decodeCapabilityCommands(QStringLiteral("exec"), QStringLiteral("k")), JsonDecodingError);
}
