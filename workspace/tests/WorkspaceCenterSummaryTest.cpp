// The workspace summaries the clipboard import is offered, read from configuration files written
// out here: what counts as set up, valid and usable, which env file entries survive, where the
// active environment comes from, and the files that are refused because they lead out of the root.
#include "workspace/WorkspaceCenterSummary.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kestrow;

namespace {

void writeAll(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

const QByteArray kValid = R"({"schemaVersion":1,"workspace":{"name":"Shop","kestrowFolder":"Work/shop"},
  "managedEnvFiles":[".env","config/.env.local"],"guard":null,"futureKey":{"x":1}})";

class WorkspaceCenterSummaryTest : public ::testing::Test {
protected:
    QString root(const QString& name) const { return dir.filePath(name); }
    QString config(const QString& name) const { return root(name) + "/.kestrow/workspace.json"; }
    QString selection() const { return dir.filePath("home/.kestrow/workspace-environments.json"); }
    WorkspaceCenterSummary loadSingle(const QString& name)
    {
        const QList<WorkspaceCenterSummary> found = loadWorkspaceSummaries({root(name)}, selection());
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
    expected.envFiles = {{".env"}, {"config/.env.local"}};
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
    const Case cases[] = {
        {"noConfiguration", {}, true, false},
        {"notJson", "{schemaVersion", false, true},
        {"topLevelArray", "[]", false, true},
        {"versionZero", R"({"schemaVersion":0,"workspace":{"name":"a","kestrowFolder":"b"},"managedEnvFiles":[]})", false, true},
        {"versionThree", R"({"schemaVersion":3,"workspace":{"name":"a","kestrowFolder":"b"},"managedEnvFiles":[]})", false, true},
        {"versionAsText", R"({"schemaVersion":"1","workspace":{"name":"a","kestrowFolder":"b"},"managedEnvFiles":[]})", false, true},
        {"nameOfSpaces", R"({"schemaVersion":1,"workspace":{"name":"  \n","kestrowFolder":"b"},"managedEnvFiles":[]})", false, true},
        {"noFolder", R"({"schemaVersion":1,"workspace":{"name":"a"},"managedEnvFiles":[]})", false, true},
        {"noManagedFiles", R"({"schemaVersion":1,"workspace":{"name":"a","kestrowFolder":"b"}})", false, true},
        {"numberAmongFiles", R"({"schemaVersion":1,"workspace":{"name":"a","kestrowFolder":"b"},"managedEnvFiles":[1]})", false, true},
        {"guardWithoutAutoTabs", R"({"schemaVersion":1,"workspace":{"name":"a","kestrowFolder":"b"},"managedEnvFiles":[],"guard":{}})", false, true},
        {"bindingWithoutReference", R"({"schemaVersion":1,"workspace":{"name":"a","kestrowFolder":"b"},"managedEnvFiles":[],"envBindings":[{"name":"A"}]})", false, true},
        {"agentsWithoutRules", R"({"schemaVersion":1,"workspace":{"name":"a","kestrowFolder":"b"},"managedEnvFiles":[],"agents":{}})", false, true},
        {"versionTwoAndAllOptionals", R"({"schemaVersion":2,"workspace":{"name":"a","kestrowFolder":"b"},"managedEnvFiles":[],
            "envBindings":[{"name":"A","reference":"literal"}],"guard":{"autoTabs":false},"agents":{"rules":["codex"]}})", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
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

TEST_F(WorkspaceCenterSummaryTest, EnvFileEntriesThatLeaveTheRootByTheirTextAreDropped)
{
    writeAll(config("shop"), R"({"schemaVersion":1,"workspace":{"name":"Shop","kestrowFolder":"W"},
        "managedEnvFiles":["/etc/hosts","../.env","","config/.env.local","a/../../b",".env"]})");
    const QList<WorkspaceManagedEnvFile> expected{{"config/.env.local"}, {".env"}};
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
    const Case cases[] = {
        {"noFile", {}, std::nullopt},
        {"entry", R"({"schemaVersion":1,"activeEnvironmentByWorkspace":{")" + realRoot + R"(":"staging","\/x":"prod"}})", "staging"},
        {"otherRootsOnly", R"({"schemaVersion":1,"activeEnvironmentByWorkspace":{"\/x":"prod"}})", std::nullopt},
        {"newerSchema", R"({"schemaVersion":2,"activeEnvironmentByWorkspace":{")" + realRoot + R"(":"staging"}})", std::nullopt},
        {"corrupted", R"({"schemaVersion":1,"activeEnvironmentByWorkspace":{")" + realRoot + R"(":"staging","\/x":3}})", std::nullopt},
        {"noMap", R"({"schemaVersion":1})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(selection());
        if (!c.selection.isEmpty())
            writeAll(selection(), c.selection);
        for (const QString& given : {root("shop"), dir.filePath("shop-link")}) {
            const QList<WorkspaceCenterSummary> found = loadWorkspaceSummaries({given}, selection());
            ASSERT_EQ(found.size(), 1);
            EXPECT_EQ(found.front().activeEnvironment, c.expected);
            EXPECT_TRUE(found.front().availableEnvironments.isEmpty());
        }
    }
}
