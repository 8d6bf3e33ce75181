#include "workspace/WorkspaceSummaryCache.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "workspace/tests/WorkspaceTestFiles.h"

#include <sys/stat.h>
#include <sys/time.h>

using namespace kestrow;
using kestrow::workspacetest::writeAll;

namespace {

QByteArray config(const char* name, const char* folder)
{
    return QByteArray(R"({"schemaVersion":1,"workspace":{"name":")") + name + R"(","kestrowFolder":")" + folder +
           R"("},"managedEnvFiles":[".env"]})";
}

WorkspaceVaultReferenceIndex credentials(const QStringList& passwordFolders, const QStringList& noteFolders)
{
    WorkspaceVaultReferenceIndex index;
    for (const QString& folder : passwordFolders)
        index.addItem(WorkspaceKestrowReference::ItemType::password, QUuid::createUuid(), "p", folder, {}, true);
    for (const QString& folder : noteFolders)
        index.addItem(WorkspaceKestrowReference::ItemType::note, QUuid::createUuid(), "n", folder, {}, true);
    return index;
}

QStringList names(const QList<WorkspaceCenterSummary>& summaries)
{
    QStringList found;
    for (const WorkspaceCenterSummary& summary : summaries)
        found.append(summary.name + "|" + summary.rootPath.section('/', -1) + "|" + summary.folder + "|" +
                     (summary.isProjectLinkMissing ? "unlinked"
                      : summary.isSetupMissing     ? "notSetUp"
                                                   : "linked"));
    return found;
}

} // namespace

TEST(WorkspaceSummaryCacheTest, ListsEachRootOnceLinksByNameAndSortsLikeAFileBrowser)
{
    QTemporaryDir dir;
    const QString base = dir.path();
    writeAll(base + "/p10/.kestrow/workspace.json", config("Project 10", "Work/p10"));
    writeAll(base + "/p2/.kestrow/workspace.json", config("project 2", "Work/p2"));
    writeAll(base + "/p2/src/main.c", "int main;");
    writeAll(base + "/alpha/.kestrow/workspace.json", config("Alpha", " Workspaces//web "));
    QDir().mkpath(base + "/API");
    QDir().mkpath(base + "/loose");

    const QStringList folders{"Workspaces/api",     "Workspaces/web", "Workspaces/docs", "Workspaces",
                              "Workspaces/api/dev", "workspaces/zed", "Workspaces/ops"};
    const WorkspaceVaultReferenceIndex index =
        credentials({"Workspaces/api/dev", "Workspaces/web", "Workspaces", "workspaces/zed", "Workspaces/ops"},
                    {"Workspaces/docs"});
    const WorkspaceCenterSummary::Context context{folders, index, base + "/selection.json"};

    const QList<WorkspaceCenterSummary> list = loadWorkspaceSummaries(
        {base + "/p10", base + "/p2/src/main.c", base + "/p2/", base + "/loose", base + "/alpha"},
        {base + "/p10/.", base + "/API", base + "/loose", base + "/nowhere"}, context, nullptr);
    EXPECT_EQ(names(list), (QStringList{
                               "Alpha|alpha| Workspaces//web |linked",
                               "API|API|Workspaces/api|unlinked",
                               "loose|loose|Not set up|notSetUp",
                               "ops|Workspaces%2Fops|Workspaces/ops|unlinked",
                               "project 2|p2|Work/p2|linked",
                               "Project 10|p10|Work/p10|linked",
                           }));
    EXPECT_EQ(workspaceFolderIdentifier("Workspaces/my app"), "kestrow://workspace-folder/Workspaces%2Fmy%20app");
    EXPECT_EQ(workspaceFolderIdentifier(QString::fromUtf8("Workspaces/Stra\u00DFe-1._~")),
              QString::fromUtf8("kestrow://workspace-folder/Workspaces%2FStra\u00DFe-1._~"));
    EXPECT_EQ(unlinkedWorkspaceFolderCandidates(folders, std::nullopt), QStringList{});
    EXPECT_EQ(unlinkedWorkspaceFolderCandidates(std::nullopt, index), QStringList{});
}

TEST(WorkspaceSummaryCacheTest, RebuildsOnlyWhenADependencyOrTheVaultChanges)
{
    QTemporaryDir dir;
    const QString root = dir.filePath("shop");
    writeAll(root + "/.kestrow/workspace.json", config("Shop", "Work"));
    const WorkspaceCenterSummary::Context context{QStringList{"Work"}, credentials({"Work"}, {}),
                                                  dir.filePath("sel.json")};
    WorkspaceSummaryCache cache;
    const auto list = [&](const WorkspaceCenterSummary::Context& c) {
        return loadWorkspaceSummaries({root}, {}, c, &cache);
    };

    const QList<WorkspaceCenterSummary> first = list(context);
    ASSERT_EQ(first.size(), 1);
    EXPECT_TRUE(first.front().envFiles.front().isMissing);
    EXPECT_EQ(list(context), first);
    EXPECT_EQ(cache.recomputeCount(), 1);
    EXPECT_EQ(cache.reuseCount(), 1);

    writeAll(root + "/.env", "A=kestrow://password/p\n"); // the missing env file appears
    const QList<WorkspaceCenterSummary> second = list(context);
    EXPECT_FALSE(second.front().envFiles.front().isMissing);
    EXPECT_EQ(cache.recomputeCount(), 2);

    // Same size, other time: rebuilt.
    const QByteArray path = QFile::encodeName(root + "/.env");
    struct timeval times[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimes(path.constData(), times), 0);
    list(context);
    EXPECT_EQ(cache.recomputeCount(), 3);
    EXPECT_EQ(cache.reuseCount(), 1);

    // Another index empties the cache before anything is served.
    WorkspaceCenterSummary::Context otherVault = context;
    otherVault.index = credentials({"Work", "Home"}, {});
    list(otherVault);
    EXPECT_EQ(cache.recomputeCount(), 4);
    otherVault.knownVaultFolders = QStringList{"Work", "Work"};
    list(otherVault);
    EXPECT_EQ(cache.reuseCount(), 2); // the same folders as a set
    otherVault.knownVaultFolders = QStringList{"Home"};
    list(otherVault);
    EXPECT_EQ(cache.recomputeCount(), 5);
}
