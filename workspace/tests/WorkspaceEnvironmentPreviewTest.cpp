// The effective environment preview of real project directories written out here: which value
// of each variable is in effect for the selected environment, which lose, which need attention,
// and the texts the details panel and the summary take from it.
#include "workspace/WorkspaceCenterSummary.h"
#include "workspace/WorkspaceEnvironmentPreview.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

#include "workspace/tests/WorkspaceTestFiles.h"

using namespace kestrow;
using kestrow::workspacetest::writeAll;
using Preview = WorkspaceEnvironmentPreview;
using ItemType = WorkspaceKestrowReference::ItemType;

namespace {

// Fixed ids make the expected texts predictable. The two Db ids differ in their first eight
// digits, which the conflict detail prints after the folder, as in "Work/a (33333333)".
const char* const kPlain = "55555555-0000-4000-8000-000000000001";
const char* const kPlain2 = "55555555-0000-4000-8000-000000000002";
const char* const kStripe = "6f1c2b4e-0a3d-4c5e-9f70-1a2b3c4d5e6f";
const char* const kStripeDev = "aaaaaaaa-0000-4000-8000-000000000003";
const char* const kMaps = "11111111-2222-4333-8444-555555555555";
const char* const kLocked = "22222222-0000-4000-8000-000000000004";
const char* const kDbA = "33333333-0000-4000-8000-000000000005";
const char* const kDbB = "44444444-0000-4000-8000-000000000006";

// The tags decide how each item behaves under a selection. Plain and Plain2 carry none, Stripe,
// StripeDev and the Db pair belong to one environment each, and Maps and Locked are tagged "All".
// The tests refer to items by name, so renaming or retagging one here changes the expected entries
// below.
WorkspaceVaultReferenceIndex vault()
{
    WorkspaceVaultReferenceIndex index;
    const auto add = [&](ItemType type, const char* id, const char* name, const char* folder, QStringList tags,
                         bool cli = true) {
        index.addItem(type, QUuid(QString::fromLatin1(id)), name, QString(folder), tags, cli);
    };
    add(ItemType::password, kPlain, "Plain", "Work/shop", {});
    add(ItemType::password, kPlain2, "Plain2", "Work/shop", {});
    add(ItemType::password, kStripe, "Stripe", "Work/shop", {"prod"});
    add(ItemType::password, kStripeDev, "StripeDev", "Work/shop", {"dev"});
    add(ItemType::apiKey, kMaps, "Maps", "Work/shop", {"All"});
    // This is the one item whose last argument turns command line access off, which is what
    // produces the "CLI disabled" state.
    add(ItemType::password, kLocked, "Locked", "Work/shop", {"All"}, false);
    // Two items share the name and the tag but not the folder, and neither lies in the project's
    // own folder Work/shop, so a reference to password/Db matches both and ends in a conflict
    // under staging.
    add(ItemType::password, kDbA, "Db", "Work/a", {"staging"});
    add(ItemType::password, kDbB, "Db", "Work/b", {"staging"});
    return index;
}

// One entry as "id|VARIABLE|label|item name|tags|detail".
QString render(const Preview::Entry& entry)
{
    // An absent optional and an empty string render alike, so a literal, which has no item, tags
    // or detail, ends in three bars: "file-0-0|A|Effective|||".
    return QStringList{entry.id,
                       entry.variableName,
                       Preview::label(entry.state),
                       entry.itemName.value_or(QString()),
                       entry.environments.join(u','),
                       entry.issueDetail.value_or(QString())}
        .join(u'|');
}

// Keeps the order of the entries, so comparing against a list checks the sorting as well as the
// contents.
QStringList render(const QList<Preview::Entry>& entries)
{
    QStringList lines;
    for (const Preview::Entry& entry : entries)
        lines.append(render(entry));
    return lines;
}

// GoogleTest builds a new fixture for each test, so tests share no directory. The cases looped
// over inside one test do share it, together with its single selection file. Each case therefore
// needs its own project name, and must be loaded before the next project is written.
class WorkspaceEnvironmentPreviewTest : public ::testing::Test {
protected:
    // A project named `name` with the given configuration and files, its environment selected.
    QString project(const QString& name, const QByteArray& config, const std::map<QString, QByteArray>& files,
                    const std::optional<QString>& selected)
    {
        const QString root = dir.filePath(name);
        // The files have to be written before the selection, because QDir::canonicalPath returns
        // an empty string for a directory that does not exist, and the selection would then be
        // stored under an empty key.
        writeAll(root + "/.kestrow/workspace.json", config);
        for (const auto& [path, bytes] : files)
            writeAll(root + "/" + path, bytes);
        // The whole selection document is built anew for this one project. Path and environment
        // name go into the JSON unescaped, so neither may contain a quote or a backslash.
        QString selection = "{\"schemaVersion\":1,\"activeEnvironmentByWorkspace\":{";
        // Without a selection the map stays empty, which is how a test asks for the default
        // environment.
        if (selected)
            selection += "\"" + QDir(root).canonicalPath() + "\":\"" + *selected + "\"";
        writeAll(selectionPath(), (selection + "}}").toUtf8());
        return root;
    }
    // Lies beside the project directories in the temporary directory and is handed to the load
    // explicitly, so the result depends only on what the test wrote.
    QString selectionPath() const { return dir.filePath("home/.kestrow/workspace-environments.json"); }
    // Passing std::nullopt as the index stands for a vault whose metadata cannot be had. An
    // omitted argument gets the full test vault.
    WorkspaceCenterSummary load(const QString& root, const std::optional<WorkspaceVaultReferenceIndex>& index = vault())
    {
        const auto loaded = WorkspaceCenterSummary::load(root, {QStringList{"Work/shop"}, index, selectionPath()});
        // GoogleTest's ASSERT macros need a function returning void, so a failed load is recorded
        // here and the caller goes on with a default summary.
        EXPECT_TRUE(loaded);
        return loaded ? loaded->first : WorkspaceCenterSummary{};
    }

    QTemporaryDir dir;
};

// Both arguments are raw JSON arrays, and their order matters because entry ids are built from
// positions. "binding-1" is the second binding, and "file-2-0" is the first value of the third
// managed file. The folder is fixed to Work/shop.
QByteArray config(const QByteArray& managed, const QByteArray& bindings = "[]")
{
    return R"({"schemaVersion":1,"workspace":{"name":"Shop","kestrowFolder":"Work/shop"},"managedEnvFiles":)" +
           managed + R"(,"envBindings":)" + bindings + "}";
}

} // namespace

// Runs whole projects through the load and compares everything the preview shows. The states are
// decided per scope: the bindings, the root file and each nested directory are judged separately,
// so one variable can be Effective in the root and a Scoped override below it.
TEST_F(WorkspaceEnvironmentPreviewTest, EachValueTakesTheStateItsScopeAndEnvironmentGiveIt)
{
    struct Case {
        const char* name;
        QByteArray config;
        std::map<QString, QByteArray> files;
        // No value means the default environment, which also changes the wording of a conflict:
        // "Default-environment items" instead of "staging-tagged items".
        std::optional<QString> selected;
        QStringList entries; // in entry order
        // The first number counts entries in effect that come from a vault item, scoped ones
        // included. The nested case therefore gives 3, while the literals give 0 although one is
        // labelled Effective. The second number counts issues, not entries: the two conflicting
        // FOO entries need attention once. It is left out when there are no issues.
        QString summaryLine;
        // Each kind of issue is named once however often it occurs. GONE and BROKEN are two issues
        // but give one "A referenced vault item is unavailable". Without issues there is no text
        // at all.
        std::optional<QString> issueSummaries;
    };
    // In "everyIssueOnce" with prod selected, the binding KEY wins because its item is tagged
    // prod, while the file's KEY is only tagged "All" and becomes Overridden. The file's MIX is
    // tagged dev, so it is Inactive rather than overridden. GONE and BROKEN show the tag "All"
    // although no item was found to supply one. The four issues come from LOCKED, GONE, DEV and
    // BROKEN.
    const Case cases[] = {
        // Literals carry no tag, so a selected environment names nothing any value has: the
        // selection is stale in every scope and listed once; literals themselves are not listed.
        {"literalsUnderASelection",
         config(R"([".env","apps/.env"])"),
         {{".env", "A=1\n"}, {"apps/.env", "B=2\n"}},
         "prod",
         {"file-0-0|A|Effective|||", "file-1-0|B|Scoped|||"},
         "0 effective \u00B7 1 need attention",
         "Selected environment is no longer referenced"},
        // The root file is judged without the nested one; the nested one overrides it, a sibling
        // directory's file is merely scoped.
        {"nestedFilesOverrideTheRoot",
         config(R"([".env","apps/web/.env","apps/api/.env"])"),
         {{".env", "TOKEN=kestrow://password/Plain\n"},
          {"apps/web/.env", "TOKEN=kestrow://password/Plain2\n"},
          {"apps/api/.env", "OTHER=kestrow://password/Plain\n"}},
         std::nullopt,
         {"file-0-0|TOKEN|Effective|Plain||", "file-2-0|OTHER|Scoped|Plain||",
          "file-1-0|TOKEN|Scoped override|Plain2||"},
         "3 effective",
         std::nullopt},
        // One item and field bound twice for one variable: the second is the same value, so both
        // show as in effect, each with its own candidate.
        {"oneItemBoundTwice",
         config(R"([".env"])", R"([{"name":"TOKEN","reference":"kestrow://password/Plain"}])"),
         {{".env", "TOKEN=kestrow://password/Plain/password\n"}},
         std::nullopt,
         {"binding-0|TOKEN|Effective|Plain||", "file-0-0|TOKEN|Effective|Plain||"},
         "2 effective",
         std::nullopt},
        {"twoLiteralsConflict",
         config(R"([".env"])", R"([{"name":"FOO","reference":" x "}])"),
         {{".env", "FOO=y\n"}},
         std::nullopt,
         {"binding-0|FOO|Conflict|||2 Default-environment items have equal resolution priority \u00B7 .env, Workspace "
          "binding",
          "file-0-0|FOO|Conflict|||2 Default-environment items have equal resolution priority \u00B7 .env, Workspace "
          "binding"},
         "0 effective \u00B7 1 need attention",
         "Conflicting effective references"},
        {"twoItemsOfOneNameConflict",
         config(R"([".env"])"),
         {{".env", "DB=kestrow://password/Db\n"}},
         "staging",
         {"file-0-0|DB|Conflict||staging|2 staging-tagged items have equal resolution priority \u00B7 Work/a "
          "(33333333), "
          "Work/b (44444444)"},
         "0 effective \u00B7 1 need attention",
         "Conflicting effective references"},
        // Every kind of issue once, reported alike by the binding scope and the root scope, plus
        // an overridden and an inactive value.
        {"everyIssueOnce",
         config(R"([".env"])", R"([{"name":"LOCKED","reference":"kestrow://password/Locked"},
                                   {"name":"GONE","reference":"kestrow://password/Nothing"},
                                   {"name":"DEV","reference":"kestrow://password/StripeDev"},
                                   {"name":"KEY","reference":"kestrow://password/Stripe"},
                                   {"name":"BROKEN","reference":"KESTROW://nope"},
                                   {"name":"MIX","reference":"kestrow://api-key/Maps"}])"),
         {{".env", "KEY=kestrow://api-key/Maps\nMIX=kestrow://password/StripeDev\n"}},
         "prod",
         {"binding-4|BROKEN|Unresolved||All|", "binding-2|DEV|Missing for environment|StripeDev|dev|",
          "binding-1|GONE|Unresolved||All|", "binding-3|KEY|Effective|Stripe|prod|",
          "binding-0|LOCKED|CLI disabled|Locked|All|", "binding-5|MIX|Effective|Maps|All|",
          "file-0-0|KEY|Overridden|Maps|All|", "file-0-1|MIX|Inactive|StripeDev|dev|"},
         "2 effective \u00B7 4 need attention",
         "A referenced vault item is unavailable \u00B7 A secret is missing for the active environment \u00B7 CLI "
         "access is "
         "disabled for an effective item"},
        // Bindings first, then files by their lower-cased path, then the upper-cased name, then id.
        {"entryOrder",
         config(R"(["Zeta/.env","apps/web/.env"])", R"([{"name":"ZETA","reference":"kestrow://password/Plain"}])"),
         {{"Zeta/.env", "ALPHA=1\n"}, {"apps/web/.env", "api_key=1\nAPI_KEY=2\n"}},
         std::nullopt,
         {"binding-0|ZETA|Effective|Plain||",
          "file-1-0|api_key|Conflict|||2 Default-environment items have equal resolution priority \u00B7 "
          "apps/web/.env, "
          "apps/web/.env",
          "file-1-1|API_KEY|Conflict|||2 Default-environment items have equal resolution priority \u00B7 "
          "apps/web/.env, "
          "apps/web/.env",
          "file-0-0|ALPHA|Scoped|||"},
         "1 effective \u00B7 1 need attention",
         "Conflicting effective references"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name doubles as the project directory, which keeps the files of one case out of
        // the next.
        const WorkspaceCenterSummary summary = load(project(c.name, c.config, c.files, c.selected));
        // Stops the whole test, not just this case, since the next line dereferences the preview.
        ASSERT_TRUE(summary.environmentPreview);
        const Preview& preview = *summary.environmentPreview;
        EXPECT_TRUE(preview.isMetadataAvailable);
        // A stale selection is still reported as the active environment: the first case expects
        // "prod" although no value carries that tag.
        EXPECT_EQ(preview.activeEnvironment, c.selected);
        EXPECT_EQ(render(preview.entries), c.entries);
        EXPECT_EQ(Preview::summaryLine(preview.entries, preview.issues, true), c.summaryLine);
        EXPECT_EQ(Preview::issueSummaries(preview.issues), c.issueSummaries);
    }
}

// Checks what the rendered lines leave out: the candidate ids inside each issue, and the item id,
// folder and source of an entry.
TEST_F(WorkspaceEnvironmentPreviewTest, CandidatesAndIssuesNameTheItemsTheyConcern)
{
    const WorkspaceCenterSummary summary =
        load(project("issues", config(R"([".env"])", R"([{"name":"LOCKED","reference":"kestrow://password/Locked"},
                                                        {"name":"KEY","reference":"kestrow://password/Stripe"}])"),
                     {{".env", "KEY=kestrow://api-key/Maps\nDB=kestrow://password/Db\n"}}, "staging"));
    ASSERT_TRUE(summary.environmentPreview);
    // The issues are de-duplicated across scopes and sorted by variable, then kind; ids name the
    // reference and the item's id in lower case. KEY's binding is judged by the bindings alone,
    // where its prod item has no value for staging; the file's KEY is judged with the root
    // file, where its "All" item is in effect.
    const QList<WorkspaceEnvironmentIssue> expected{
        {WorkspaceEnvironmentIssue::Kind::conflict, "DB", {QString("file-0-1#") + kDbA, QString("file-0-1#") + kDbB}},
        {WorkspaceEnvironmentIssue::Kind::missingEnvironmentValue, "KEY", {QString("binding-1#") + kStripe}},
        {WorkspaceEnvironmentIssue::Kind::cliDisabled, "LOCKED", {QString("binding-0#") + kLocked}},
    };
    EXPECT_EQ(summary.environmentPreview->issues, expected);
    // The file's DB reference matches two items but stays a single entry, so its item name is
    // blank and the detail lists both. DB comes before KEY although its id is higher, because
    // names are compared before ids.
    EXPECT_EQ(
        render(summary.environmentPreview->entries),
        (QStringList{"binding-1|KEY|Missing for environment|Stripe|prod|", "binding-0|LOCKED|CLI disabled|Locked|All|",
                     "file-0-1|DB|Conflict||staging|2 staging-tagged items have equal resolution priority \u00B7 "
                     "Work/a (33333333), Work/b (44444444)",
                     "file-0-0|KEY|Effective|Maps|All|"}));
    // KEY sorts after DB in the root file, which makes it the last entry.
    const Preview::Entry& maps = summary.environmentPreview->entries.back();
    EXPECT_EQ(maps.itemID, QUuid(QString::fromLatin1(kMaps)));
    EXPECT_EQ(maps.folderPath, "Work/shop");
    EXPECT_EQ(maps.source, Preview::Source::managedEnvFile(".env"));
}

TEST_F(WorkspaceEnvironmentPreviewTest, WithoutTheVaultEveryValueIsUnavailableAndNothingIsAnIssue)
{
    // The selected environment and the literal LIT are there to show that neither is judged
    // without the vault: prod is not called stale, and the literal is not called effective.
    const QString root =
        project("offline", config(R"([".env"])", R"([{"name":"B","reference":"kestrow://password/Plain"}])"),
                {{".env", "A=kestrow://password/Plain\nLIT=1\n"}}, "prod");
    const WorkspaceCenterSummary summary = load(root, std::nullopt);
    ASSERT_TRUE(summary.environmentPreview);
    const Preview& preview = *summary.environmentPreview;
    EXPECT_FALSE(preview.isMetadataAvailable);
    EXPECT_TRUE(preview.issues.isEmpty());
    EXPECT_EQ(preview.activeEnvironment, "prod");
    // Order and ids are the same as with a vault, since they come from the project's own files.
    // Item names and tags stay blank.
    EXPECT_EQ(render(preview.entries),
              (QStringList{"binding-0|B|Metadata unavailable|||", "file-0-0|A|Metadata unavailable|||",
                           "file-0-1|LIT|Metadata unavailable|||"}));
    // With false as the last argument the counts give way to a fixed text.
    EXPECT_EQ(Preview::summaryLine(preview.entries, preview.issues, false), "Vault metadata unavailable");
    EXPECT_EQ(summary.environmentAttentionCount(), 0);
}

// Each of the six managed files yields nothing for its own reason: only a comment, bytes that are
// not valid UTF-8, a link leading out of the project, a parent path, an absolute path, and a file
// that does not exist.
TEST_F(WorkspaceEnvironmentPreviewTest, AWorkspaceWhoseFilesGiveNoValueHasNoPreview)
{
    const QString root = dir.filePath("empty");
    // Holds a reference that the test vault can resolve, so following the link or the parent path
    // would produce an entry and fail the test.
    writeAll(dir.filePath("outside.env"), "SECRET=kestrow://password/Plain\n");
    // The link needs an existing directory, and project() creates its files only later.
    QDir().mkpath(root);
    // Must succeed, or linked.env would merely be one more missing file and the link would go
    // untested.
    ASSERT_TRUE(QFile::link(dir.filePath("outside.env"), root + "/linked.env"));
    // Uses the name "empty" again so that the files land in the root that already holds the link.
    project("empty", config(R"([".env","latin1.env","linked.env","../outside.env","/etc/environment","missing.env"])"),
            {{".env", "# only a comment\n\n"}, {"latin1.env", "NAME=caf\xe9\n"}}, std::nullopt);
    const WorkspaceCenterSummary summary = load(root);
    EXPECT_FALSE(summary.environmentPreview);
    EXPECT_EQ(summary.environmentAttentionCount(), 0);
}

// Follows a source through three steps: its directory as written, the cleaned path components, and
// the key that groups values into scopes.
TEST_F(WorkspaceEnvironmentPreviewTest, ScopesComeFromTheEnvFileDirectory)
{
    struct Case {
        Preview::Source source;
        // The text before the last slash, with blanks and doubled slashes kept. A path without a
        // slash gives ".".
        std::optional<QString> directory;
        // Parts are trimmed, and empty and "." parts dropped, so "./apps//web" becomes apps, web.
        // An empty list and no list differ: "." is the project root, while a blank directory or a
        // binding has no scope.
        std::optional<QStringList> components;
        // The root gives "scope:" with nothing after it, and a source without a scope gives
        // "global".
        QString key;
    };
    const Case cases[] = {
        {Preview::Source::managedEnvFile("apps/web/.env"), "apps/web", QStringList{"apps", "web"}, "scope:apps/web"},
        {Preview::Source::managedEnvFile("./apps//web/.env"), "./apps//web", QStringList{"apps", "web"},
         "scope:apps/web"},
        {Preview::Source::managedEnvFile("apps / web /.env"), "apps / web ", QStringList{"apps", "web"},
         "scope:apps/web"},
        {Preview::Source::managedEnvFile(".env"), ".", QStringList{}, "scope:"},
        {Preview::Source::managedEnvFile(" . / .env"), " . ", QStringList{}, "scope:"},
        {Preview::Source::managedEnvFile(" /.env"), " ", std::nullopt, "global"},
        {Preview::Source::workspaceBinding(), std::nullopt, std::nullopt, "global"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.path.toStdString());
        // Each step is fed the expected result of the one before, not the computed one, so a
        // failure points at the step that broke.
        EXPECT_EQ(Preview::scopeDirectory(c.source), c.directory);
        EXPECT_EQ(Preview::scopePathComponents(c.directory), c.components);
        EXPECT_EQ(Preview::scopeKey(c.components), c.key);
    }
}

// The summary counts missing references itself, so the preview may add only issues not in that
// count. The projects have no managed files, which leaves the bindings as the sole source of
// values.
TEST_F(WorkspaceEnvironmentPreviewTest, TheSummaryCountsPreviewIssuesItHasNotCountedAlready)
{
    struct Case {
        const char* name;
        QByteArray bindings;
        int missing;   // the summary's own count of missing references
        int attention; // issues beyond it
        std::optional<QString> guidance;
    };
    // Ends each guidance text that is built from preview issues. A reference the summary itself
    // counts as missing gets its own text instead.
    const QString review = ". Review Effective environment details, then update the conflicting binding, restore CLI "
                           "access, or select an available environment before running workspace commands.";
    const Case cases[] = {
        // The summary already counts the missing item; the preview's issue for it adds nothing.
        {"missingCountedOnce", R"([{"name":"GONE","reference":"kestrow://password/Nothing"}])", 1, 0,
         "1 Kestrow reference in workspace env bindings is missing from the vault. Add the missing item in Kestrow, "
         "update "
         "the binding with `kestrow workspace env add <NAME> <kestrow://...>`, or remove it with `kestrow workspace "
         "env "
         "remove <NAME>`."},
        // An unparsable reference is no binding of the summary, so only the preview sees it.
        {"unparsableOnlyInPreview",
         R"([{"name":"BROKEN","reference":"kestrow://nope"},{"name":"KEY","reference":"kestrow://password/Plain"}])", 0,
         1, "A referenced vault item is unavailable" + review},
        {"cliDisabledAndConflict",
         R"([{"name":"LOCKED","reference":"kestrow://password/Locked"},{"name":"DB","reference":"kestrow://password/Db"}])",
         0, 2, "CLI access is disabled for an effective item \u00B7 Conflicting effective references" + review},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the conflict case selects staging, because the two Db items carry that tag and
        // would be inactive in the default environment. Wrapping the literal in QString compares
        // the text rather than two pointers.
        const WorkspaceCenterSummary summary = load(
            project(c.name, config("[]", c.bindings), {},
                    c.name == QString("cliDisabledAndConflict") ? std::optional<QString>("staging") : std::nullopt));
        EXPECT_EQ(summary.missingKestrowReferenceCount, c.missing);
        EXPECT_EQ(summary.environmentAttentionCount(), c.attention);
        // The state is the same whether the trouble comes from the summary's own count or only
        // from the preview.
        EXPECT_EQ(summary.healthState(), 1);
        EXPECT_EQ(summary.attentionGuidance(), c.guidance);
    }
}
