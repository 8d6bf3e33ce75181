// The workspace summaries the clipboard import is offered, read from configuration files written
// out here: what counts as set up, valid and usable, which env file entries survive, where the
// active environment comes from, and the files that are refused because they lead out of the root.
#include "workspace/WorkspaceCenterSummary.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "workspace/tests/WorkspaceTestFiles.h"

using namespace kestrow;
using kestrow::workspacetest::writeAll;

namespace {

// What a summary holds for an env file that is listed in the configuration but absent on disk: the
// path as listed, the missing flag, and the other fields at their defaults.
WorkspaceManagedEnvFile missingFile(const QString& path)
{
    WorkspaceManagedEnvFile file;
    file.relativePath = path;
    file.isMissing = true;
    return file;
}

// Two details matter: guard is null, which is accepted like an absent guard, and futureKey is
// unknown, which is ignored. The tests that use it create neither env file, so both are reported
// missing.
const QByteArray kValid = R"({"schemaVersion":1,"workspace":{"name":"Shop","kestrowFolder":"Work/shop"},
  "managedEnvFiles":[".env","config/.env.local"],"guard":null,"futureKey":{"x":1}})";

// Workspace roots are subdirectories of one temporary directory, named by the tests, with the
// selection store under a home directory inside it. Passing selection() to each load keeps the
// user's own store out of the results; the file is absent unless a test writes it.
class WorkspaceCenterSummaryTest : public ::testing::Test {
protected:
    QString root(const QString& name) const { return dir.filePath(name); }
    QString config(const QString& name) const { return root(name) + "/.kestrow/workspace.json"; }
    QString selection() const { return dir.filePath("home/.kestrow/workspace-environments.json"); }
    WorkspaceCenterSummary loadSingle(const QString& name)
    {
        const QList<WorkspaceCenterSummary> found = loadWorkspaceSummaries({root(name)}, selection());
        // ASSERT_EQ can't be used in a function that returns a value, so an empty result is
        // recorded here and answered below with a default summary instead of calling front() on an
        // empty list.
        EXPECT_EQ(found.size(), 1);
        return found.isEmpty() ? WorkspaceCenterSummary{} : found.front();
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(WorkspaceCenterSummaryTest, AValidConfigurationGivesItsNameFolderAndEnvFiles)
{
    writeAll(config("shop"), kValid);
    WorkspaceCenterSummary expected;
    expected.rootPath = root("shop");
    expected.name = "Shop";
    expected.folder = "Work/shop";
    expected.envFiles = {missingFile(".env"), missingFile("config/.env.local")};
    // On although guard is null in the file, so automatic tabs have to be switched off explicitly.
    // As whole summaries are compared, fields not named here must keep their defaults.
    expected.guardAutoTabsEnabled = true;
    EXPECT_EQ(loadSingle("shop"), expected);
}

TEST_F(WorkspaceCenterSummaryTest, FilesThatBreakTheRulesAreInvalidOrNotSetUp)
{
    struct Case {
        const char* name;
        QByteArray bytes; // empty: no configuration at all
        bool setupMissing;
        bool invalid;
    };
    // Versions 1 and 2 are accepted as numbers; 0, 3 and the text "1" are not. Optional sections
    // may be left out, but one that is present needs its own required key, so guard {} is invalid
    // while guard null in kValid passes. A binding must have a reference, though plain text such
    // as literal is accepted.
    const Case cases[] = {
        {"noConfiguration", {}, true, false},
        {"notJson", "{schemaVersion", false, true},
        {"topLevelArray", "[]", false, true},
        {"versionZero", R"({"schemaVersion":0,"workspace":{"name":"a","kestrowFolder":"b"},"managedEnvFiles":[]})",
         false, true},
        {"versionThree", R"({"schemaVersion":3,"workspace":{"name":"a","kestrowFolder":"b"},"managedEnvFiles":[]})",
         false, true},
        {"versionAsText", R"({"schemaVersion":"1","workspace":{"name":"a","kestrowFolder":"b"},"managedEnvFiles":[]})",
         false, true},
        {"nameOfSpaces", R"({"schemaVersion":1,"workspace":{"name":"  \n","kestrowFolder":"b"},"managedEnvFiles":[]})",
         false, true},
        {"noFolder", R"({"schemaVersion":1,"workspace":{"name":"a"},"managedEnvFiles":[]})", false, true},
        {"noManagedFiles", R"({"schemaVersion":1,"workspace":{"name":"a","kestrowFolder":"b"}})", false, true},
        {"numberAmongFiles",
         R"({"schemaVersion":1,"workspace":{"name":"a","kestrowFolder":"b"},"managedEnvFiles":[1]})", false, true},
        {"guardWithoutAutoTabs",
         R"({"schemaVersion":1,"workspace":{"name":"a","kestrowFolder":"b"},"managedEnvFiles":[],"guard":{}})", false,
         true},
        {"bindingWithoutReference",
         R"({"schemaVersion":1,"workspace":{"name":"a","kestrowFolder":"b"},"managedEnvFiles":[],"envBindings":[{"name":"A"}]})",
         false, true},
        {"agentsWithoutRules",
         R"({"schemaVersion":1,"workspace":{"name":"a","kestrowFolder":"b"},"managedEnvFiles":[],"agents":{}})", false,
         true},
        {"versionTwoAndAllOptionals",
         R"({"schemaVersion":2,"workspace":{"name":"a","kestrowFolder":"b"},"managedEnvFiles":[],
            "envBindings":[{"name":"A","reference":"literal"}],"guard":{"autoTabs":false},"agents":{"rules":["codex"]}})",
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The directory is created for noConfiguration too, since a root that does not exist
        // yields no summary at all instead of a Not set up one.
        QDir().mkpath(root(c.name));
        if (!c.bytes.isEmpty())
            writeAll(config(c.name), c.bytes);
        const WorkspaceCenterSummary summary = loadSingle(c.name);
        EXPECT_EQ(summary.rootPath, root(c.name));
        EXPECT_EQ(summary.isSetupMissing, c.setupMissing);
        EXPECT_EQ(summary.isConfigInvalid, c.invalid);
        EXPECT_FALSE(summary.isProjectLinkMissing);
        if (c.setupMissing || c.invalid) {
            // The fixed summaries show nothing of the file: the directory's name and a label.
            EXPECT_EQ(summary.name, QString::fromLatin1(c.name));
            EXPECT_EQ(summary.folder, c.invalid ? "Invalid config" : "Not set up");
            EXPECT_TRUE(summary.envFiles.isEmpty());
        }
    }
}

// An absolute path, an empty one and those that climb out are dropped, as with a/../../b, where
// the second .. leaves the root. The remaining entries keep their order, and a dropped entry
// doesn't make the configuration invalid, as a number in the list would.
TEST_F(WorkspaceCenterSummaryTest, EnvFileEntriesThatLeaveTheRootByTheirTextAreDropped)
{
    writeAll(config("shop"), R"({"schemaVersion":1,"workspace":{"name":"Shop","kestrowFolder":"W"},
        "managedEnvFiles":["/etc/hosts","../.env","","config/.env.local","a/../../b",".env"]})");
    const QList<WorkspaceManagedEnvFile> expected{missingFile("config/.env.local"), missingFile(".env")};
    EXPECT_EQ(loadSingle("shop").envFiles, expected);
}

TEST_F(WorkspaceCenterSummaryTest, AConfigurationReachedThroughALinkOutOfTheRootIsRefused)
{
    // The file itself, and the `.kestrow` directory, each a symlink to a valid file elsewhere.
    writeAll(dir.filePath("elsewhere/.kestrow/workspace.json"), kValid);
    QDir().mkpath(root("fileLink") + "/.kestrow");
    ASSERT_TRUE(QFile::link(dir.filePath("elsewhere/.kestrow/workspace.json"), config("fileLink")));
    QDir().mkpath(root("dirLink"));
    ASSERT_TRUE(QFile::link(dir.filePath("elsewhere/.kestrow"), root("dirLink") + "/.kestrow"));
    // A directory where the file should be is never opened.
    QDir().mkpath(config("directory"));
    // A link inside the root is followed.
    writeAll(root("inside") + "/config/workspace.json", kValid);
    QDir().mkpath(root("inside") + "/.kestrow");
    ASSERT_TRUE(QFile::link(root("inside") + "/config/workspace.json", config("inside")));

    // Five roots give one summary. The refused ones are left out altogether, not shown as an
    // invalid configuration, and so is nowhere, which does not exist.
    const QList<WorkspaceCenterSummary> found = loadWorkspaceSummaries(
        {root("fileLink"), root("dirLink"), root("directory"), root("inside"), root("nowhere")}, selection());
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.front().rootPath, root("inside"));
    EXPECT_EQ(found.front().name, "Shop");
}

TEST_F(WorkspaceCenterSummaryTest, RootsAreCleanedAndKeptOnceInTheirOrder)
{
    writeAll(config("b"), kValid);
    writeAll(config("a"), kValid);
    // Five entries, two roots: the trailing slash is cleaned off a, b/../b cleans to b again, the
    // blank entry is dropped and the last repeats a. The first mention sets the place, so b stays
    // before a.
    const QList<WorkspaceCenterSummary> found =
        loadWorkspaceSummaries({root("b"), root("a") + "/", root("b") + "/../b", " ", root("a")}, selection());
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].rootPath, root("b"));
    EXPECT_EQ(found[1].rootPath, root("a"));
}

TEST_F(WorkspaceCenterSummaryTest, TheActiveEnvironmentIsTheSelectionFilesEntryForTheRealRoot)
{
    writeAll(config("shop"), kValid);
    ASSERT_TRUE(QFile::link(root("shop"), dir.filePath("shop-link")));
    // The store writes "/" as "\/"; the key is the root with its links resolved.
    const QByteArray realRoot = QDir(root("shop")).canonicalPath().toUtf8().replace("/", "\\/");
    struct Case {
        const char* name;
        QByteArray selection; // empty: no file
        std::optional<QString> expected;
    };
    // One bad value spoils the whole store: corrupted has the right entry for this root, but the
    // number under the other key leaves the environment unset. Schema version 2 is refused in the
    // same way, even with a matching entry.
    const Case cases[] = {
        {"noFile", {}, std::nullopt},
        {"entry",
         R"({"schemaVersion":1,"activeEnvironmentByWorkspace":{")" + realRoot + R"(":"staging","\/x":"prod"}})",
         "staging"},
        {"otherRootsOnly", R"({"schemaVersion":1,"activeEnvironmentByWorkspace":{"\/x":"prod"}})", std::nullopt},
        {"newerSchema", R"({"schemaVersion":2,"activeEnvironmentByWorkspace":{")" + realRoot + R"(":"staging"}})",
         std::nullopt},
        {"corrupted", R"({"schemaVersion":1,"activeEnvironmentByWorkspace":{")" + realRoot + R"(":"staging","\/x":3}})",
         std::nullopt},
        {"noMap", R"({"schemaVersion":1})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's store, so a case without bytes runs with no file.
        QFile::remove(selection());
        if (!c.selection.isEmpty())
            writeAll(selection(), c.selection);
        // The root and a link to it must find the same entry, which works because the lookup uses
        // the resolved path and not the path given.
        for (const QString& given : {root("shop"), dir.filePath("shop-link")}) {
            const QList<WorkspaceCenterSummary> found = loadWorkspaceSummaries({given}, selection());
            ASSERT_EQ(found.size(), 1);
            EXPECT_EQ(found.front().activeEnvironment, c.expected);
            // The environments on offer come from the vault index, which this function is not
            // given.
            EXPECT_TRUE(found.front().availableEnvironments.isEmpty());
        }
    }
}

namespace {

// One password in the workspace folder Work/shop and one API key in its subfolder Work/shop/api.
// Together they name prod, dev, All and staging, of which the full summary is expected to offer
// all but All.
WorkspaceVaultReferenceIndex shopIndex()
{
    WorkspaceVaultReferenceIndex index;
    index.addItem(WorkspaceKestrowReference::ItemType::password, QUuid("{6f1c2b4e-0a3d-4c5e-9f70-1a2b3c4d5e6f}"),
                  "Stripe", QString("Work/shop"), {"prod", "dev"}, true);
    index.addItem(WorkspaceKestrowReference::ItemType::apiKey, QUuid("{11111111-2222-4333-8444-555555555555}"), "Maps",
                  QString("Work/shop/api"), {"All", "staging"}, true);
    return index;
}

} // namespace

TEST_F(WorkspaceCenterSummaryTest, TheFullSummaryCountsReferencesDuplicatesRulesAndFolders)
{
    // The entries break different rules: ../x.env, the binding with no name and the one whose
    // reference does not parse are dropped, while LOST parses but names no item in the index. The
    // folder keeps its surrounding spaces in the summary, whereas the name API_KEY loses its own.
    writeAll(config("shop"), R"({"schemaVersion":2,"workspace":{"name":"Shop","kestrowFolder":" Work/shop "},
        "managedEnvFiles":[".env","gone/.env","../x.env"],
        "envBindings":[{"name":" API_KEY ","reference":"kestrow://api-key/Maps?folder=Work/shop/api"},
                       {"name":"","reference":"kestrow://password/Stripe"},
                       {"name":"BAD","reference":"not a reference"},
                       {"name":"LOST","reference":"kestrow://password/Lost"}],
        "guard":{"autoTabs":false},"agents":{"rules":["codex","copilot","claude-code","robot"]}})");
    writeAll(root("shop") + "/.env", "# kestrow://password/Commented\n"
                                     "export API_KEY=kestrow://password/Stripe?folder=Work/shop\n"
                                     "\tAPI_KEY = again\n"
                                     "DB=kestrow://password/Nope\n"
                                     "BROKEN=kestrow://\n"
                                     "PLAIN=1\n");
    // A start marker with no end marker does not count as installed rules, so codex and copilot,
    // which share this file, are both reported absent.
    writeAll(root("shop") + "/AGENTS.md", "<!-- >>> Kestrow agent rules >>> -->\nno end marker\n");
    writeAll(root("shop") + "/CLAUDE.md",
             "intro\n<!-- >>> Kestrow agent rules >>> -->\nrules\n<!-- <<< Kestrow agent rules <<< -->\n");

    // The folder list has the parent Work but not Work/shop, so the workspace folder counts as
    // missing even though the index holds items in it.
    const WorkspaceCenterSummary::Context context{QStringList{"Work", "Home"}, shopIndex(), selection()};
    const auto loaded = WorkspaceCenterSummary::load(root("shop"), context);
    ASSERT_TRUE(loaded);
    const WorkspaceCenterSummary& summary = loaded->first;

    WorkspaceManagedEnvFile env;
    env.relativePath = ".env";
    env.kestrowReferenceCount = 4;        // the comment and the malformed one count as text
    env.missingKestrowReferenceCount = 2; // Commented and Nope; the bare scheme does not parse
    env.duplicateEnvBindingNames = {"API_KEY"};
    env.hasWorkspaceFolderScopedKestrowReference = true;
    EXPECT_EQ(summary.envFiles, (QList<WorkspaceManagedEnvFile>{env, missingFile("gone/.env")}));
    // Two of four bindings are left. The number counts the missing references of that binding, and
    // the flag is true for API_KEY, whose reference names a folder below the workspace's.
    EXPECT_EQ(summary.envBindings,
              (QList<WorkspaceCenterSummary::EnvBinding>{{"API_KEY", 0, true}, {"LOST", 1, false}}));
    // A rule id that is not known, like robot, is shown by its id and reported as not installed.
    EXPECT_EQ(summary.agentRules, (QList<WorkspaceCenterSummary::AgentRule>{{"codex", "Codex", false},
                                                                            {"copilot", "GitHub Copilot", false},
                                                                            {"claude-code", "Claude Code", true},
                                                                            {"robot", "robot", false}}));
    EXPECT_FALSE(summary.guardAutoTabsEnabled);
    EXPECT_TRUE(summary.isWorkspaceFolderMissing);
    EXPECT_TRUE(summary.hasVaultItemsInWorkspaceFolder);
    // Two from .env plus one for LOST.
    EXPECT_EQ(summary.missingKestrowReferenceCount, 3);
    // Sorted and merged from both items, with All left out; the api subfolder counts as part of
    // the workspace folder.
    EXPECT_EQ(summary.availableEnvironments, (QStringList{"dev", "prod", "staging"}));
    // Four references in .env plus the two bindings that were kept.
    EXPECT_EQ(summary.totalReferenceCount(), 6);
    EXPECT_EQ(summary.duplicateEnvBindings(), (QList<std::pair<QString, QString>>{{"API_KEY", ".env"}}));
    EXPECT_TRUE(summary.workspaceFolderNeedsAttention());
    EXPECT_EQ(summary.healthState(), 1);
    EXPECT_EQ(summary.healthLabel(), "Needs attention");
    // The folder comes first: gone/.env and the three missing references also need attention but
    // are not mentioned.
    EXPECT_EQ(summary.attentionGuidance(),
              "Kestrow folder  Work/shop  is missing. Restore or recreate the folder in Kestrow, run Update to refresh "
              "workspace refs, or Delete workspace if this project should no longer be managed.");
    EXPECT_EQ(summary.issueText(), "duplicate env binding API_KEY in .env");
    EXPECT_EQ(summary.shareBlockReason(), "Restore Kestrow folder  Work/shop  before sharing workspace secrets.");
    EXPECT_EQ(summary.detailLine(),
              " Work/shop  \u00B7 .env, gone/.env \u00B7 Environment: Default environment \u00B7 2 env "
              "bindings \u00B7 6 kestrow refs");
    const QString r = root("shop") + "/";
    EXPECT_EQ(loaded->second, (QStringList{r + ".kestrow/workspace.json", selection(), r + ".env", r + "gone/.env",
                                           r + "AGENTS.md", r + "AGENTS.md", r + "CLAUDE.md"}));

    // Without the index nothing is missing and no environment is offered; without the folder
    // list the folder is never missing.
    const auto bare = WorkspaceCenterSummary::load(root("shop"), {std::nullopt, std::nullopt, selection()});
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->first.missingKestrowReferenceCount, 0);
    EXPECT_FALSE(bare->first.isWorkspaceFolderMissing);
    EXPECT_FALSE(bare->first.hasVaultItemsInWorkspaceFolder);
    EXPECT_TRUE(bare->first.availableEnvironments.isEmpty());
    // With the folder no longer in question, the missing env file is the next thing to report.
    EXPECT_EQ(bare->first.attentionGuidance(),
              "Managed env file gone/.env is missing. Restore it, run Update to refresh workspace refs, or Delete "
              "workspace if this project should no longer be managed.");
    EXPECT_FALSE(WorkspaceCenterSummary::load(root("nothing"), context));
}

TEST_F(WorkspaceCenterSummaryTest, HealthGuidanceAndShareTextsFollowTheFirstRuleThatApplies)
{
    const auto file = [](const char* path, int refs, int missing) {
        WorkspaceManagedEnvFile f;
        f.relativePath = path;
        f.kestrowReferenceCount = refs;
        f.missingKestrowReferenceCount = missing;
        return f;
    };
    struct Case {
        const char* label;
        WorkspaceCenterSummary summary;
        int health;
        const char* badge;
        const char* guidance; // nullptr: none
        const char* share;    // nullptr: allowed
    };
    // A summary with nothing wrong; the cases copied from it change one thing each, so the text
    // they get can be put down to that field.
    WorkspaceCenterSummary ready;
    ready.name = "Shop";
    ready.folder = "Work/shop";
    ready.envFiles = {file(".env", 2, 0)};
    ready.agentRules = {{"codex", "Codex", true}};

    // A missing folder alone leaves the workspace Ready, since nothing uses it. Adding one env
    // file, even with no references in it, is enough to turn it into Needs attention.
    WorkspaceCenterSummary noFolderNoDeps;
    noFolderNoDeps.folder = "W";
    noFolderNoDeps.isWorkspaceFolderMissing = true;
    WorkspaceCenterSummary folderWithEmptyFile = noFolderNoDeps;
    folderWithEmptyFile.envFiles = {file(".env", 0, 0)};

    // There are no bindings here, so the missing reference is put down to the env files; in the
    // next summary the bindings account for both, which gives the other text.
    WorkspaceCenterSummary oneMissingInFile = ready;
    oneMissingInFile.missingKestrowReferenceCount = 1;
    WorkspaceCenterSummary twoMissingInBindings;
    twoMissingInBindings.envBindings = {{"A", 1, false}, {"B", 1, false}};
    twoMissingInBindings.missingKestrowReferenceCount = 2;
    WorkspaceCenterSummary itemsButNoRefs;
    itemsButNoRefs.folder = "Work/shop";
    itemsButNoRefs.hasVaultItemsInWorkspaceFolder = true;
    WorkspaceCenterSummary ruleMissing = ready;
    ruleMissing.agentRules = {{"cursor", "Cursor", false}};
    WorkspaceCenterSummary linkMissing = ready;
    linkMissing.isProjectLinkMissing = true;

    // Health 0 is ready, 1 needs action and 2 is the missing project link, where the text says
    // nothing is broken. notSetUp shares 1 with others but has a badge of its own. Sharing is a
    // separate question: ruleMissing needs attention yet may share, while folderNothingDepends is
    // ready but has nothing to share.
    const Case cases[] = {
        {"ready", ready, 0, "Ready", nullptr, nullptr},
        {"folderNothingDepends", noFolderNoDeps, 0, "Ready", nullptr,
         "No workspace secrets to share. Commit .kestrow/workspace.json and run Update on the receiving computer."},
        {"folderEmptyFile", folderWithEmptyFile, 1, "Needs attention",
         "Kestrow folder W is missing. Restore or recreate the folder in Kestrow, run Update to refresh workspace "
         "refs, "
         "or Delete workspace if this project should no longer be managed.",
         "No workspace secrets to share. Commit .kestrow/workspace.json and run Update on the receiving computer."},
        {"oneMissingInFile", oneMissingInFile, 1, "Needs attention",
         "1 Kestrow reference in managed env files is missing from the vault. If you still have the original value, "
         "restore it in the env file and run Update, add the missing item in Kestrow, or edit the env file to point at "
         "an existing item.",
         "Fix 1 missing Kestrow reference before sharing."},
        {"twoMissingInBindings", twoMissingInBindings, 1, "Needs attention",
         "2 Kestrow references in workspace env bindings are missing from the vault. Add the missing item in Kestrow, "
         "update the binding with `kestrow workspace env add <NAME> <kestrow://...>`, or remove it with "
         "`kestrow workspace env remove <NAME>`.",
         "Fix 2 missing Kestrow references before sharing."},
        {"itemsButNoRefs", itemsButNoRefs, 1, "Needs attention",
         "Vault folder Work/shop has items, but .kestrow/workspace.json has no Kestrow references. Open Sync vault "
         "folder and add the local extras to config.",
         "No workspace secrets to share. Commit .kestrow/workspace.json and run Update on the receiving computer."},
        {"ruleMissing", ruleMissing, 1, "Needs attention",
         "Agent rules are missing. Run Update to reinstall Kestrow-managed agent rules.", nullptr},
        {"linkMissing", linkMissing, 2, "Not linked here",
         "Vault folder Work/shop is synced from Kestrow, but no local project is linked on this computer yet. Choose "
         "Link "
         "project and select your local clone to connect it \u2014 nothing is broken.",
         nullptr},
        {"invalid", WorkspaceCenterSummary::invalidConfig("/src/shop"), 1, "Needs attention",
         "Fix .kestrow/workspace.json, restore it from version control, or remove it and Run Setup to recreate "
         "workspace metadata.",
         "Fix workspace config before sharing."},
        {"notSetUp", WorkspaceCenterSummary::notSetUp("/src/shop"), 1, "Setup needed",
         "Workspace setup metadata is missing. Run Setup to manage this project again, or Delete workspace if it "
         "should no longer appear here.",
         "Set up this workspace before sharing."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.summary.healthState(), c.health);
        EXPECT_EQ(c.summary.healthLabel(), QString::fromUtf8(c.badge));
        EXPECT_EQ(c.summary.attentionGuidance(),
                  c.guidance ? std::optional(QString::fromUtf8(c.guidance)) : std::nullopt);
        EXPECT_EQ(c.summary.shareBlockReason(), c.share ? std::optional(QString::fromUtf8(c.share)) : std::nullopt);
    }
    // The part about env bindings is left out when there are none, and an unset environment reads
    // Default environment.
    EXPECT_EQ(ready.detailLine(),
              "Work/shop \u00B7 .env \u00B7 Environment: Default environment \u00B7 2 kestrow refs");
    EXPECT_EQ(WorkspaceCenterSummary::notSetUp("/src/shop").detailLine(), "Workspace setup missing");

    // Letters are lowered, including those beyond ASCII, and a run of spaces or punctuation
    // becomes one hyphen, with none at either end: in My App (beta) the space and bracket give a
    // single one and the closing bracket disappears. A name with nothing left, such as ?!, becomes
    // workspace.
    const std::pair<const char*, const char*> slugs[] = {
        {"My App (beta)", "my-app-beta"},
        {"\u00DCn\u00EFcode Stra\u00DFe", "\u00FCn\u00EFcode-stra\u00DFe"},
        {"?!", "workspace"},
        {"--a__b--", "a-b"},
    };
    for (const auto& [name, slug] : slugs)
        EXPECT_EQ(workspaceBundleFileSlug(QString::fromUtf8(name)), QString::fromUtf8(slug));
}
