/*
 * Checks how the references in a command become folder scopes and which items are listed under
 * each. The tests give AgentJITPreflightResolver::resolve a command name, references and a vault
 * built in memory, then compare the whole result, order included, or the code and message of the
 * failure thrown. Vault and expectation meet in the item number: password(n, ...) creates an entry
 * and item(type, n, ...) describes it in the answer, so n, name and folder must agree between the
 * two.
 */
#include "bridge/AgentJITPreflightResolver.h"

#include <gtest/gtest.h>

using namespace kestrow;

namespace {

// Pads n with zeros to twelve decimal digits, the length of a UUID's last group, so uuid(20) ends
// in 000000000020. idText() must keep the same pattern or expected ids stop matching.
QUuid uuid(int n)
{
    return QUuid(QStringLiteral("{00000000-0000-4000-8000-%1}").arg(n, 12, 10, QLatin1Char('0')));
}
QString idText(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// Username and website are derived from n, so a reference to "user4" or "SITE5.example" fits a
// single entry. A folder of nullopt leaves the entry at the root.
BridgePassword password(int n, const char* name, std::optional<QString> folder, bool cli = true)
{
    BridgePassword p;
    p.id = uuid(n);
    p.name = QString::fromUtf8(name);
    p.username = QStringLiteral("user%1").arg(n);
    p.website = QStringLiteral("site%1.example").arg(n);
    p.folderPath = std::move(folder);
    p.isCliEnabled = cli;
    return p;
}

// An absent folder has two readings, told apart by folderScoped: true means the root folder, false
// means no folder limit. An empty query with the defaults therefore reaches the whole vault.
AgentJITPreflightReference ref(const char* type, const char* query, std::optional<QString> folder = std::nullopt,
                               bool folderScoped = false)
{
    return AgentJITPreflightReference{QString::fromUtf8(type), QString::fromUtf8(query), std::move(folder),
                                      folderScoped};
}

AgentJITGrantItemReference item(const char* type, int n, const char* name, std::optional<QString> folder)
{
    return AgentJITGrantItemReference{QString::fromUtf8(type), idText(n), QString::fromUtf8(name), std::move(folder)};
}

const QString kWork = QStringLiteral("Work");
const QString kWorkAPI = QStringLiteral("Work/API");

// The entries are chosen to collide: two passwords are named "db" in different folders, and number
// 7 carries the id of number 1 as its name. Another CLI-enabled password in Work or at the root
// would change the lists expected by the folder-scope cases.
BridgeListPayload vault()
{
    BridgeListPayload payload;
    payload.passwords = {
        password(1, "github", kWork),
        password(2, "db", kWork),
        password(3, "db", QStringLiteral("Personal")),
        password(4, "root-pass", std::nullopt),
        password(5, "api-pass", kWorkAPI),
        password(6, "locked", kWork, false),
        password(7, idText(1).toLatin1().constData(), QStringLiteral("Other")), // named like item 1's id
    };
    BridgeCertificate certificate;
    certificate.id = uuid(20);
    certificate.name = QStringLiteral("tls");
    certificate.issuer = QStringLiteral("Example CA");
    certificate.folderPath = QStringLiteral("Certs");
    certificate.isCliEnabled = true;
    payload.certificates = {certificate};
    BridgeSSHKey key;
    key.id = uuid(30);
    key.name = QStringLiteral("deploy");
    key.comment = QStringLiteral("ci@example");
    key.fingerprint = QStringLiteral("SHA256:abc");
    key.isCliEnabled = true;
    payload.sshKeys = {key};
    BridgeNote note;
    note.id = uuid(40);
    note.title = QStringLiteral("Runbook");
    note.folderPath = QStringLiteral("Assets");
    note.isCliEnabled = true;
    payload.notes = {note};
    return payload;
}

// Code and full message text must both match. The checks are non-fatal, so a wrong row does not
// stop the rows after it.
void expectFailure(const QString& command, const QList<AgentJITPreflightReference>& references, BridgeErrorCode code,
                   const char* message)
{
    try {
        (void)AgentJITPreflightResolver::resolve(command, references, vault());
        ADD_FAILURE() << "resolved";
    } catch (const AgentJITPreflightFailure& failure) {
        EXPECT_EQ(failure.code(), code);
        EXPECT_EQ(failure.message(), QString::fromUtf8(message));
    }
}

// The command decides which reference types are accepted: "ssh" resolves under "list" and is
// rejected under "exec".
const QString kExec = QStringLiteral("exec");
const QString kList = QStringLiteral("list");

} // namespace

// A query with text needs one exact match, ignoring letter case. Without a requested folder the
// item's own folder becomes the scope; with one, the requested folder does, so "api-pass" asked
// for in Work gives Work although the item lies in Work/API.
TEST(AgentJITPreflightResolverTest, Resolutions)
{
    const auto root = AgentJITFolderScope::root();
    const auto work = AgentJITFolderScope::folder(kWork);
    // Scopes merge when one folder contains the other: "api-pass" in Work/API and "github" in Work
    // yield a single Work scope. The root does not absorb folders this way, and a root scope lists
    // just the entry without a folder.
    const struct {
        const char* name;
        QString command;
        // The id of number 1 is also the name of number 7, and the id match settles it instead of
        // making the query ambiguous. A trailing slash is ignored, so "Personal/" becomes
        // "Personal".
        QList<AgentJITPreflightReference> references;
        // Order counts. The root takes its place among the folders, after Assets and before Work,
        // whatever the order of the references. An item reached by two references appears once.
        QList<AgentJITScopeResolution> expected;
    } cases[] = {
        {"no references", kExec, {}, {}},
        {"exact by name, own folder",
         kExec,
         {ref("password", "GitHub")},
         {{work, {item("password", 1, "github", kWork)}}}},
        {"exact by username",
         kExec,
         {ref("password", "user4")},
         {{root, {item("password", 4, "root-pass", std::nullopt)}}}},
        {"exact by website",
         kExec,
         {ref("password", "SITE5.example")},
         {{AgentJITFolderScope::folder(kWorkAPI), {item("password", 5, "api-pass", kWorkAPI)}}}},
        {"a lower-case id wins over a name",
         kExec,
         {ref("password", idText(1).toLower().toLatin1().constData())},
         {{work, {item("password", 1, "github", kWork)}}}},
        {"two db, one folder asked",
         kExec,
         {ref("password", "db", QStringLiteral("Personal/"), true)},
         {{AgentJITFolderScope::folder(QStringLiteral("Personal")),
           {item("password", 3, "db", QStringLiteral("Personal"))}}}},
        {"exact in a requested parent asks for the parent",
         kExec,
         {ref("password", "api-pass", kWork, true)},
         {{work, {item("password", 5, "api-pass", kWorkAPI)}}}},
        {"blank query is a whole folder",
         kExec,
         {ref("password", " \n", kWork, true)},
         {{work,
           {item("password", 1, "github", kWork), item("password", 2, "db", kWork),
            item("password", 5, "api-pass", kWorkAPI)}}}},
        {"folder scope of a lone slash is the root",
         kExec,
         {ref("password", "", QStringLiteral("/"), true)},
         {{root, {item("password", 4, "root-pass", std::nullopt)}}}},
        {"folder scope without path is the root",
         kExec,
         {ref("password", "", std::nullopt, true)},
         {{root, {item("password", 4, "root-pass", std::nullopt)}}}},
        {"Work and Work/API fold into Work",
         kExec,
         {ref("password", "api-pass"), ref("password", "github")},
         {{work, {item("password", 1, "github", kWork), item("password", 5, "api-pass", kWorkAPI)}}}},
        {"root and Work: Root first",
         kExec,
         {ref("password", "github"), ref("password", "root-pass")},
         {{root, {item("password", 4, "root-pass", std::nullopt)}}, {work, {item("password", 1, "github", kWork)}}}},
        {"root and Assets: Assets first",
         kExec,
         {ref("password", "root-pass"), ref("note", "runbook")},
         {{AgentJITFolderScope::folder(QStringLiteral("Assets")),
           {item("note", 40, "Runbook", QStringLiteral("Assets"))}},
          {root, {item("password", 4, "root-pass", std::nullopt)}}}},
        {"the same item twice is listed once",
         kExec,
         {ref("password", "github"), ref("password", "", kWork, true)},
         {{work,
           {item("password", 1, "github", kWork), item("password", 2, "db", kWork),
            item("password", 5, "api-pass", kWorkAPI)}}}},
        {"cert resolves as certificate",
         kExec,
         {ref("cert", "example ca")},
         {{AgentJITFolderScope::folder(QStringLiteral("Certs")),
           {item("certificate", 20, "tls", QStringLiteral("Certs"))}}}},
        {"ssh for list", kList, {ref("ssh", "ci@example")}, {{root, {item("ssh", 30, "deploy", std::nullopt)}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto resolved = AgentJITPreflightResolver::resolve(c.command, c.references, vault());
        // Fatal, because the loop below indexes both lists with the same i.
        ASSERT_EQ(resolved.size(), c.expected.size());
        for (qsizetype i = 0; i < resolved.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(resolved.at(i).scope.displayPath(), c.expected.at(i).scope.displayPath());
            EXPECT_EQ(resolved.at(i), c.expected.at(i));
        }
    }
}

// An empty query without folder scope takes the CLI-enabled entries from all folders and groups
// them. Entry 4 is left out without an error because its CLI access is off.
TEST(AgentJITPreflightResolverTest, FolderReferenceWithoutScopeGroupsByFolder)
{
    BridgeListPayload payload;
    payload.passwords = {password(1, "a", kWorkAPI), password(2, "b", std::nullopt), password(3, "c", kWork),
                         password(4, "d", kWork, false)};
    const auto resolved = AgentJITPreflightResolver::resolve(kExec, {ref("password", "")}, payload);
    // Within the Work scope "c" comes ahead of "a" in Work/API, although "a" is first in the
    // payload.
    const QList<AgentJITScopeResolution> expected{
        {AgentJITFolderScope::root(), {item("password", 2, "b", std::nullopt)}},
        {AgentJITFolderScope::folder(kWork), {item("password", 3, "c", kWork), item("password", 1, "a", kWorkAPI)}},
    };
    EXPECT_EQ(resolved, expected);
}

// An ambiguous query fails like a missing one: "db" fits numbers 2 and 3 and gives notFound. For
// an entry without CLI access, an exact match reports policyDenied with its name, while a folder
// scope passes over it.
TEST(AgentJITPreflightResolverTest, Failures)
{
    const struct {
        const char* name;
        QString command;
        // A query of blanks counts as empty, yet one with text is not trimmed, so " github"
        // matches nothing.
        QList<AgentJITPreflightReference> references;
        BridgeErrorCode code;
        // An unmatched query is reported with a readable label such as "API key"; a folder scope
        // without items repeats the type as it was sent, such as "cert".
        const char* message;
    } cases[] = {
        {"a space before the name is exact",
         kExec,
         {ref("password", " github")},
         BridgeErrorCode::notFound,
         "No matching password found"},
        {"two items named db", kExec, {ref("password", "db")}, BridgeErrorCode::notFound, "No matching password found"},
        {"no such API key", kExec, {ref("api-key", "x")}, BridgeErrorCode::notFound, "No matching API key found"},
        {"no such certificate",
         kExec,
         {ref("certificate", "x")},
         BridgeErrorCode::notFound,
         "No matching certificate found"},
        {"no such note", kExec, {ref("note", "x")}, BridgeErrorCode::notFound, "No matching note found"},
        {"no such SSH key", kList, {ref("ssh", "x")}, BridgeErrorCode::notFound, "No matching SSH key found"},
        {"no substring matching",
         kExec,
         {ref("password", "git")},
         BridgeErrorCode::notFound,
         "No matching password found"},
        {"exact match without CLI access",
         kExec,
         {ref("password", "locked")},
         BridgeErrorCode::policyDenied,
         "CLI access is disabled for 'locked'"},
        {"folder with no CLI-enabled item",
         kExec,
         {ref("api-key", "", kWork, true)},
         BridgeErrorCode::notFound,
         "No CLI-enabled api-key items found for the requested JIT scope"},
        {"the folder failure names cert as sent",
         kExec,
         {ref("cert", "", kWork, true)},
         BridgeErrorCode::notFound,
         "No CLI-enabled cert items found for the requested JIT scope"},
        {"ssh for exec",
         kExec,
         {ref("ssh", "deploy")},
         BridgeErrorCode::invalidRequest,
         "Unsupported JIT preflight reference type 'ssh'"},
        {"unknown type with an empty query",
         kExec,
         {ref("otp", "")},
         BridgeErrorCode::invalidRequest,
         "Unsupported JIT preflight reference type 'otp'"},
        {"type letter case counts",
         kExec,
         {ref("Password", "github")},
         BridgeErrorCode::invalidRequest,
         "Unsupported JIT preflight reference type 'Password'"},
        {"the first failure ends the call",
         kExec,
         {ref("password", "github"), ref("note", "x"), ref("otp", "")},
         BridgeErrorCode::notFound,
         "No matching note found"},
    };
    // References are handled in order: in the last row "github" resolves, the missing note throws,
    // and the unsupported "otp" behind it goes unreported.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectFailure(c.command, c.references, c.code, c.message);
    }
}
