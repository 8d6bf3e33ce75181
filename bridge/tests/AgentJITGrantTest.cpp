/*
 * Checks the grant value type on its own, without a file or a store: whether a grant is active at
 * an instant, which folders and callers it covers, and how it is shown, written and read. Most
 * tests are tables whose rows alter one thing in a valid base grant or fingerprint, so a failing
 * row points at one rule. A single access brings the parts together, as capability, folder,
 * environment tags, caller and status must all agree. The JSON tests pin exact bytes, since stored
 * grants have to stay readable.
 */
#include "bridge/AgentJITGrant.h"

#include "BridgeTestSupport.h"

#include <QJsonDocument>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

const QDateTime kNow = date("2026-03-01T12:00:00Z");

AgentJITCallerFingerprint caller(const char* process = "claude")
{
    AgentJITCallerFingerprint fingerprint;
    fingerprint.processName = QString::fromUtf8(process);
    return fingerprint;
}

// The base grant for exec inside Work. Its dates lie 60 seconds before and 600 seconds after kNow,
// which is where 11:59:00 and 12:10:00 in the expected JSON come from. Changing a value here means
// changing those texts too.
AgentJITGrant grant()
{
    AgentJITGrant g;
    g.id = *json::parseUuid(QStringLiteral("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9"));
    g.agentName = QStringLiteral("Claude");
    g.callerFingerprint = caller();
    g.folderScope = AgentJITFolderScope::folder(QStringLiteral("Work"));
    g.capabilities = {AgentJITCapability::exec};
    g.createdAt = kNow.addSecs(-60);
    g.expiresAt = kNow.addSecs(600);
    g.approvedBy = QStringLiteral("biometric");
    return g;
}

} // namespace

// Parsing takes the exact lower-case word. It neither trims nor folds case, and an unknown word
// gives no value instead of a default capability.
TEST(AgentJITGrantTest, CapabilityRawValuesAreExact)
{
    EXPECT_EQ(rawValue(AgentJITCapability::exec), QStringLiteral("exec"));
    EXPECT_EQ(rawValue(AgentJITCapability::list), QStringLiteral("list"));
    EXPECT_EQ(agentJITCapabilityFromRawValue(u"list"), AgentJITCapability::list);
    for (const char16_t* bad : {u"Exec", u" exec", u"", u"read"})
        EXPECT_FALSE(agentJITCapabilityFromRawValue(QStringView(bad)).has_value());
}

// A grant is over at the very second of its expiry, so expiresAt equal to kNow is expired and one
// second more is active. A revocation counts as soon as a date is set, even one 300 seconds ahead:
// the date is not compared with now.
TEST(AgentJITGrantTest, StatusAtAnInstant)
{
    struct Case {
        const char* name;
        QDateTime expiresAt;
        std::optional<QDateTime> revokedAt;
        AgentJITGrantStatus expected;
    };
    const Case cases[] = {
        {"expiry equal to now is over", kNow, std::nullopt, AgentJITGrantStatus::expired},
        {"one second later is active", kNow.addSecs(1), std::nullopt, AgentJITGrantStatus::active},
        {"expired long ago", kNow.addSecs(-3600), std::nullopt, AgentJITGrantStatus::expired},
        {"revoked with a future expiry", kNow.addSecs(600), kNow.addSecs(-1), AgentJITGrantStatus::revoked},
        {"revoked in the future still counts", kNow.addSecs(600), kNow.addSecs(300), AgentJITGrantStatus::revoked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentJITGrant g = grant();
        g.expiresAt = c.expiresAt;
        g.revokedAt = c.revokedAt;
        EXPECT_EQ(g.status(kNow), c.expected);
    }
    EXPECT_EQ(rawValue(AgentJITGrantStatus::revoked), QStringLiteral("revoked"));
}

// Paths are compared part by part after blanks and empty parts are dropped, so " Work / API/"
// becomes Work/API and lies in Work, while Workshop does not although it starts with the same
// letters. Root holds just the items without a folder; it is not a parent of the others. A folder
// scope that normalizes to nothing holds neither kind, so it cannot pass for root.
TEST(AgentJITGrantTest, FolderScopeContainment)
{
    const auto root = AgentJITFolderScope::root();
    const auto work = AgentJITFolderScope::folder(QStringLiteral("Work"));
    struct Case {
        const char* name;
        AgentJITFolderScope scope;
        std::optional<QString> item;
        bool expected;
    };
    const Case cases[] = {
        {"root holds an item without folder", root, std::nullopt, true},
        {"root holds an empty folder", root, QStringLiteral(""), true},
        {"root holds slashes and blanks", root, QStringLiteral(" / // "), true},
        {"root does not hold Work", root, QStringLiteral("Work"), false},
        {"Work holds Work", work, QStringLiteral("Work"), true},
        {"Work holds Work/API", work, QStringLiteral("Work/API"), true},
        {"Work holds a messy Work/API", work, QStringLiteral(" Work / API/"), true},
        {"Work does not hold Workshop", work, QStringLiteral("Workshop"), false},
        {"Work does not hold work", work, QStringLiteral("work"), false},
        {"Work does not hold no folder", work, std::nullopt, false},
        {"'Work/ ' holds Work/API", AgentJITFolderScope::folder(QStringLiteral("Work/ ")), QStringLiteral("Work/API"),
         true},
        {"a slash-only scope holds nothing", AgentJITFolderScope::folder(QStringLiteral("//")), QStringLiteral("Work"),
         false},
        {"a slash-only scope holds no unfoldered item", AgentJITFolderScope::folder(QStringLiteral("//")), std::nullopt,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.scope.containsFolderPath(c.item), c.expected);
    }
}

// Equality and hash both use the normalized path, as a hashed container needs: "Work/" and " Work"
// are one scope. Root stays distinct from a folder called Root, although both display the same
// text, and from an empty folder path. The latter displays as an empty string, while root has no
// normalized path at all.
TEST(AgentJITGrantTest, FolderScopeEqualityHashingAndDisplay)
{
    const auto a = AgentJITFolderScope::folder(QStringLiteral("Work/"));
    const auto b = AgentJITFolderScope::folder(QStringLiteral(" Work"));
    EXPECT_TRUE(a == b);
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_FALSE(AgentJITFolderScope::root() == AgentJITFolderScope::folder(QStringLiteral("Root")));
    EXPECT_FALSE(AgentJITFolderScope::root() == AgentJITFolderScope::folder(QStringLiteral("/")));
    EXPECT_TRUE(AgentJITFolderScope::folder(QStringLiteral("/")) == AgentJITFolderScope::folder(QStringLiteral(" ")));
    EXPECT_EQ(AgentJITFolderScope::root().displayPath(), QStringLiteral("Root"));
    EXPECT_EQ(a.displayPath(), QStringLiteral("Work"));
    EXPECT_EQ(AgentJITFolderScope::folder(QStringLiteral("/")).displayPath(), QString());
    EXPECT_EQ(AgentJITFolderScope::root().normalizedPath(), std::nullopt);
    EXPECT_EQ(AgentJITFolderScope::normalizePath(QStringLiteral(" a / b /")), QStringLiteral("a/b"));
}

// An empty folder path can exist in memory but can be neither written nor read. The message is the
// same in both directions and the code tells them apart: invalidValue on writing, dataCorrupted on
// reading.
TEST(AgentJITGrantTest, FolderScopeJsonForms)
{
    EXPECT_EQ(BridgeCoder::encode(AgentJITFolderScope::root()), R"({"kind":"root"})");
    EXPECT_EQ(BridgeCoder::encode(AgentJITFolderScope::folder(QStringLiteral(" Work / API/"))),
              R"({"kind":"folder","path":"Work/API"})");
    try {
        (void)AgentJITFolderScope::folder(QStringLiteral("/")).toJson();
        ADD_FAILURE() << "an empty folder path was written";
    } catch (const AgentJITFolderScopeError& error) {
        EXPECT_EQ(error.code(), AgentJITFolderScopeErrorCode::invalidValue);
        EXPECT_EQ(error.message(), QStringLiteral("Folder path is empty."));
    }
    try {
        (void)BridgeCoder::decode<AgentJITFolderScope>(R"({"kind":"folder","path":" / "})");
        ADD_FAILURE() << "an empty folder path was read";
    } catch (const AgentJITFolderScopeError& error) {
        EXPECT_EQ(error.code(), AgentJITFolderScopeErrorCode::dataCorrupted);
        EXPECT_EQ(error.message(), QStringLiteral("Folder path is empty."));
    }
    // For the root kind a path is ignored, not refused. For the folder kind it is required, and
    // path() returns it normalized.
    EXPECT_TRUE(BridgeCoder::decode<AgentJITFolderScope>(R"({"kind":"root","path":"Work"})").isRoot());
    EXPECT_EQ(BridgeCoder::decode<AgentJITFolderScope>(R"({"kind":"folder","path":"Work/ "})").path(),
              QStringLiteral("Work"));
    for (const char* bad : {R"({"kind":"Root"})", R"({"kind":"folder"})", R"({"path":"Work"})", R"({"kind":1})"})
        expectDecodeFails<AgentJITFolderScope>(bad);
}

// The stored fingerprint sets the demands. A bundle or host that the grant does not record is not
// checked, but one that it does record must be present and equal in the caller. Session scope and
// working directory are stricter and must agree in both directions: a grant without a scope does
// not cover a caller that has one, so it cannot spread into other sessions.
TEST(AgentJITGrantTest, FingerprintMatchIsAsymmetric)
{
    // Applies one change to a fresh base fingerprint, so the two sides of a row differ in the
    // named field alone. Swapping stored and calling in a row changes its meaning.
    const auto with = [](auto change) {
        AgentJITCallerFingerprint f = caller();
        change(f);
        return f;
    };
    const auto none = [](AgentJITCallerFingerprint&) {};
    const auto bundle = [](AgentJITCallerFingerprint& f) {
        f.bundleIdentifier = QStringLiteral("com.anthropic.claude");
    };
    const auto otherBundle = [](AgentJITCallerFingerprint& f) { f.bundleIdentifier = QStringLiteral("com.other"); };
    const auto host = [](AgentJITCallerFingerprint& f) { f.hostProcessName = QStringLiteral("code"); };
    const auto scope = [](AgentJITCallerFingerprint& f) { f.sessionScope = QStringLiteral("tty:/dev/pts/3:sid:42"); };
    const auto otherScope = [](AgentJITCallerFingerprint& f) {
        f.sessionScope = QStringLiteral("tty:/dev/pts/4:sid:43");
    };
    const auto directory = [](AgentJITCallerFingerprint& f) { f.workingDirectory = QStringLiteral("/src/app"); };
    const auto team = [](AgentJITCallerFingerprint& f) { f.signingTeamId = QStringLiteral("TEAM"); };
    struct Case {
        const char* name;
        AgentJITCallerFingerprint stored;
        AgentJITCallerFingerprint calling;
        bool expected;
    };
    const Case cases[] = {
        {"identical", caller(), caller(), true},
        {"another process name", caller(), caller("codex"), false},
        {"process name letter case counts", caller(), caller("Claude"), false},
        {"grant without bundle, caller with one", with(none), with(bundle), true},
        {"grant with bundle, caller without", with(bundle), with(none), false},
        {"grant with bundle, caller with another", with(bundle), with(otherBundle), false},
        {"grant without host, caller with one", with(none), with(host), true},
        {"grant with host, caller without", with(host), with(none), false},
        {"grant with team, caller without", with(team), with(none), false},
        {"grant with scope, caller without", with(scope), with(none), false},
        {"grant without scope, caller with one", with(none), with(scope), false},
        {"scopes differ", with(scope), with(otherScope), false},
        {"scopes equal", with(scope), with(scope), true},
        {"grant without directory, caller with one", with(none), with(directory), false},
        {"grant with directory, caller without", with(directory), with(none), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.stored.matches(c.calling), c.expected);
    }
}

// The first row passes every condition and most of the others break one, which shows that a single
// failing condition is enough to refuse. A grant without an environment scope puts no limit on
// tags, so Production passes there and fails under defaultOnly.
TEST(AgentJITGrantTest, AuthorizesOneAccess)
{
    struct Case {
        const char* name;
        std::function<void(AgentJITGrant&)> change;
        AgentJITCapability capability;
        std::optional<QString> folder;
        QStringList tags;
        bool expected;
    };
    const auto keep = [](AgentJITGrant&) {};
    const auto listOnly = [](AgentJITGrant& g) { g.capabilities = {AgentJITCapability::list}; };
    const auto defaultOnly = [](AgentJITGrant& g) { g.environmentScope = EnvironmentAccessScope::defaultOnly(); };
    // The row for this scope uses the tag "staging" against the name "Staging", so letter case
    // does not matter here, unlike in folder paths and process names. An item without tags is
    // refused, although defaultOnly admits it.
    const auto staging = [](AgentJITGrant& g) {
        g.environmentScope = EnvironmentAccessScope::named(QStringLiteral("Staging"));
    };
    const auto expired = [](AgentJITGrant& g) { g.expiresAt = kNow; };
    const auto revoked = [](AgentJITGrant& g) { g.revokedAt = kNow.addSecs(-5); };
    const auto otherCaller = [](AgentJITGrant& g) { g.callerFingerprint.processName = QStringLiteral("codex"); };
    const QString work = QStringLiteral("Work/API");
    const Case cases[] = {
        {"active exec grant in scope", keep, AgentJITCapability::exec, work, {}, true},
        {"list-only grant refuses exec", listOnly, AgentJITCapability::exec, work, {}, false},
        {"list-only grant allows list", listOnly, AgentJITCapability::list, work, {}, true},
        {"item outside the folder", keep, AgentJITCapability::exec, QStringLiteral("Workshop"), {}, false},
        {"item without a folder", keep, AgentJITCapability::exec, std::nullopt, {}, false},
        {"defaultOnly admits All", defaultOnly, AgentJITCapability::exec, work, {QStringLiteral("All")}, true},
        {"defaultOnly admits untagged", defaultOnly, AgentJITCapability::exec, work, {}, true},
        {"defaultOnly refuses Production",
         defaultOnly,
         AgentJITCapability::exec,
         work,
         {QStringLiteral("Production")},
         false},
        {"named admits its tag", staging, AgentJITCapability::exec, work, {QStringLiteral("staging")}, true},
        {"named refuses an untagged item", staging, AgentJITCapability::exec, work, {}, false},
        {"no limit admits Production", keep, AgentJITCapability::exec, work, {QStringLiteral("Production")}, true},
        {"expired", expired, AgentJITCapability::exec, work, {}, false},
        {"revoked", revoked, AgentJITCapability::exec, work, {}, false},
        {"another caller", otherCaller, AgentJITCapability::exec, work, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentJITGrant g = grant();
        c.change(g);
        EXPECT_EQ(g.authorizes(c.capability, c.folder, c.tags, caller(), kNow), c.expected);
    }
}

// A recognised bundle identifier decides the name; otherwise the process name is split at "-", "_"
// and blanks and put in title case, so my_agent-tool becomes My Agent Tool. A dot does not
// separate words. A name made of separators alone leaves an empty string, which callers have to
// expect.
TEST(AgentJITGrantTest, DisplayNames)
{
    struct Case {
        const char* name;
        AgentJITCallerFingerprint fingerprint;
        const char* expected;
    };
    AgentJITCallerFingerprint viaCursor = caller();
    viaCursor.hostProcessName = QStringLiteral("Cursor");
    viaCursor.hostBundleIdentifier = QStringLiteral("com.todesktop.230313mzl4w4u92");
    // Three sources compete here: the process name, the parent's name and the process's own
    // bundle. The bundle wins, and the parent's name does not show.
    AgentJITCallerFingerprint parentNamed = caller("node");
    parentNamed.parentProcessName = QStringLiteral("codex");
    parentNamed.bundleIdentifier = QStringLiteral("com.microsoft.VSCode");
    // Agent and host have different bundle identifiers that lead to the same display name. The
    // "via" part is left out because the resulting names are equal, not because the identifiers
    // are.
    AgentJITCallerFingerprint sameHost = caller("code");
    sameHost.bundleIdentifier = QStringLiteral("com.microsoft.vscode.helper");
    sameHost.hostProcessName = QStringLiteral("Code");
    sameHost.hostBundleIdentifier = QStringLiteral("com.microsoft.VSCode");
    AgentJITCallerFingerprint bundleOnlyInName = caller("com.anthropic.claude");
    const Case cases[] = {
        {"claude via Cursor", viaCursor, "Claude via Cursor"},
        {"parent name, own bundle", parentNamed, "Visual Studio Code"},
        {"host equal to agent adds nothing", sameHost, "Visual Studio Code"},
        {"title case of the name", caller("my_agent-tool"), "My Agent Tool"},
        {"upper-case name lowered", caller("CLAUDE"), "Claude"},
        {"separators only", caller("-_ -"), ""},
        {"only the bundle is searched", bundleOnlyInName, "Com.anthropic.claude"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.fingerprint.displayName(), QString::fromUtf8(c.expected));
    }
    // Known identifiers are still recognised with more text behind them, as in the .helper row.
    // The last row is unknown and falls back to the process name, turning proc_name into Proc
    // Name.
    const struct {
        const char* bundle;
        const char* expected;
    } bundles[] = {
        {"com.microsoft.VSCodeInsiders", "Visual Studio Code"},
        {"com.todesktop.230313mzl4w4u92.helper", "Cursor"},
        {"com.cursor.app", "Cursor"},
        {"com.exafunction.windsurf", "Windsurf"},
        {"dev.zed.Zed-Preview", "Zed"},
        {"com.anthropic.claudefordesktop", "Claude"},
        {"com.openai.codex", "Codex"},
        {"org.gnu.emacs", "Proc Name"},
    };
    for (const auto& b : bundles) {
        SCOPED_TRACE(b.bundle);
        EXPECT_EQ(
            AgentJITCallerFingerprint::applicationDisplayName(QStringLiteral("proc_name"), QString::fromUtf8(b.bundle)),
            QString::fromUtf8(b.expected));
    }
}

// Compares whole byte strings, so a renamed key, another key order or an added space fails. Keys
// come out sorted, and optional fields without a value are left out, as revokedAt is here.
TEST(AgentJITGrantTest, GrantJsonIsPinned)
{
    AgentJITGrant g = grant();
    // Listed in reverse on purpose of the check below: the output has exec before list, so the
    // written order does not depend on the order of insertion.
    g.capabilities = {AgentJITCapability::list, AgentJITCapability::exec};
    g.callerFingerprint.sessionScope = QStringLiteral("tty:/dev/pts/3:sid:42");
    g.lastUsedAt = kNow;
    // The values are positional: type, id, name and folder path, as the expected JSON shows.
    // Swapping two of them would still compile, since all are strings.
    g.requestedItems = {
        {QStringLiteral("password"), QStringLiteral("ID-1"), QStringLiteral("db"), QStringLiteral("Work")}};
    // The four empty members do not appear in the expected JSON, which has just platform and
    // sessionID.
    g.agentRuntimeContext = AgentRuntimeContext{QStringLiteral("claude-code"), QStringLiteral("s1"), {}, {}, {}, {}};
    g.environmentScope = EnvironmentAccessScope::defaultOnly();
    g.sessionProcessStartTime = 12345;
    const QByteArray expected =
        R"({"agentName":"Claude","agentRuntimeContext":{"platform":"claude-code","sessionID":"s1"},)"
        R"("approvedBy":"biometric","callerFingerprint":{"processName":"claude","sessionScope":"tty:/dev/pts/3:sid:42"},)"
        R"("capabilities":["exec","list"],"createdAt":"2026-03-01T11:59:00Z","environmentScope":{"defaultOnly":{}},)"
        R"("expiresAt":"2026-03-01T12:10:00Z","folderScope":{"kind":"folder","path":"Work"},)"
        R"("id":"0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9","lastUsedAt":"2026-03-01T12:00:00Z",)"
        R"("requestedItems":[{"folderPath":"Work","id":"ID-1","name":"db","type":"password"}],)"
        R"("sessionProcessStartTime":12345})";
    EXPECT_EQ(BridgeCoder::encode(g), expected);
    expectRoundTrip(g);

    // The short form: root scope, no optionals, and an empty requestedItems that is still written.
    AgentJITGrant bare = grant();
    bare.folderScope = AgentJITFolderScope::root();
    const QByteArray bareJson =
        R"({"agentName":"Claude","approvedBy":"biometric","callerFingerprint":{"processName":"claude"},)"
        R"("capabilities":["exec"],"createdAt":"2026-03-01T11:59:00Z","expiresAt":"2026-03-01T12:10:00Z",)"
        R"("folderScope":{"kind":"root"},"id":"0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9","requestedItems":[]})";
    EXPECT_EQ(BridgeCoder::encode(bare), bareJson);
}

// Reading is lenient where nothing is lost: a lower-case id, a null revokedAt, an unknown key and
// a missing or null requestedItems are accepted, and the result equals the base grant. Writing it
// again adds the empty requestedItems array, so such a file changes its text but not its meaning.
TEST(AgentJITGrantTest, GrantDecoding)
{
    const char* withoutItems =
        R"({"id":"0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9","agentName":"Claude","callerFingerprint":{"processName":"claude"},)"
        R"("folderScope":{"kind":"folder","path":"Work"},"capabilities":["exec"],"createdAt":"2026-03-01T11:59:00Z",)"
        R"("expiresAt":"2026-03-01T12:10:00Z","approvedBy":"biometric","revokedAt":null,"extra":1})";
    const AgentJITGrant decoded = BridgeCoder::decode<AgentJITGrant>(withoutItems);
    EXPECT_TRUE(decoded == grant());
    EXPECT_TRUE(decoded.requestedItems.isEmpty());
    EXPECT_TRUE(BridgeCoder::encode(decoded).contains(R"("requestedItems":[])"));
    const AgentJITGrant nullItems = BridgeCoder::decode<AgentJITGrant>(
        QByteArray(withoutItems).replace(R"("extra":1)", R"("requestedItems":null)"));
    EXPECT_TRUE(nullItems.requestedItems.isEmpty());

    // The broken inputs come from this valid text by replacing one piece, so the named defect is
    // the sole difference. The from texts must therefore match the encoder's compact output
    // exactly.
    const QByteArray good = BridgeCoder::encode(grant());
    const struct {
        const char* name;
        const char* from;
        const char* to;
    } broken[] = {
        {"unknown capability", R"("exec")", R"("read")"},
        {"capability in capitals", R"("exec")", R"("EXEC")"},
        {"missing approvedBy", R"("approvedBy":"biometric",)", ""},
        {"bad uuid", R"("0A1B2C3D-4E5F)", R"("0A1B2C3D4E5F)"},
        {"fractional date", R"("2026-03-01T12:10:00Z")", R"("2026-03-01T12:10:00.5Z")"},
        {"unknown scope kind", R"("kind":"folder")", R"("kind":"vault")"},
        {"requestedItems an object", R"("requestedItems":[])", R"("requestedItems":{})"},
    };
    for (const auto& b : broken) {
        SCOPED_TRACE(b.name);
        const QByteArray bytes = QByteArray(good).replace(b.from, b.to);
        // Guards the table itself. If a from text no longer occurred in the output, replace would
        // change nothing and the row would test a valid grant.
        ASSERT_NE(bytes, good);
        EXPECT_THROW(BridgeCoder::decode<AgentJITGrant>(bytes), Error);
    }
}

// revoked() and withDates() hand back changed copies. Revoking at kNow keeps the use date of 30
// seconds earlier, and marking a use five seconds later keeps the revocation.
TEST(AgentJITGrantTest, CopiesWithDates)
{
    AgentJITGrant g = grant();
    g.lastUsedAt = kNow.addSecs(-30);
    const AgentJITGrant revoked = g.revoked(kNow);
    EXPECT_EQ(revoked.revokedAt, kNow);
    EXPECT_EQ(revoked.lastUsedAt, kNow.addSecs(-30));
    // The first argument is the revocation date and the second the use date. An empty one means
    // keep what is there, so passing nullopt does not clear a revocation.
    const AgentJITGrant used = revoked.withDates(std::nullopt, kNow.addSecs(5));
    EXPECT_EQ(used.revokedAt, kNow);
    EXPECT_EQ(used.lastUsedAt, kNow.addSecs(5));
}
