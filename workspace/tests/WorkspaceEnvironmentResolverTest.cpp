/*
 * Checks how Resolver::resolve sorts hand-built candidates into effective, overridden and inactive
 * ones and which issues it raises, with no vault or project files involved. The builders create
 * candidates through Candidate::make, the tests then change single fields such as the tier, scope,
 * folder or CLI flag, and idsOf reduces the resulting lists to ids. The expectations cover which
 * tags are active under a selection, what makes one active candidate beat another, and what
 * happens when the rest are unusable, identical or in conflict. The tests share no state and can
 * run in any order.
 */
#include "workspace/WorkspaceEnvironmentResolver.h"

#include <gtest/gtest.h>

using namespace kestrow;
using Candidate = WorkspaceEnvironmentCandidate;
using Issue = WorkspaceEnvironmentIssue;
using Kind = WorkspaceEnvironmentIssue::Kind;
using Selection = WorkspaceEnvironmentSelection;
using Tier = WorkspaceCandidateSourceTier;
namespace Resolver = WorkspaceEnvironmentResolver;

namespace {

// A vault reference of `variable` with the given tags; tweak the rest per test.
Candidate reference(const char* id, const char* variable, QStringList environments = {})
{
    // Each call draws a new random item id, so two references to one variable count as different
    // values and conflict unless a test copies the itemID or gives one of them precedence.
    return Candidate::make({.id = QString::fromLatin1(id),
                            .variableName = QString::fromLatin1(variable),
                            .referenceField = QStringLiteral("password"),
                            .itemID = QUuid::createUuid(),
                            .environments = std::move(environments)});
}

// Has neither item nor field, so its identity rests on its own id.
Candidate literal(const char* id, const char* variable, QStringList environments = {})
{
    return Candidate::make({.id = QString::fromLatin1(id),
                            .variableName = QString::fromLatin1(variable),
                            .environments = std::move(environments),
                            .isLiteral = true});
}

// Keeps the order, so comparisons also check how the resolver sorted its result.
QStringList idsOf(const QList<Candidate>& candidates)
{
    QStringList ids;
    for (const Candidate& candidate : candidates)
        ids.append(candidate.id);
    return ids;
}

Selection named(const char* name)
{
    return Selection::named(QString::fromUtf8(name));
}

} // namespace

TEST(WorkspaceEnvironmentResolverTest, EmptyInputs)
{
    // The default environment needs no value to exist, so nothing at all is reported.
    const auto none = Resolver::resolve({}, Selection::defaultOnly());
    EXPECT_EQ(none, WorkspaceEnvironmentResolution{});

    // No candidate is tagged prod, so the selection is stale. The issue concerns no variable and
    // no candidate, yet the selection is returned unchanged.
    const auto stale = Resolver::resolve({}, named("prod"));
    EXPECT_TRUE(stale.availableEnvironments.isEmpty());
    EXPECT_EQ(stale.issues, (QList<Issue>{{Kind::staleSelection, std::nullopt, {}}}));
    EXPECT_EQ(stale.selection, named("prod"));
}

TEST(WorkspaceEnvironmentResolverTest, SelectionIsNormalised)
{
    // A blank name means no selection, so it becomes the default one and cannot be stale.
    EXPECT_EQ(Resolver::resolve({}, named("   ")).selection, Selection::defaultOnly());
    EXPECT_TRUE(Resolver::resolve({}, named("   ")).issues.isEmpty());
    // The optional third argument lists the known environments. The name is trimmed before the
    // lookup, so "  prod \n" is found as "prod".
    EXPECT_EQ(Resolver::resolve({}, named("  prod \n"), QStringList{"prod"}).selection, named("prod"));
    EXPECT_EQ(Resolver::resolve({}, named("all")).selection, named("All"));

    const QList<Candidate> tagged{reference("a", "TOKEN", {"All", "prod"})};
    // "All" is a tag for every environment, not an environment itself. It is missing from the
    // available ones, and selecting it counts as stale.
    const auto all = Resolver::resolve(tagged, named("ALL"));
    EXPECT_EQ(all.availableEnvironments, QStringList{"prod"});
    // The stale issue sorts first, so finding it last also shows that no issue about a variable
    // follows.
    EXPECT_EQ(all.issues.back().kind, Kind::staleSelection);

    // An empty list of known environments makes any selection stale, whatever the tags say.
    const auto known = Resolver::resolve(tagged, named("prod"), QStringList{});
    EXPECT_EQ(known.issues, (QList<Issue>{{Kind::staleSelection, std::nullopt, {}}}));
    EXPECT_EQ(idsOf(known.effective), QStringList{"a"}); // values still resolve
}

// In the default environment both the untagged and the "All" value are active, and the untagged
// one wins. The prod value is inactive, which is no issue, but its tag still makes prod available.
TEST(WorkspaceEnvironmentResolverTest, DefaultOnlyActivity)
{
    const auto result = Resolver::resolve(
        {reference("tagged", "DB", {"prod"}), reference("plain", "DB"), reference("everywhere", "DB", {"all"})},
        Selection::defaultOnly());
    EXPECT_EQ(idsOf(result.effective), QStringList{"plain"});
    EXPECT_EQ(idsOf(result.overridden), QStringList{"everywhere"});
    EXPECT_EQ(idsOf(result.inactive), QStringList{"tagged"});
    EXPECT_TRUE(result.issues.isEmpty());
    EXPECT_EQ(result.availableEnvironments, QStringList{"prod"});
}

TEST(WorkspaceEnvironmentResolverTest, NamedEnvironmentActivityAndSpecificity)
{
    // An untagged reference is inactive in a named environment; alone it is a missing value.
    const auto missing = Resolver::resolve({reference("r", "DB"), literal("other", "X", {"dev"})}, named("dev"));
    // The literal tagged dev is there to make dev a known environment. Without it the selection
    // would be stale, as in the next case.
    EXPECT_EQ(idsOf(missing.inactive), QStringList{"r"});
    EXPECT_EQ(missing.issues, (QList<Issue>{{Kind::missingEnvironmentValue, QString("DB"), {"r"}}}));
    EXPECT_EQ(idsOf(missing.effective), QStringList{"other"});

    // ... unless the selection is stale.
    const auto staleMissing = Resolver::resolve({reference("r", "DB")}, named("dev"));
    // A stale selection would leave every untagged reference without a value, so only the
    // selection itself is reported.
    EXPECT_EQ(staleMissing.issues, (QList<Issue>{{Kind::staleSelection, std::nullopt, {}}}));

    // A plain literal is active, but both a specific and an All value override it.
    const auto layered = Resolver::resolve({literal("lit", "DB"), reference("all", "DB", {"All"}),
                                            reference("dev", "DB", {"dev"}), literal("prod", "DB", {"prod"})},
                                           named("dev"));
    // Under dev the order is the dev tag, then "All", then the plain literal. The literal tagged
    // prod does not compete and is inactive, not overridden.
    EXPECT_EQ(idsOf(layered.effective), QStringList{"dev"});
    EXPECT_EQ(idsOf(layered.overridden), (QStringList{"all", "lit"}));
    EXPECT_EQ(idsOf(layered.inactive), QStringList{"prod"});

    // The literal P serves only to make dev available. With no dev value for DB, the "All"
    // reference wins over the plain literal.
    const auto everywhere = Resolver::resolve(
        {literal("lit", "DB"), reference("all", "DB", {"All"}), literal("p", "P", {"dev"})}, named("dev"));
    EXPECT_EQ(idsOf(everywhere.effective), (QStringList{"all", "p"}));
    EXPECT_EQ(idsOf(everywhere.overridden), QStringList{"lit"});
}

// By tags alone the dev reference would beat the untagged literal. The tier is compared first and
// reverses that.
TEST(WorkspaceEnvironmentResolverTest, HigherTierOverridesWhateverTheTags)
{
    Candidate oneRun = literal("run", "DB");
    oneRun.sourceTier = Tier::explicitOneRun;
    const auto result = Resolver::resolve({reference("dev", "DB", {"dev"}), oneRun}, named("dev"));
    EXPECT_EQ(idsOf(result.effective), QStringList{"run"});
    EXPECT_EQ(idsOf(result.overridden), QStringList{"dev"});
}

// All candidates share one variable and have no tags, so only the scope path can separate them.
TEST(WorkspaceEnvironmentResolverTest, ScopeSpecificity)
{
    auto scoped = [](const char* id, std::optional<QString> scope) {
        Candidate candidate = reference(id, "DB");
        candidate.sourceScopePath = std::move(scope);
        return candidate;
    };
    // " apps / ./api/" is cleaned to apps/api, which lies inside apps, so the deeper scope wins.
    const auto nested =
        Resolver::resolve({scoped("outer", "apps"), scoped("inner", " apps / ./api/")}, Selection::defaultOnly());
    EXPECT_EQ(idsOf(nested.effective), QStringList{"inner"});
    EXPECT_EQ(idsOf(nested.overridden), QStringList{"outer"});

    // A lone slash is the root scope, which contains every other path, and is not the same as
    // having no scope.
    const auto root = Resolver::resolve({scoped("root", "/"), scoped("sub", "apps")}, Selection::defaultOnly());
    EXPECT_EQ(idsOf(root.effective), QStringList{"sub"});

    // Siblings are not nested; an unscoped candidate stops the scope rule altogether.
    for (const auto& list : {QList<Candidate>{scoped("a", "apps/web"), scoped("b", "apps/api")},
                             QList<Candidate>{scoped("a", "apps"), scoped("b", std::nullopt)},
                             QList<Candidate>{scoped("a", "apps"), scoped("b", "  ")}}) {
        // The rule returns its input untouched when it cannot pick one innermost scope. The blank
        // scope "  " counts as none.
        EXPECT_EQ(Resolver::mostSpecificScope(list), list);
        const auto result = Resolver::resolve(list, Selection::defaultOnly());
        ASSERT_EQ(result.issues.size(), 1);
        EXPECT_EQ(result.issues[0].kind, Kind::conflict);
        EXPECT_EQ(result.issues[0].candidateIDs, (QStringList{"a", "b"}));
        // A conflict leaves the variable without an effective value instead of picking one of the
        // candidates.
        EXPECT_TRUE(result.effective.isEmpty());
    }
}

TEST(WorkspaceEnvironmentResolverTest, FolderSpecificity)
{
    auto inFolder = [](const char* id, std::optional<QString> folder) {
        Candidate candidate = reference(id, "DB");
        candidate.folderPath = std::move(folder);
        return candidate;
    };
    // " A / B /" becomes A/B, which is inside A.
    const auto nested = Resolver::resolve({inFolder("a", "A"), inFolder("ab", " A / B /")}, Selection::defaultOnly());
    EXPECT_EQ(idsOf(nested.effective), QStringList{"ab"});
    EXPECT_EQ(idsOf(nested.overridden), QStringList{"a"});

    // Folders are compared by whole segments, so AB is not inside A even though the text starts
    // the same.
    const QList<Candidate> prefixOnly{inFolder("a", "A"), inFolder("b", "AB")};
    EXPECT_EQ(Resolver::mostSpecificFolder(prefixOnly), prefixOnly);
    // "//" has no segments left and counts as no folder, which switches the rule off. For scopes,
    // by contrast, a slash means the root.
    const QList<Candidate> oneWithout{inFolder("a", "A"), inFolder("b", "//")};
    EXPECT_EQ(Resolver::mostSpecificFolder(oneWithout), oneWithout);

    EXPECT_EQ(Resolver::normalizeFolderPath(QString(" Work / /Clients/ ")), QString("Work/Clients"));
    EXPECT_EQ(Resolver::normalizeFolderPath(QString(" / ")), std::nullopt);
    EXPECT_EQ(Resolver::normalizeFolderPath(std::nullopt), std::nullopt);
}

TEST(WorkspaceEnvironmentResolverTest, UsabilityIdentityAndConflicts)
{
    // Variable name and field differ only in case and the item is the same, so both candidates are
    // one value. The one given first is kept, even though "again" would sort before it.
    Candidate first = reference("first", "DB");
    Candidate again = reference("again", "db");
    again.itemID = first.itemID;
    again.referenceField = QStringLiteral("PASSWORD");
    const auto same = Resolver::resolve({first, again}, Selection::defaultOnly());
    EXPECT_EQ(idsOf(same.effective), QStringList{"first"});
    // The duplicate is dropped without appearing in any list.
    EXPECT_TRUE(same.overridden.isEmpty() && same.inactive.isEmpty() && same.issues.isEmpty());

    // Each variable has just one candidate, and it is active but cannot be used: one because CLI
    // access is off, the other because it names no field.
    Candidate disabled = literal("lit", "A");
    disabled.isCLIEnabled = false;
    Candidate noField = reference("ref", "B");
    noField.referenceField.reset();
    const auto unusable = Resolver::resolve({disabled, noField}, Selection::defaultOnly());
    EXPECT_TRUE(unusable.effective.isEmpty());
    EXPECT_EQ(unusable.issues, (QList<Issue>{{Kind::cliDisabled, QString("A"), {"lit"}},
                                             {Kind::missingReference, QString("B"), {"ref"}}}));

    // The key is the item id without braces plus the field, all in lower case. A literal uses its
    // own id, so two literals with equal text still differ.
    EXPECT_EQ(Resolver::identityKey(first), first.itemID->toString(QUuid::WithoutBraces).toLower() + "|password");
    EXPECT_EQ(Resolver::identityKey(literal("ID-1", "X")), QStringLiteral("id-1|literal"));
}

TEST(WorkspaceEnvironmentResolverTest, StaleSelectionSortsFirst)
{
    // A plain literal is active in any named environment, so its issue is raised even when the
    // selection is stale; the stale issue, having no variable name, comes first.
    Candidate disabled = literal("lit", "AAA");
    disabled.isCLIEnabled = false;
    // No candidate is tagged dev, which is what makes the selection stale.
    const auto result = Resolver::resolve({disabled}, named("dev"));
    EXPECT_EQ(result.issues,
              (QList<Issue>{{Kind::staleSelection, std::nullopt, {}}, {Kind::cliDisabled, QString("AAA"), {"lit"}}}));
}

TEST(WorkspaceEnvironmentResolverTest, IssuesSortByNameThenKindThenIds)
{
    Candidate disabled = reference("z", "TOKEN");
    disabled.isCLIEnabled = false;
    Candidate noField = reference("m", "TOKEN");
    noField.referenceField.reset();
    Candidate a = reference("c2", "TOKEN");
    Candidate b = reference("c1", "token");
    // One common folder for all four keeps the folder rule from preferring any of them.
    for (Candidate* candidate : {&disabled, &noField, &a, &b})
        candidate->folderPath = QStringLiteral("F");
    // The ALPHA candidate is tagged x so that x is available. The four TOKEN references are
    // untagged and therefore inactive, which merges them into one missing value with sorted ids,
    // "token" included.
    const auto result = Resolver::resolve({disabled, noField, a, b, reference("q", "ALPHA", {"x"})}, named("x"));
    EXPECT_EQ(result.issues, (QList<Issue>{{Kind::missingEnvironmentValue, QString("TOKEN"), {"c1", "c2", "m", "z"}}}))
        << "untagged references are inactive in a named environment";

    // With an empty list of known environments the same input is stale, and that single issue
    // replaces the missing value.
    const auto defaults =
        Resolver::resolve({disabled, noField, a, b, reference("q", "ALPHA", {"x"})}, named("x"), QStringList{});
    ASSERT_EQ(defaults.issues.size(), 1);

    // In the default environment all four are active. The disabled one and the one without a field
    // get their own issues and stay out of the conflict, which names only c1 and c2.
    const auto plain = Resolver::resolve({disabled, noField, a, b}, Selection::defaultOnly());
    EXPECT_EQ(plain.issues, (QList<Issue>{{Kind::cliDisabled, QString("TOKEN"), {"z"}},
                                          {Kind::conflict, QString("TOKEN"), {"c1", "c2"}},
                                          {Kind::missingReference, QString("TOKEN"), {"m"}}}));
}

// Upper-casing matters for the inactive pair: compared as written, "Gamma" would come before
// "alpha2", since capitals have lower character codes.
TEST(WorkspaceEnvironmentResolverTest, CandidatesSortByUpperCasedNameThenId)
{
    const auto result = Resolver::resolve({literal("2", "beta"), literal("1", "ALPHA"),
                                           reference("3", "Gamma", {"prod"}), reference("0", "alpha2", {"prod"})},
                                          Selection::defaultOnly());
    EXPECT_EQ(idsOf(result.effective), (QStringList{"1", "2"}));
    EXPECT_EQ(idsOf(result.inactive), (QStringList{"0", "3"}));
}

TEST(WorkspaceEnvironmentResolverTest, CandidatesNormaliseTheirTags)
{
    // Tags are trimmed and compared without regard to case, so " prod" and "PROD" merge into the
    // first spelling, and "all" takes its fixed form "All".
    const Candidate candidate = reference("a", "X", {" prod", "PROD", "all"});
    EXPECT_EQ(candidate.environments, (QStringList{"All", "prod"}));
}
