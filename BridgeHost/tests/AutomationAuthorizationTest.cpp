/*
 * Follows an automation request from the credentials file on disk to an allow or deny decision.
 * The tests write JSON into a temporary home; lookup turns that file into a Result, and
 * AutomationAuthorizationPolicy::evaluate reaches the same lookup through a callable it is handed.
 * File states, record status and machine id are checked alone first, then whole decisions are run
 * against a fixed time. The credentials path is shared by the rows of a table, so a row's file has
 * to be removed before the next row sets up its own.
 */
#include "BridgeHost/policy/AutomationAuthorizationPolicy.h"
#include "bridge/AutomationCredentialLookup.h"

#include "HostTestSupport.h"
#include "platform/Files.h"
#include "testing/TempHome.h"

#include <QFile>

#include <sys/stat.h>

using namespace kestrow;
using namespace kestrow::testing;
using namespace kestrow::AutomationCredentialLookup;

namespace {

// Upper case here, while record() writes the same id in lower case by default, so a Found result
// also shows that ids are matched as UUID values and not as text.
const QUuid kId(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
const QUuid kOther(QStringLiteral("0B3C9F4E-1111-4222-8333-944455556666"));

class AutomationTest : public TempHomeTest {
public:
    QString credentialsPath() const { return defaultCredentialsFilePath(paths()); }

    // The default mode is owner-only because wider bits make the file count as missing: the row in
    // LookupOutcomes that passes 0640 expects FileMissing although its JSON is good.
    void writeCredentials(const QByteArray& bytes, mode_t mode = 0600)
    {
        files::writeFileAtomically(credentialsPath(), bytes, mode);
    }

    AutomationAuthorizationPolicy::CredentialLookup lookupProvider() const
    {
        // The path is copied into the callable, but lookup runs when the policy calls it, so the
        // credentials must be on disk before evaluate and not before this method.
        return [path = credentialsPath()](const QUuid& id) { return lookup(id, path); };
    }
};

// Builds one bare JSON object; callers add the array brackets the store needs. The extra text
// lands right after machineId, so it must be empty or start with a comma: passing ,"scope":"Work"
// ends the object with "machineId":"m-1","scope":"Work"}. With no allowedCommands in extra, the
// record reads back as permitting exec alone.
QByteArray record(const char* extra, const char* id = "6f9619ff-8b86-d011-b42d-00c04fc964ff")
{
    return QByteArray("{\"id\":\"") + id + "\",\"expiresAt\":\"2026-03-01T13:00:00Z\",\"machineId\":\"m-1\"" + extra +
           "}";
}

} // namespace

TEST_F(AutomationTest, LookupOutcomes)
{
    // The results keep three situations apart: a file that is absent, empty or readable by the
    // group gives FileMissing, content that cannot be read as a list of records gives
    // CorruptedStore, and a good list without the id gives CredentialNotFound. One bad record
    // condemns the whole file: the "sudo" command sits in a record with another id, yet looking up
    // kId still gives CorruptedStore. An explicit empty allowedCommands stays empty and does not
    // fall back to exec.
    const struct {
        const char* name;
        std::optional<QByteArray> file;
        mode_t mode;
        Result expected;
    } cases[] = {
        {"no file", std::nullopt, 0600, FileMissing{}},
        {"an empty file", QByteArray(), 0600, FileMissing{}},
        {"whitespace only", QByteArray("  \n"), 0600, CorruptedStore{}},
        {"an empty array", QByteArray("[]"), 0600, CredentialNotFound{}},
        {"an object instead of an array", record(""), 0600, CorruptedStore{}},
        {"a group-readable file", "[" + record("") + "]", 0640, FileMissing{}},
        {"an unknown command spoils every record",
         "[" + record(",\"allowedCommands\":[\"exec\",\"sudo\"]", "0b3c9f4e-1111-4222-8333-944455556666") + "," +
             record("") + "]",
         0600, CorruptedStore{}},
        {"a record without its machine",
         "[{\"id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\",\"expiresAt\":\"2026-03-01T13:00:00Z\"}]", 0600,
         CorruptedStore{}},
        {"found, default commands", "[" + record("") + "]", 0600,
         Found{{kId,
                std::nullopt,
                date("2026-03-01T13:00:00Z"),
                std::nullopt,
                "m-1",
                {CapabilityCommand::exec},
                std::nullopt}}},
        {"the first of two with the same id",
         "[" + record(",\"scope\":\"Work\",\"allowedCommands\":[]") + "," + record("") + "]", 0600,
         Found{{kId, QStringLiteral("Work"), date("2026-03-01T13:00:00Z"), std::nullopt, "m-1", {}, std::nullopt}}},
        {"every field",
         "[" +
             record(",\"scope\":\"Work\",\"revokedAt\":\"2026-03-01T12:30:00Z\",\"allowedCommands\":[\"list\",\"get\"],"
                    "\"environmentScope\":{\"defaultOnly\":{}}") +
             "]",
         0600,
         Found{{kId,
                QStringLiteral("Work"),
                date("2026-03-01T13:00:00Z"),
                date("2026-03-01T12:30:00Z"),
                "m-1",
                {CapabilityCommand::list, CapabilityCommand::get},
                EnvironmentAccessScope::defaultOnly()}}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Without this, the "no file" row and any row after a written one could see the contents
        // or mode left by an earlier row.
        QFile::remove(credentialsPath());
        if (row.file)
            writeCredentials(*row.file, row.mode);
        // Comparing whole Results checks the fields of a Found record too. That is how the
        // duplicate row tells the first record, with scope Work and no commands, from the second,
        // with no scope and exec.
        EXPECT_EQ(lookup(kId, credentialsPath()), row.expected);
    }
    // A symlink to a private file is not believed either.
    writeCredentials("[" + record("") + "]");
    const QString link = credentialsPath() + QStringLiteral(".link");
    ASSERT_TRUE(QFile::link(credentialsPath(), link));
    // The target has mode 0600 and holds a valid record for kId, so FileMissing here comes from
    // the path being a link and not from what it leads to.
    EXPECT_EQ(lookup(kId, link), Result(FileMissing{}));
}

TEST_F(AutomationTest, StatusAndMachineId)
{
    // The expiry instant itself is already outside the lifetime: at 12:00:00 the credential is
    // active, and at 12:00:01, equal to expiresAt, it is expired.
    CredentialRecord credential{kId, std::nullopt, date("2026-03-01T12:00:01Z"), std::nullopt, "m", {}, std::nullopt};
    EXPECT_EQ(credential.status(date("2026-03-01T12:00:00Z")), CredentialRecord::Status::active);
    EXPECT_EQ(credential.status(date("2026-03-01T12:00:01Z")), CredentialRecord::Status::expired);
    // This revocation lies years after the instant tested and still wins, so status goes by
    // revokedAt being set and not by comparing it with the time passed in.
    credential.revokedAt = date("2030-01-01T00:00:00Z");
    EXPECT_EQ(credential.status(date("2026-03-01T12:00:00Z")), CredentialRecord::Status::revoked);

    const QString machine = defaultMachineFilePath(paths());
    EXPECT_EQ(loadMachineID(machine), std::nullopt);
    // The surrounding spaces must survive and the unknown key must be ignored. The id is compared
    // with the one in a credential, so trimming it on one side would break the match.
    files::writeFileAtomically(machine, R"({"machineId":" m-1 ","extra":1})");
    EXPECT_EQ(loadMachineID(machine), QStringLiteral(" m-1 "));
    // A number is not converted to "7"; a machineId of the wrong type reads the same as a missing
    // file.
    files::writeFileAtomically(machine, R"({"machineId":7})");
    EXPECT_EQ(loadMachineID(machine), std::nullopt);
}

TEST_F(AutomationTest, PolicyDecisions)
{
    using Decision = AutomationAuthorizationDecision;
    // One hour before the expiry that record() writes, so an unmodified record is active. The
    // expired rows replace 2026-03-01T13 with 2026-02-01T13 to fall a month behind it.
    const QDateTime now = date("2026-03-01T12:00:00Z");
    // Rows that break several rules at once fix the order of the checks, since the message tells
    // which one answered. The OTP row also has a junk id, no command and no machine, yet gets the
    // OTP message; a credential both revoked and expired reports revoked; an expired one used on
    // m-2 reports expired. Reordering the checks in the policy changes what these rows return.
    const struct {
        const char* name;
        QByteArray credentials;
        BridgeRequestType type;
        // No value means the request is not automation at all, while a present but empty string
        // means a broken automation request and is denied. Merging the two would send malformed
        // requests down the non-automation path.
        std::optional<QString> credentialId;
        // Matched by exact case, so "Exec" is unknown and is quoted back in the message, apart
        // from the message for a command that was left out.
        std::optional<QString> requestedCommand;
        // A host that has no machine id is refused with the same message as a credential for
        // another machine, so an unreadable id cannot widen access.
        std::optional<QString> machine;
        // Folder scope works on whole path components: Work covers Work/API but not Workshop,
        // which a plain prefix test would let in. An absent scope means global, but a blank one of
        // two spaces is invalid and denied.
        std::optional<QString> itemFolder;
        // The environment limit is checked against the item's tags: a credential named for prod is
        // refused an item tagged dev and allowed one tagged prod.
        QStringList tags;
        Decision expected;
    } cases[] = {
        {"no credential id",
         "[]",
         BridgeRequestType::getPassword,
         std::nullopt,
         QStringLiteral("exec"),
         "m-1",
         {},
         {},
         Decision::notAutomation()},
        {"an empty credential id",
         "[]",
         BridgeRequestType::getPassword,
         QString(),
         QStringLiteral("exec"),
         "m-1",
         {},
         {},
         Decision::deny("Automation request is missing a valid credential ID.")},
        {"an unknown credential id",
         "[" + record("") + "]",
         BridgeRequestType::getPassword,
         kOther.toString(QUuid::WithoutBraces),
         QStringLiteral("exec"),
         "m-1",
         {},
         {},
         Decision::deny("Automation credential not found in local store.")},
        {"OTP before anything else",
         "[]",
         BridgeRequestType::getOTP,
         QStringLiteral("junk"),
         std::nullopt,
         std::nullopt,
         {},
         {},
         Decision::deny("Automation credentials do not permit OTP access.")},
        {"no requested command",
         "[" + record("") + "]",
         BridgeRequestType::getPassword,
         kId.toString(QUuid::WithoutBraces),
         std::nullopt,
         "m-1",
         {},
         {},
         Decision::deny("Automation request is missing 'requestedCommand'. Upgrade the CLI.")},
        {"Exec with a capital E",
         "[" + record("") + "]",
         BridgeRequestType::getPassword,
         kId.toString(QUuid::WithoutBraces),
         QStringLiteral("Exec"),
         "m-1",
         {},
         {},
         Decision::deny("Automation request has unknown 'requestedCommand' 'Exec'.")},
        {"no credentials file",
         "",
         BridgeRequestType::getPassword,
         kId.toString(QUuid::WithoutBraces),
         QStringLiteral("exec"),
         "m-1",
         {},
         {},
         Decision::deny("Automation credential store is missing or unreadable. Recreate the credential.")},
        {"a corrupted store",
         "{",
         BridgeRequestType::getPassword,
         kId.toString(QUuid::WithoutBraces),
         QStringLiteral("exec"),
         "m-1",
         {},
         {},
         Decision::deny("Automation credential store is corrupted. Recreate the credential.")},
        {"revoked and expired",
         "[" + record(",\"revokedAt\":\"2026-01-01T00:00:00Z\"").replace("2026-03-01T13", "2026-02-01T13") + "]",
         BridgeRequestType::getPassword,
         kId.toString(QUuid::WithoutBraces),
         QStringLiteral("exec"),
         "m-1",
         {},
         {},
         Decision::deny("Automation credential is revoked.")},
        {"expired on another machine",
         "[" + record("").replace("2026-03-01T13", "2026-02-01T13") + "]",
         BridgeRequestType::getPassword,
         kId.toString(QUuid::WithoutBraces),
         QStringLiteral("exec"),
         "m-2",
         {},
         {},
         Decision::deny("Automation credential is expired.")},
        {"no machine id",
         "[" + record("") + "]",
         BridgeRequestType::getPassword,
         kId.toString(QUuid::WithoutBraces),
         QStringLiteral("exec"),
         std::nullopt,
         {},
         {},
         Decision::deny("Automation credential is not valid for this machine.")},
        {"list not in the default commands",
         "[" + record("") + "]",
         BridgeRequestType::list,
         kId.toString(QUuid::WithoutBraces),
         QStringLiteral("list"),
         "m-1",
         {},
         {},
         Decision::deny("Automation credential does not permit 'list'.")},
        {"a blank scope",
         "[" + record(",\"scope\":\"  \",\"allowedCommands\":[\"list\"]") + "]",
         BridgeRequestType::list,
         kId.toString(QUuid::WithoutBraces),
         QStringLiteral("list"),
         "m-1",
         {},
         {},
         Decision::deny("Automation credential scope is invalid.")},
        {"a list with no scope is global",
         "[" + record(",\"allowedCommands\":[\"list\"]") + "]",
         BridgeRequestType::list,
         kId.toString(QUuid::WithoutBraces),
         QStringLiteral("list"),
         "m-1",
         {},
         {},
         Decision::allowWithoutApproval(AutomationCredentialScope::Normalized::global())},
        {"Work does not contain Workshop",
         "[" + record(",\"scope\":\"Work\"") + "]",
         BridgeRequestType::getPassword,
         kId.toString(QUuid::WithoutBraces),
         QStringLiteral("exec"),
         "m-1",
         QStringLiteral("Workshop"),
         {},
         Decision::deny("Automation credential scope 'Work' does not allow access to this password.")},
        {"Work contains Work/API",
         "[" + record(",\"scope\":\"Work\"") + "]",
         BridgeRequestType::getPassword,
         kId.toString(QUuid::WithoutBraces),
         QStringLiteral("exec"),
         "m-1",
         QStringLiteral("Work/API"),
         {},
         Decision::allowWithoutApproval(AutomationCredentialScope::Normalized::folder(QStringLiteral("Work")))},
        {"outside the environment scope",
         "[" + record(",\"environmentScope\":{\"named\":{\"_0\":\"prod\"}}") + "]",
         BridgeRequestType::getPassword,
         kId.toString(QUuid::WithoutBraces),
         QStringLiteral("exec"),
         "m-1",
         {},
         {QStringLiteral("dev")},
         Decision::deny("Automation credential environment scope does not allow access to this password.")},
        {"inside the environment scope",
         "[" + record(",\"environmentScope\":{\"named\":{\"_0\":\"prod\"}}") + "]",
         BridgeRequestType::getPassword,
         kId.toString(QUuid::WithoutBraces),
         QStringLiteral("exec"),
         "m-1",
         {},
         {QStringLiteral("prod")},
         Decision::allowWithoutApproval(AutomationCredentialScope::Normalized::global())},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        QFile::remove(credentialsPath());
        // Empty bytes stand for no file at all, so that row gets the "missing or unreadable"
        // message; the row with a lone brace does write a file and gets "corrupted".
        if (!row.credentials.isEmpty())
            writeCredentials(row.credentials);
        BridgeRequest request;
        request.type = row.type;
        request.context.automationCredentialID = row.credentialId;
        request.context.requestedCommand = row.requestedCommand;
        const Decision decision = AutomationAuthorizationPolicy::evaluate(
            request, row.itemFolder, row.tags, QStringLiteral("password"), lookupProvider(), now, row.machine);
        // Kind, message and scope are compared one by one so that a failing row shows which part
        // differs.
        EXPECT_EQ(decision.kind, row.expected.kind);
        EXPECT_EQ(decision.message, row.expected.message);
        EXPECT_EQ(decision.normalizedScope, row.expected.normalizedScope);
    }
}
