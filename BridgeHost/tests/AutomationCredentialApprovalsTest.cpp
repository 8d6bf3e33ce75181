// The host's own record of approved automation credentials against what the tool's file says:
// the file's record counts only when it is the one approved, unchanged.
#include "BridgeHost/policy/AutomationCredentialApprovals.h"

#include "platform/Files.h"
#include "platform/MemoryKeychain.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

using namespace kestrow;
using namespace kestrow::testing;
using namespace kestrow::AutomationCredentialLookup;

namespace {

// The upper-case text form also appears in kApprovedLine, where edited() searches for it byte by
// byte, so the two must stay in step.
const QUuid kId(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));

// The record as the tool writes it after the user approved it, with fields the host ignores.
const QByteArray kApprovedLine =
    R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"deploy","expiresAt":"2026-03-01T12:15:00Z",)"
    R"("createdAt":"2026-03-01T12:00:00Z","machineId":"M-1","allowedCommands":["get","exec"],"scope":"Work",)"
    R"("environmentScope":{"named":{"_0":"Staging"}}})";

// Must equal, field by field, what lookup reads from kApprovedLine. If the two drift apart, the
// "as approved" row fails, and the NotApproved rows no longer prove that their own edit was the
// cause.
CredentialRecord approvedRecord()
{
    CredentialRecord record;
    record.id = kId;
    record.scope = QStringLiteral("Work");
    record.expiresAt = QDateTime::fromSecsSinceEpoch(1'772'367'300, Qt::UTC); // 2026-03-01T12:15:00Z
    record.machineId = QStringLiteral("M-1");
    record.allowedCommands = {CapabilityCommand::get, CapabilityCommand::exec};
    record.environmentScope = EnvironmentAccessScope::named(QStringLiteral("Staging"));
    return record;
}

class AutomationCredentialApprovalsTest : public TempHomeTest {
public:
    QString credentialsPath() const { return defaultCredentialsFilePath(paths()); }
    void writeCredentials(const QByteArray& line)
    {
        files::writeFileAtomically(credentialsPath(), "[" + line + "]", 0600);
    }

    // Held by the test as well as by approvals, so that a failure can be injected later. It must
    // be declared first, because members are initialised in declaration order and approvals takes
    // it in its initialiser.
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    AutomationCredentialApprovals approvals{keychain};
};

} // namespace

TEST_F(AutomationCredentialApprovalsTest, OnlyTheRecordApprovedHereAndUnchangedIsFound)
{
    // Approved once for the whole table; the rows then change the file and leave the host's record
    // alone.
    ASSERT_EQ(approvals.record(approvedRecord()), errSecSuccess);
    const auto edited = [](const char* from, const char* to) {
        QByteArray line = kApprovedLine;
        // A search text that no longer occurs would leave the line as approved, and the row would
        // then test nothing; this check reports it by name.
        EXPECT_TRUE(line.contains(from)) << from;
        return line.replace(from, to);
    };
    CredentialRecord revoked = approvedRecord();
    // 12:01:00 UTC on 2026-03-01, the same instant that the "revoked in the file" row writes.
    revoked.revokedAt = QDateTime::fromSecsSinceEpoch(1'772'366'460, Qt::UTC);
    // Edits that widen or merely alter the grant give NotApproved, but a revocation added in the
    // file passes through as Found with revokedAt set. It takes access away, and hiding it behind
    // NotApproved would lose the reason. Changing the id gives CredentialNotFound, as the file
    // then has no record for kId.
    const struct {
        const char* name;
        QByteArray line;
        Result expected;
    } cases[] = {
        {"as approved", kApprovedLine, Found{approvedRecord()}},
        {"commands widened", edited(R"(["get","exec"])", R"(["get","exec","list"])"), NotApproved{}},
        {"commands left out (exec alone)", edited(R"("allowedCommands":["get","exec"],)", ""), NotApproved{}},
        {"scope widened to everything", edited(R"(,"scope":"Work")", ""), NotApproved{}},
        {"another folder", edited(R"("Work")", R"("Personal")"), NotApproved{}},
        {"expiry moved later", edited("2026-03-01T12:15:00Z", "2099-03-01T12:15:00Z"), NotApproved{}},
        {"another machine", edited(R"("M-1")", R"("M-2")"), NotApproved{}},
        {"environment limit dropped", edited(R"(,"environmentScope":{"named":{"_0":"Staging"}})", ""), NotApproved{}},
        {"another id, the rest copied",
         edited("6F9619FF-8B86-D011-B42D-00C04FC964FF", "6F9619FF-8B86-D011-B42D-00C04FC964FE"), CredentialNotFound{}},
        {"revoked in the file", edited(R"("name":"deploy",)", R"("name":"deploy","revokedAt":"2026-03-01T12:01:00Z",)"),
         Found{revoked}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        writeCredentials(row.line);
        EXPECT_EQ(approvals.lookup(kId, credentialsPath()), row.expected);
    }
}

TEST_F(AutomationCredentialApprovalsTest, ARecordTheHostNeverApprovedOrCannotReadIsNotApproved)
{
    writeCredentials(kApprovedLine);
    // Nothing has been recorded in this test's keychain yet, so a well-formed file is not enough.
    EXPECT_EQ(approvals.lookup(kId, credentialsPath()), Result(NotApproved{}));
    EXPECT_EQ(lookup(kId, credentialsPath()), Result(Found{approvedRecord()})) << "the file alone says found";

    ASSERT_EQ(approvals.record(approvedRecord()), errSecSuccess);
    EXPECT_EQ(approvals.lookup(kId, credentialsPath()), Result(Found{approvedRecord()}));
    // A keychain that cannot answer approves nothing.
    keychain->failOn(KeychainOperation::copyMatching, KeychainNamespace::dataProtection, errSecIO);
    // File and approval are both as they were when the previous line gave Found, so the failed
    // keychain read alone turns the answer into NotApproved.
    EXPECT_EQ(approvals.lookup(kId, credentialsPath()), Result(NotApproved{}));
    // Without the file there is nothing to present, whatever the host keeps.
    files::writeFileAtomically(credentialsPath(), QByteArray(), 0600);
    EXPECT_EQ(approvals.lookup(kId, credentialsPath()), Result(FileMissing{}));
}
