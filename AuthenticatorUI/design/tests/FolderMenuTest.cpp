// The folder menu tree, the folder sheet's resolved path and the spring loader.
#include "AuthenticatorUI/design/FolderMenu.h"
#include "AuthenticatorUI/design/FolderSpringLoader.h"
#include "testing/NotifySignals.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

using namespace kestrow::design;

namespace {

// The tree written as "name(fullPath)[children]" so a row states the whole expected shape.
QString shape(const QList<MoveToFolderMenuNode>& nodes)
{
    // Nodes are written in the order given, so comparing the text also checks sorting. A leaf gets
    // no brackets, and an empty list gives an empty string.
    QStringList parts;
    for (const MoveToFolderMenuNode& node : nodes) {
        QString part = node.name + QLatin1Char('(') + node.fullPath + QLatin1Char(')');
        // The recursion ends at nodes without children.
        if (!node.children.isEmpty())
            part += QLatin1Char('[') + shape(node.children) + QLatin1Char(']');
        parts.append(part);
    }
    return parts.join(QStringLiteral(", "));
}

// An excluded value of nullopt leaves nothing out; expected uses the notation of shape().
struct TreeRow {
    const char* name;
    QStringList paths;
    std::optional<QString> excluded;
    const char* expected;
};

TEST(FolderMenuTree, Cases)
{
    // Exclusion works on whole path segments: "Team" takes "Team/API" with it but not "Teamwork".
    // The children row shows that sorting ignores case, since plain character order would put
    // "Beta" before "alpha". Parents that are not listed are created on the way down, and one that
    // is listed after its child joins the existing node.
    const TreeRow rows[] = {
        {"spellings of one path give one branch with an intermediate node",
         {QStringLiteral("Team/API"), QStringLiteral(" Team / API "), QStringLiteral("Team//API")},
         std::nullopt,
         "Team(Team)[API(Team/API)]"},
        {"roots in case-insensitive order",
         {QStringLiteral("beta"), QStringLiteral("Alpha"), QStringLiteral("gamma")},
         std::nullopt,
         "Alpha(Alpha), beta(beta), gamma(gamma)"},
        {"children in case-insensitive order too",
         {QStringLiteral("T/zeta"), QStringLiteral("T/Beta"), QStringLiteral("T/alpha")},
         std::nullopt,
         "T(T)[alpha(T/alpha), Beta(T/Beta), zeta(T/zeta)]"},
        {"the excluded folder goes with its subtree, a sibling with its name as prefix stays",
         {QStringLiteral("Team"), QStringLiteral("Team/API"), QStringLiteral("Teamwork")},
         QStringLiteral("Team"),
         "Teamwork(Teamwork)"},
        {"the excluded path is normalised first",
         {QStringLiteral("Team/API"), QStringLiteral("Ops")},
         QStringLiteral(" /Team/ "),
         "Ops(Ops)"},
        {"excluding a child keeps its parent",
         {QStringLiteral("Team/API"), QStringLiteral("Team/Web")},
         QStringLiteral("Team/API"),
         "Team(Team)[Web(Team/Web)]"},
        {"paths that normalise to nothing are dropped",
         {QStringLiteral("/"), QStringLiteral("  "), QString()},
         std::nullopt,
         ""},
        {"no paths", {}, std::nullopt, ""},
        {"deep paths make every level", {QStringLiteral("a/b/c")}, std::nullopt, "a(a)[b(a/b)[c(a/b/c)]]"},
        {"an explicit parent and its child are one node",
         {QStringLiteral("Ops/CI"), QStringLiteral("Ops")},
         std::nullopt,
         "Ops(Ops)[CI(Ops/CI)]"},
    };
    for (const TreeRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(shape(makeMenuNodes(row.paths, row.excluded)), QLatin1String(row.expected));
    }
}

TEST(FolderMenuTree, NormalisesAsTheVaultDoes)
{
    // The result is as if the text were split at slashes, each part trimmed, empty parts dropped
    // and the rest joined again: "Team", "API" and a blank part give "Team/API".
    EXPECT_EQ(normalizeFolderPathForMenu(QStringLiteral(" Team / API/ ")), QStringLiteral("Team/API"));
    EXPECT_EQ(normalizeFolderPathForMenu(QStringLiteral("/Team//API")), QStringLiteral("Team/API"));
    // When no part is left the result is nullopt and not an empty string, so callers can tell that
    // there is no folder.
    EXPECT_EQ(normalizeFolderPathForMenu(QStringLiteral("  /  ")), std::nullopt);
    EXPECT_EQ(normalizeFolderPathForMenu(std::nullopt), std::nullopt);
}

TEST(FolderMenuTree, QmlGetsNamesPathsAndChildren)
{
    const QVariantList nodes = FolderMenus::menuNodes({QStringLiteral("Team/API")}, QString());
    // ASSERT stops the test here, because first() must not be called on an empty list.
    ASSERT_EQ(nodes.size(), 1);
    const QVariantMap team = nodes.first().toMap();
    EXPECT_EQ(team.value(QStringLiteral("name")), QStringLiteral("Team"));
    EXPECT_EQ(team.value(QStringLiteral("fullPath")), QStringLiteral("Team"));
    const QVariantList children = team.value(QStringLiteral("children")).toList();
    ASSERT_EQ(children.size(), 1);
    EXPECT_EQ(children.first().toMap().value(QStringLiteral("fullPath")), QStringLiteral("Team/API"));
}

// Without a parent the typed text is the whole path; with one it is added below the parent. A
// resolved value of nullopt means there is no folder to create.
struct SheetRow {
    const char* name;
    std::optional<QString> parent;
    QString typed;
    std::optional<QString> resolved;
};

TEST(CreateFolderSheet, ResolvedPathCases)
{
    // Both halves are normalised before joining, so " Team / Infra " and "CI" give
    // "Team/Infra/CI". If the typed half normalises to nothing, the result is nullopt and not the
    // parent's own path; otherwise "/" under "Team" would name the existing folder.
    const SheetRow rows[] = {
        {"no parent: blanks and slashes go", std::nullopt, QStringLiteral("  Team / API /"),
         QStringLiteral("Team/API")},
        {"no parent: blanks only", std::nullopt, QStringLiteral("   "), std::nullopt},
        {"no parent: slashes only", std::nullopt, QStringLiteral("///"), std::nullopt},
        {"no parent: empty", std::nullopt, QString(), std::nullopt},
        {"parent: one level below", QStringLiteral("Team"), QStringLiteral("API"), QStringLiteral("Team/API")},
        {"parent: two levels below", QStringLiteral("Team"), QStringLiteral("API/x"), QStringLiteral("Team/API/x")},
        {"parent: a slash adds nothing", QStringLiteral("Team"), QStringLiteral("/"), std::nullopt},
        {"parent: blanks add nothing", QStringLiteral("Team"), QStringLiteral("  "), std::nullopt},
        {"parent with trailing blanks counts its normal form", QStringLiteral("Team/  "), QStringLiteral("API"),
         QStringLiteral("Team/API")},
        {"parent with blanks around a slash", QStringLiteral(" Team / Infra "), QStringLiteral("CI"),
         QStringLiteral("Team/Infra/CI")},
        {"parent with trailing blanks and nothing typed", QStringLiteral("Team/  "), QString(), std::nullopt},
        {"rename: the current path resolves to itself", std::nullopt, QStringLiteral("Team/API"),
         QStringLiteral("Team/API")},
    };
    for (const SheetRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(resolvedFolderPath(row.typed, row.parent), row.resolved);
    }
}

TEST(CreateFolderSheet, SubmitReportsThePathThenDismissesAndNothingWhileUnusable)
{
    CreateFolderSheetModel sheet;
    // Both signals write to one list, so the comparison further down checks their order as well as
    // their content.
    QStringList events;
    QObject::connect(&sheet, &CreateFolderSheetModel::created, [&](const QString& path) { events << path; });
    QObject::connect(&sheet, &CreateFolderSheetModel::dismissRequested, [&] { events << QStringLiteral("dismiss"); });
    sheet.setHasParent(true);
    sheet.setParentPath(QStringLiteral("Team"));
    EXPECT_EQ(sheet.cardTitle(), QStringLiteral("New Folder Name"));
    EXPECT_EQ(sheet.breadcrumbAccessibleName(), QStringLiteral("Inside folder Team"));
    sheet.setFolderPath(QStringLiteral("  "));
    EXPECT_FALSE(sheet.canSubmit());
    // Submitting an unusable name must raise neither signal, so the sheet does not ask to be
    // dismissed either.
    sheet.submit();
    EXPECT_TRUE(events.isEmpty());
    sheet.setFolderPath(QStringLiteral(" API "));
    EXPECT_TRUE(sheet.canSubmit());
    sheet.submit();
    // The typed " API " is reported as the full normalised path, with the parent in front, and the
    // path comes before the dismissal.
    EXPECT_EQ(events, (QStringList{QStringLiteral("Team/API"), QStringLiteral("dismiss")}));
    sheet.setHasParent(false);
    EXPECT_EQ(sheet.cardTitle(), QStringLiteral("Folder Path"));
}

// Each edit of the sheet tells the properties it moved and no other.
TEST(CreateFolderSheet, EachEditTellsOnlyThePropertiesItMoved)
{
    // One sheet is shared by all the steps, so each row builds on the state left by the rows
    // before it and cannot be moved on its own.
    CreateFolderSheetModel sheet;
    struct Step {
        const char* what;
        std::function<void()> step;
        // The names are in alphabetical order, and comparing string lists depends on order, so a
        // new entry has to keep to it.
        QStringList told;
    };
    // A derived property is told when its value moves, not whenever its input does. Going from "
    // API " to "API" leaves the resolved path at "Team/API", so just folderPath is told. Leaving
    // the parent turns "Team/API" into "API", which moves resolvedPath, while canSubmit stays true
    // and is not listed.
    const Step steps[] = {
        {"inside a parent", [&] { sheet.setHasParent(true); }, {"cardTitle", "hasParent"}},
        {"the parent's path",
         [&] { sheet.setParentPath(QStringLiteral("Team")); },
         {"breadcrumbAccessibleName", "parentPath"}},
        {"blanks name no folder", [&] { sheet.setFolderPath(QStringLiteral("  ")); }, {"folderPath"}},
        {"a name", [&] { sheet.setFolderPath(QStringLiteral(" API ")); }, {"canSubmit", "folderPath", "resolvedPath"}},
        // The same folder written without its blanks.
        {"the same folder", [&] { sheet.setFolderPath(QStringLiteral("API")); }, {"folderPath"}},
        {"the same text", [&] { sheet.setFolderPath(QStringLiteral("API")); }, {}},
        {"submit", [&] { sheet.submit(); }, {}},
        {"from the root", [&] { sheet.setHasParent(false); }, {"cardTitle", "hasParent", "resolvedPath"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(kestrow::testing::notifiedProperties(&sheet, s.step), s.told);
    }
}

namespace {

// Starts a countdown of `seconds` of its own and returns the flag it sets when it runs out. Qt runs
// timers in the order they run out, so once a probe twice as long as a countdown started before
// it has run out, that countdown has had its turn.
std::shared_ptr<bool> startProbe(FolderSpringLoader& probe, double seconds)
{
    // The flag is shared between the caller and the action, so it stays valid even if the
    // countdown runs out after the caller has given up waiting.
    auto ran = std::make_shared<bool>(false);
    // Probes share one path, and scheduling a pending path again keeps the first action. A probe
    // must therefore have run out before the next is started on the same loader, or the new flag
    // would stay false.
    probe.scheduleOpen(QStringLiteral("probe"), seconds, [ran] { *ran = true; });
    return ran;
}

bool waitForProbe(const std::shared_ptr<bool>& ran)
{
    // Waiting runs the event loop, which also lets the countdowns under test fire. The result is
    // false if the flag is still unset after 2000 ms.
    return QTest::qWaitFor([&ran] { return *ran; }, 2000);
}

} // namespace

TEST(FolderSpringLoader, SamePathKeepsTheCountdownAnotherReplacesItCancelDropsIt)
{
    // The probe needs a loader of its own: a loader keeps one pending path, so a probe on the
    // tested one would replace the countdown being measured.
    FolderSpringLoader probe;
    FolderSpringLoader loader;
    QStringList opened;
    QElapsedTimer clock;
    clock.start();
    qint64 openedAt = -1;
    auto opener = [&](const QString& path) {
        // The path is captured by value because the action runs long after the opener's argument
        // is gone; the other captures refer to locals of the test.
        return [&, path] {
            opened << path;
            openedAt = clock.elapsed();
        };
    };
    loader.scheduleOpen(QStringLiteral("A"), 0.2, opener(QStringLiteral("A")));
    ASSERT_TRUE(waitForProbe(startProbe(probe, 0.1))) << "half the countdown passes";
    // About 0.1 s has passed by now. A restarted countdown would run out near 0.3 s instead of 0.2
    // s, and the limit of 290 ms below separates the two. The different action text shows which of
    // the two calls was kept.
    loader.scheduleOpen(QStringLiteral("A"), 0.2, opener(QStringLiteral("A-again")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !opened.isEmpty(); }, 2000));
    EXPECT_EQ(opened, QStringList{QStringLiteral("A")}) << "the first action, once";
    EXPECT_LT(openedAt, 290) << "the first deadline, not restarted";
    EXPECT_FALSE(loader.pendingPath());

    // The next wait ends as soon as the list is not empty, so the earlier entry has to go first.
    opened.clear();
    loader.scheduleOpen(QStringLiteral("A"), 0.1, opener(QStringLiteral("A")));
    loader.scheduleOpen(QStringLiteral("B"), 0.1, opener(QStringLiteral("B")));
    // Started after A's countdown and twice as long, so when it runs out A would have had its
    // chance to open.
    const std::shared_ptr<bool> pastA = startProbe(probe, 0.2);
    EXPECT_EQ(loader.pendingPath(), QStringLiteral("B"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !opened.isEmpty(); }, 2000));
    // Seeing B open does not prove that A was dropped; the list is compared once A's time has
    // passed too.
    ASSERT_TRUE(waitForProbe(pastA)) << "A's countdown would have run out";
    EXPECT_EQ(opened, QStringList{QStringLiteral("B")});

    opened.clear();
    loader.scheduleOpen(QStringLiteral("C"), 0.05, opener(QStringLiteral("C")));
    loader.cancel();
    // Nothing happening cannot be waited for directly, so a 0.1 s probe outlasts the cancelled
    // 0.05 s countdown before the list is checked.
    ASSERT_TRUE(waitForProbe(startProbe(probe, 0.1))) << "C's countdown would have run out";
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(loader.pendingPath());
}

TEST(FolderSpringLoader, ADiscardedLoaderOpensNothing)
{
    // Declared outside the block so that the flag outlives the loader and a late action would
    // still have a valid variable to set.
    bool opened = false;
    {
        // The block ends with the 0.02 s countdown still pending, so it is the loader's
        // destruction that has to drop it.
        FolderSpringLoader loader;
        loader.scheduleOpen(QStringLiteral("A"), 0.02, [&] { opened = true; });
    }
    FolderSpringLoader probe;
    // At 0.04 s the probe is twice as long as the dropped countdown, and its wait runs the event
    // loop in which a leftover timer would fire.
    ASSERT_TRUE(waitForProbe(startProbe(probe, 0.04))) << "the discarded countdown would have run out";
    EXPECT_FALSE(opened);
}

} // namespace
