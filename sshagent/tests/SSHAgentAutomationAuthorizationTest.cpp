#include "sshagent/approval/SSHAgentAutomationAuthorization.h"
#include "SSHAgentTestSupport.h"

#include <gtest/gtest.h>

#include <QTimeZone>

using namespace kestrow;

namespace {

const QUuid kCredential = QUuid::fromString(QStringLiteral("6F1C2B5A-0D3E-4F6A-9B8C-112233445566"));
const QUuid kGranted = QUuid::fromString(QStringLiteral("0A0B0C0D-1111-2222-3333-444455556666"));
const QDateTime kNow(QDate(2026, 5, 1), QTime(12, 0, 0), QTimeZone::utc());

AutomationCredentialLookup::CredentialRecord credential()
{
    AutomationCredentialLookup::CredentialRecord c;
    c.id = kCredential;
    c.expiresAt = kNow.addSecs(3600);
    c.machineId = QStringLiteral("machine-1");
    c.allowedCommands = {CapabilityCommand::ssh, CapabilityCommand::exec};
    return c;
}

QString foldersScope(const QByteArray& json)
{
    return QStringLiteral("folders:v1:") + QString::fromLatin1(json.toBase64());
}

struct Case {
    const char* name;
    QHash<QString, QString> environment;
    std::optional<QUuid> grant;
    AutomationCredentialLookup::Result lookup;
    bool noMachineFile = false;
    std::optional<QString> keyFolder;
    SSHAgentAutomationDecision expected;
    // The id the credential store was asked for; none when it must not be asked.
    std::optional<QUuid> lookedUp;
};

AutomationCredentialLookup::Result found(AutomationCredentialLookup::CredentialRecord c)
{
    return AutomationCredentialLookup::Found{std::move(c)};
}
SSHAgentAutomationDecision deny(const char* message)
{
    return {SSHAgentAutomationDecision::Deny{QString::fromUtf8(message)}};
}
SSHAgentAutomationDecision allow(AutomationCredentialScope::Normalized scope)
{
    return {SSHAgentAutomationDecision::AllowWithoutApproval{scope}};
}

const QString kSSHVar = QStringLiteral("KESTROW_SSH_ACCESS_CREDENTIAL");
const QString kVar = QStringLiteral("KESTROW_ACCESS_CREDENTIAL");
const QString kId = QStringLiteral("6f1c2b5a-0d3e-4f6a-9b8c-112233445566");

std::vector<Case> cases()
{
    namespace L = AutomationCredentialLookup;
    const auto global = AutomationCredentialScope::Normalized::global();
    auto expired = credential();
    expired.expiresAt = kNow;
    auto revokedAndExpired = credential();
    revokedAndExpired.expiresAt = kNow.addSecs(-10);
    revokedAndExpired.revokedAt = kNow.addSecs(-5);
    auto execOnly = credential();
    execOnly.allowedCommands = {CapabilityCommand::exec};
    auto work = credential();
    work.scope = QStringLiteral(" Work/ ");
    auto two = credential();
    two.scope = foldersScope(R"(["Work","Ops/Deploy","Work"])");
    auto badScope = credential();
    badScope.scope = QStringLiteral(" \n ");
    // A list that does not decode is the store's one folder of that whole text, never global.
    auto undecodable = credential();
    undecodable.scope = QStringLiteral("folders:v1:!!!not base64");
    auto otherMachine = credential();
    otherMachine.machineId = QStringLiteral("machine-2");

    return {
        {"NoMarkerNoGrant", {}, std::nullopt, {}, {}, {}, {SSHAgentAutomationDecision::NotAutomation{}}, std::nullopt},
        {"SSHVariableWins",
         {{kSSHVar, kId}, {kVar, QStringLiteral("not-a-uuid")}},
         std::nullopt,
         found(credential()),
         {},
         {},
         allow(global),
         kCredential},
        {"BlankSSHVariableFallsBack",
         {{kSSHVar, QStringLiteral(" \n ")}, {kVar, QStringLiteral("\t") + kId + u'\n'}},
         std::nullopt,
         found(credential()),
         {},
         {},
         allow(global),
         kCredential},
        {"GrantGivesMarker", {}, kGranted, found(credential()), {}, {}, allow(global), kGranted},
        {"InvalidMarkerIgnoresGrant",
         {{kVar, QStringLiteral("{6f1c2b5a-0d3e-4f6a-9b8c-112233445566}")}},
         kGranted,
         found(credential()),
         {},
         {},
         deny("SSH automation credential marker is invalid."),
         std::nullopt},
        {"FileMissing",
         {{kVar, kId}},
         std::nullopt,
         L::FileMissing{},
         {},
         {},
         deny("Automation credential store is missing or unreadable. Recreate the credential."),
         kCredential},
        {"NotFound",
         {{kVar, kId}},
         std::nullopt,
         L::CredentialNotFound{},
         {},
         {},
         deny("Automation credential not found in local store."),
         kCredential},
        {"Corrupted",
         {{kVar, kId}},
         std::nullopt,
         L::CorruptedStore{},
         {},
         {},
         deny("Automation credential store is corrupted. Recreate the credential."),
         kCredential},
        {"ExpiredAtNow",
         {{kVar, kId}},
         std::nullopt,
         found(expired),
         {},
         {},
         deny("Automation credential is expired."),
         kCredential},
        {"RevokedBeatsExpired",
         {{kVar, kId}},
         std::nullopt,
         found(revokedAndExpired),
         {},
         {},
         deny("Automation credential is revoked."),
         kCredential},
        {"NoMachineFile",
         {{kVar, kId}},
         std::nullopt,
         found(credential()),
         true,
         {},
         deny("Automation credential is not valid for this machine."),
         kCredential},
        {"OtherMachine",
         {{kVar, kId}},
         std::nullopt,
         found(otherMachine),
         {},
         {},
         deny("Automation credential is not valid for this machine."),
         kCredential},
        {"ExecOnly",
         {{kVar, kId}},
         std::nullopt,
         found(execOnly),
         {},
         {},
         deny("Automation credential does not permit 'ssh'."),
         kCredential},
        {"UndecodableListIsOneFolder",
         {{kVar, kId}},
         std::nullopt,
         found(undecodable),
         {},
         QStringLiteral("Work"),
         deny("Automation credential scope 'folders:v1:!!!not base64' does not allow access to this SSH key."),
         kCredential},
        {"BadScope",
         {{kVar, kId}},
         std::nullopt,
         found(badScope),
         {},
         {},
         deny("Automation credential scope is invalid."),
         kCredential},
        {"GlobalCoversNoFolder",
         {{kVar, kId}},
         std::nullopt,
         found(credential()),
         {},
         std::nullopt,
         allow(global),
         kCredential},
        {"FolderCoversChild",
         {{kVar, kId}},
         std::nullopt,
         found(work),
         {},
         QStringLiteral("Work/Infra"),
         allow(AutomationCredentialScope::Normalized::folder(QStringLiteral("Work"))),
         kCredential},
        {"FolderRefusesSibling",
         {{kVar, kId}},
         std::nullopt,
         found(work),
         {},
         QStringLiteral("Workshop"),
         deny("Automation credential scope 'Work' does not allow access to this SSH key."),
         kCredential},
        {"FolderRefusesNoFolder",
         {{kVar, kId}},
         std::nullopt,
         found(work),
         {},
         std::nullopt,
         deny("Automation credential scope 'Work' does not allow access to this SSH key."),
         kCredential},
        {"TwoFoldersListed",
         {{kVar, kId}},
         std::nullopt,
         found(two),
         {},
         QStringLiteral("Personal"),
         deny("Automation credential scope 'Work, Ops/Deploy' does not allow access to this SSH key."),
         kCredential},
        {"TwoFoldersCover",
         {{kVar, kId}},
         std::nullopt,
         found(two),
         {},
         QStringLiteral("Ops/Deploy/eu"),
         allow(AutomationCredentialScope::Normalized::folders({QStringLiteral("Work"), QStringLiteral("Ops/Deploy")})),
         kCredential},
    };
}

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class SSHAgentAutomationAuthorizationTest : public ::testing::TestWithParam<Case> {};

TEST_P(SSHAgentAutomationAuthorizationTest, DecidesAsWritten)
{
    const Case& c = GetParam();
    std::optional<QUuid> askedFor;
    std::optional<QString> grantScope;
    QList<std::int32_t> grantPIDs;
    SSHAgentAutomationInputs inputs;
    inputs.peerEnvironment = c.environment;
    inputs.keyFolderPath = c.keyFolder;
    inputs.sessionScope = QStringLiteral("tty:/dev/pts/4:sid:77");
    inputs.ancestryPIDs = {300, 200};
    inputs.credentialLookup = [&](const QUuid& id) {
        askedFor = id;
        return c.lookup;
    };
    inputs.grantLookup = [&](const std::optional<QString>& scope, const QList<std::int32_t>& pids) {
        grantScope = scope;
        grantPIDs = pids;
        return c.grant;
    };
    inputs.now = kNow;
    inputs.machineID = c.noMachineFile ? std::nullopt : std::optional<QString>(QStringLiteral("machine-1"));

    EXPECT_EQ(SSHAgentAutomationAuthorization::evaluate(inputs), c.expected);
    EXPECT_EQ(askedFor, c.lookedUp);
    if (c.environment.isEmpty()) {
        EXPECT_EQ(grantScope, QStringLiteral("tty:/dev/pts/4:sid:77"));
        EXPECT_EQ(grantPIDs, (QList<std::int32_t>{300, 200}));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SSHAgentAutomationAuthorizationTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

} // namespace
