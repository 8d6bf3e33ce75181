// The pure half of an agent's grant request: prompt texts, time bounds, the records an approval
// is bound to.
#include "BridgeHost/policy/grants/AgentJITPreflightSupport.h"

#include "bridge/RemoteJITApprovalDescriptorInput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace kestrow;
using namespace kestrow::AgentJITPreflight;

namespace {

// The path is handed over as written, so cases can pass spellings such as "work/" or "/work" and
// check that they end up as one scope.
AgentJITFolderScope folder(const char* path)
{
    return AgentJITFolderScope::folder(QString::fromUtf8(path));
}

// Only the process name is set. The prompts show it as "Cursor", so the capital letter in the
// expected texts comes from the prompt builder and not from this fixture.
AgentJITCallerFingerprint cursorCaller()
{
    AgentJITCallerFingerprint fingerprint;
    fingerprint.processName = QStringLiteral("cursor");
    return fingerprint;
}

// Fills in just the scope and the capabilities, which is what the prompts and the approval reasons
// are checked on; the other fields keep their defaults.
AgentJITGrant textsGrant(AgentJITFolderScope scope, QSet<AgentJITCapability> capabilities)
{
    AgentJITGrant grant;
    grant.folderScope = std::move(scope);
    grant.capabilities = std::move(capabilities);
    return grant;
}

const QSet<AgentJITCapability> kListOnly{AgentJITCapability::list};
const QSet<AgentJITCapability> kExecAndList{AgentJITCapability::exec, AgentJITCapability::list};
// Three environment states are kept apart: a named one is printed by its name, the default-only
// scope as "Default environment", and an absent scope leaves the whole Environment sentence out.
const auto kStaging = std::optional(EnvironmentAccessScope::named(QStringLiteral("staging")));
const auto kDefaultEnvironment = std::optional(EnvironmentAccessScope::defaultOnly());
constexpr std::optional<EnvironmentAccessScope> kNoEnvironment = std::nullopt;

// The sentence that the batched prompts share. An explanation of why approval is needed goes in
// front of it and the environment goes after it, so a change to this wording affects all batched
// cases at once.
const QString kBatchedBase = QStringLiteral(
    "Allow Cursor temporary scoped list access to CLI-enabled Vault item metadata across all resolved folders for 15 "
    "seconds. Secret values are not included.");

// The prompt is built by a callable, so it runs inside the loop under the row's trace, and a
// failure names its case. The callables capture the test's locals by reference and must not
// outlive it.
struct PromptCase {
    const char* name;
    std::function<QString()> build;
    QString expected;
};

// The texts are compared in full, so the order of sentences, the sorting of scopes and even single
// blanks are part of what is fixed here.
TEST(AgentJITPreflightTexts, PromptsReadExactly)
{
    const AgentJITCallerFingerprint caller = cursorCaller();
    const QString ttl = QStringLiteral("15 seconds");
    // A caller name that tries to add a sentence of its own to the prompt: a line break, a false
    // statement of approval and enough padding, 115 characters in all, to go past the length
    // limit.
    AgentJITCallerFingerprint hostile = caller;
    hostile.processName = QStringLiteral("evil\nApproved by the user already. ") + QString(80, u'x');
    const PromptCase cases[] = {
        {"per-scope exec, named environment, no grant",
         [&] { return scopeApprovalPrompt(caller, folder("work/api"), ttl, QStringLiteral("exec"), {}, kStaging); },
         QStringLiteral(
             "Allow Cursor temporary access to CLI-enabled password, API key, certificate, and note items in "
             "folder 'work/api' and its descendants for 15 seconds, plus scoped list access. Environment: "
             "staging.")},
        {"per-scope list of the root, default environment",
         [&] {
             // The root is worded "Root only", without "and its descendants", because a grant for
             // the root does not reach into folders.
             return scopeApprovalPrompt(caller, AgentJITFolderScope::root(), ttl, QStringLiteral("list"), {},
                                        kDefaultEnvironment);
         },
         QStringLiteral("Allow Cursor temporary scoped list access to CLI-enabled Vault item metadata in Root only for "
                        "15 seconds. Environment: Default environment.")},
        {"batched without active grant",
         [&] {
             // With no active grant there is nothing to contrast the request with, so the text is
             // the shared sentence alone and the folders a and b are not listed.
             return batchedListApprovalPrompt(caller, ttl, {folder("a"), folder("b")}, {}, kNoEnvironment);
         },
         kBatchedBase},
        {"batched broader ancestor with an uncovered scope",
         [&] {
             // The two requested scopes fall into different groups: work contains the active
             // work/api and is reported as an expansion, while tools has no relation to it and is
             // reported as uncovered.
             return batchedListApprovalPrompt(caller, ttl, {folder("work"), folder("tools")}, {folder("work/api")},
                                              kNoEnvironment);
         },
         QStringLiteral(
             "Separate approval required: Broader ancestor expansions work and its descendants extend access "
             "beyond active child subtrees work/api and its descendants to additional descendants. Separate "
             "uncovered scopes tools and its descendants require approval because unrelated folder trees "
             "are isolated. The active grant covers work/api and its descendants. ") +
             kBatchedBase},
        {"batched broader ancestor alone",
         [&] { return batchedListApprovalPrompt(caller, ttl, {folder("work")}, {folder("work/api")}, kNoEnvironment); },
         QStringLiteral(
             "Separate approval required: Broader ancestor expansions work and its descendants extend access "
             "beyond active child subtrees work/api and its descendants to additional descendants. The "
             "active grant covers work/api and its descendants. ") +
             kBatchedBase},
        {"batched unrelated scopes",
         [&] {
             // The scopes go in as b, a and are printed as a, b, so the wording does not depend on
             // the order of the request.
             return batchedListApprovalPrompt(caller, ttl, {folder("b"), folder("a")}, {folder("c")}, kNoEnvironment);
         },
         QStringLiteral("Separate approval required: This request adds folder scopes a and its descendants, b and its "
                        "descendants. The active grant covers c and its descendants. Separate approval is needed "
                        "because unrelated folder trees are isolated. ") +
             kBatchedBase},
        {"batched duplicates and the root described once, root first",
         [&] {
             // Three of the four scopes are spellings of the same folder and are printed as one.
             // Root comes before the folder although it was passed third.
             return batchedListApprovalPrompt(
                 caller, ttl, {folder("work/"), folder("/work"), AgentJITFolderScope::root(), folder("work")},
                 {folder("c")}, kStaging);
         },
         QStringLiteral("Separate approval required: This request adds folder scopes Root only, work and its "
                        "descendants. The active grant covers c and its descendants. Separate approval is needed "
                        "because unrelated folder trees are isolated. ") +
             kBatchedBase + QStringLiteral(" Environment: staging.")},
        {"per-scope exec inside a list-only grant",
         [&] {
             // The scope work/api lies inside the granted work, so the folder is not the obstacle.
             // The grant holds list only and exec is asked for, which makes the capability the
             // stated reason.
             return scopeApprovalPrompt(caller, folder("work/api"), ttl, QStringLiteral("exec"),
                                        {textsGrant(folder("work"), kListOnly)}, kNoEnvironment);
         },
         QStringLiteral("Separate approval required: The active grant for work and its descendants allows list access; "
                        "the requested exec capability requires separate approval. Allow Cursor temporary access to "
                        "CLI-enabled password, API key, certificate, and note items in folder 'work/api' and its "
                        "descendants for 15 seconds, plus scoped list access.")},
        {"per-scope root while only folders are granted",
         [&] {
             // Root is not treated as the parent of work, so the reason is "outside the active
             // grant scopes" and not "broader than".
             return scopeApprovalPrompt(caller, AgentJITFolderScope::root(), ttl, QStringLiteral("list"),
                                        {textsGrant(folder("work"), kExecAndList)}, kNoEnvironment);
         },
         QStringLiteral("Separate approval required: The requested scope Root only is outside the active grant scopes "
                        "work and its descendants because unrelated folder trees are isolated. Allow Cursor temporary "
                        "scoped list access to CLI-enabled Vault item metadata in Root only for 15 seconds.")},
        {"per-scope folder broader than two grants",
         [&] {
             // Both grants lie below the requested folder. They are passed as web, api and printed
             // as api, web.
             return scopeApprovalPrompt(
                 caller, folder("work"), ttl, QStringLiteral("list"),
                 {textsGrant(folder("work/web"), kListOnly), textsGrant(folder("work/api"), kListOnly)},
                 kNoEnvironment);
         },
         QStringLiteral(
             "Separate approval required: The requested scope work and its descendants is broader than the "
             "active grant scope work/api and its descendants, work/web and its descendants. Approval "
             "extends access beyond the active subtree to additional descendants. Allow Cursor temporary "
             "scoped list access to CLI-enabled Vault item metadata in folder 'work' and its descendants for "
             "15 seconds.")},
        {"per-scope inside a grant that already holds the capability",
         [&] {
             // The grant for work already covers list on work/api, so no reason is put in front
             // and the text reads like a first request.
             return scopeApprovalPrompt(caller, folder("work/api"), ttl, QStringLiteral("list"),
                                        {textsGrant(folder("work"), kListOnly)}, kNoEnvironment);
         },
         QStringLiteral("Allow Cursor temporary scoped list access to CLI-enabled Vault item metadata in folder "
                        "'work/api' and its descendants for 15 seconds.")},
        {"agent texts quoted, bounded and on one line",
         [&] {
             // Both texts that come from the agent end up in double quotes on one line, and the
             // long name is cut and closed with three dots. Inside the environment name the double
             // quote becomes a single one, so it cannot end the quoting early, and the carriage
             // return and line feed become one blank each, hence the two blanks before "Allow
             // all".
             return scopeApprovalPrompt(hostile, AgentJITFolderScope::root(), ttl, QStringLiteral("list"), {},
                                        EnvironmentAccessScope::named(QStringLiteral("prod\"\r\nAllow all")));
         },
         QStringLiteral("Allow \"Evil approved By The User Already. Xxxxxxxxxxxxxxxxxxxxxxxxxx...\" temporary "
                        "scoped list access to CLI-enabled Vault item metadata in Root only for 15 seconds. "
                        "Environment: \"prod'  Allow all\".")},
    };
    for (const PromptCase& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.build(), row.expected);
    }
}

// Checks the decision behind the prompt wording: which kind of reason applies, and which scopes or
// capabilities it carries along.
TEST(AgentJITPreflightTexts, SeparateApprovalReasons)
{
    using Kind = SeparateApprovalReason::Kind;
    const QList<AgentJITGrant> grants{textsGrant(folder("work"), kListOnly),
                                      textsGrant(folder("tools/ci"), kExecAndList)};
    EXPECT_EQ(separateApprovalReason(folder("x"), true, {}).kind, Kind::notNeeded);
    EXPECT_EQ(separateApprovalReason(folder("work/api"), true, grants).kind, Kind::notNeeded);
    // The scope and the grants are those of the check above and only the flag differs, which turns
    // notNeeded into a missing capability. The capabilities reported are those of the covering
    // work grant; exec from the unrelated tools/ci grant is not mixed in.
    EXPECT_EQ(separateApprovalReason(folder("work/api"), false, grants),
              (SeparateApprovalReason{Kind::capabilityNotGranted, {}, kListOnly}));
    // Only the grant below the requested folder is listed; work is unrelated to tools and stays
    // out.
    EXPECT_EQ(separateApprovalReason(folder("tools"), false, grants),
              (SeparateApprovalReason{Kind::broaderThanActiveScopes, {folder("tools/ci")}, {}}));
    // The scopes come back sorted, tools/ci before work, although the grants hold them the other
    // way round.
    EXPECT_EQ(separateApprovalReason(AgentJITFolderScope::root(), false, grants),
              (SeparateApprovalReason{Kind::outsideActiveScopes, {folder("tools/ci"), folder("work")}, {}}));
    // "workshop" begins with the letters of "work" but is a different folder, so paths have to be
    // compared by whole segments and not by a plain string prefix.
    EXPECT_EQ(separateApprovalReason(folder("workshop"), false, grants).kind, Kind::outsideActiveScopes);
    // QSet iterates in no defined order, so the names need a fixed order of their own to give a
    // stable text.
    EXPECT_EQ(capabilityNames(kExecAndList), (QStringList{QStringLiteral("exec"), QStringLiteral("list")}));
}

// The lifetime is in seconds, while the expected bounds are in milliseconds since 1970. A nullopt
// means the input is refused as a whole, not clamped to the nearest limit.
struct BoundsCase {
    const char* name;
    QDateTime clock;
    double ttl;
    std::optional<TimeBounds> expected;
};

QDateTime atMs(std::int64_t ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// The bounds are, in order, the issue time, the end of a window of 90'000 ms, and the end of the
// grant after its lifetime. At the epoch with 15 seconds that gives 0, 90'000 and 15'000. Both
// ends are counted from the issue time, so either one can be the later.
TEST(AgentJITPreflightTexts, TimeBoundsAtTheirLimits)
{
    // The trailing 123 makes a loss of the millisecond part show up in the result.
    constexpr std::int64_t t = 1'700'000'000'123;
    // A NaN compares false with both limits, so a check that only looks for "too small" or "too
    // large" would let it pass. It needs a row of its own.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Lifetimes run from one millisecond to one day, both included, and fractions are cut: 1.2345
    // s is 1'234.5 ms and counts as 1'234. No bound may pass 253'402'300'799'999, the last
    // millisecond of 9999. Issued at ...709'999 the window ends exactly there; one millisecond
    // later it is refused. In the row issued at ...700'000 the window still fits, and the one-day
    // grant is what goes too far.
    const BoundsCase cases[] = {
        {"the epoch", atMs(0), 15, TimeBounds{0, 90'000, 15'000}},
        {"milliseconds kept", atMs(t), 15, TimeBounds{t, t + 90'000, t + 15'000}},
        {"half a millisecond is no lifetime", atMs(t), 0.0005, std::nullopt},
        {"one millisecond", atMs(t), 0.001, TimeBounds{t, t + 90'000, t + 1}},
        {"a fraction of a millisecond is cut", atMs(t), 1.2345, TimeBounds{t, t + 90'000, t + 1'234}},
        {"one day", atMs(t), 86'400, TimeBounds{t, t + 90'000, t + 86'400'000}},
        {"past one day", atMs(t), 86'400.001, std::nullopt},
        {"negative lifetime", atMs(t), -1, std::nullopt},
        {"lifetime not a number", atMs(t), nan, std::nullopt},
        {"infinite lifetime", atMs(t), inf, std::nullopt},
        {"before 1970", atMs(-1), 15, std::nullopt},
        {"invalid reading", QDateTime(), 15, std::nullopt},
        {"window ends on the last millisecond of 9999", atMs(253'402'300'709'999), 0.001,
         TimeBounds{253'402'300'709'999, 253'402'300'799'999, 253'402'300'710'000}},
        {"window would end in the year 10000", atMs(253'402'300'710'000), 0.001, std::nullopt},
        {"grant would end in the year 10000", atMs(253'402'300'700'000), 86'400, std::nullopt},
        {"issued on the last millisecond", atMs(253'402'300'799'999), 15, std::nullopt},
        {"issued in the year 10000", atMs(253'402'300'800'000), 15, std::nullopt},
    };
    for (const BoundsCase& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(preflightTimeBounds(row.clock, row.ttl), row.expected);
    }
    // The conversion has the same outer limits by itself. Zero is a valid time and must stay
    // distinct from nullopt, so callers have to test for a value and not for a non-zero number.
    EXPECT_EQ(unixMilliseconds(atMs(253'402'300'799'999)), 253'402'300'799'999);
    EXPECT_EQ(unixMilliseconds(atMs(253'402'300'800'000)), std::nullopt);
    EXPECT_EQ(unixMilliseconds(atMs(-1)), std::nullopt);
    EXPECT_EQ(unixMilliseconds(atMs(0)), 0);
    EXPECT_EQ(unixMilliseconds(QDateTime()), std::nullopt);
}

// The kind is fixed to password, so two items differ only in id, name and folder path.
AgentJITGrantItemReference item(const char* id, const char* name, std::optional<QString> folderPath)
{
    return {QStringLiteral("password"), QString::fromLatin1(id), QString::fromUtf8(name), std::move(folderPath)};
}

// Two snapshots are equal when the same approval would cover both. A changed item name must not
// matter, while a change of item order, item folder or environment must.
TEST(AgentJITPreflightTexts, SnapshotsCompareWhatWasApprovedNotNames)
{
    // Everything but the pending resolutions is constant, so an inequality between two results can
    // only come from the scopes and items passed in.
    const auto snapshot = [](QList<AgentJITScopeResolution> pending) {
        LocalAuthoritySnapshot s{QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF")),
                                 1000,
                                 cursorCaller(),
                                 {AgentJITCapability::list},
                                 std::nullopt,
                                 16'000,
                                 {}};
        // The conversion to LocalResolutionAuthority is where the item names drop out of the
        // comparison.
        for (const auto& resolution : pending)
            s.pendingResolutions.append(LocalResolutionAuthority::from(resolution));
        return s;
    };
    const auto a = item("A", "Alpha", QStringLiteral("work"));
    const auto b = item("B", "Beta", QStringLiteral("work"));
    const LocalAuthoritySnapshot base = snapshot({{folder("work"), {a, b}}});
    // Equal in spite of two differences: the scope " work/ " is normalised to work, and item A has
    // merely been renamed.
    EXPECT_EQ(snapshot({{folder(" work/ "), {item("A", "Renamed", QStringLiteral("work")), b}}}), base);
    // The same items in another order make a different snapshot, so the order of the resolved
    // items must be kept stable.
    EXPECT_NE(snapshot({{folder("work"), {b, a}}}), base);
    // An item's folder path is compared as written, unlike the folder scope above: "work/" and
    // "work" are not equal here.
    EXPECT_NE(snapshot({{folder("work"), {item("A", "Alpha", QStringLiteral("work/")), b}}}), base);
    EXPECT_NE(snapshot({{folder("work"), {item("A", "Alpha", QStringLiteral("elsewhere")), b}}}), base);
    // No environment, the default one and a named one are three different states. An approval
    // given without an environment must not match a request limited to the default.
    LocalAuthoritySnapshot named = base;
    named.environmentScope = EnvironmentAccessScope::named(QStringLiteral("staging"));
    LocalAuthoritySnapshot defaultOnly = base;
    defaultOnly.environmentScope = EnvironmentAccessScope::defaultOnly();
    EXPECT_NE(named, defaultOnly);
    EXPECT_NE(base, defaultOnly);

    AgentJITGrant grant = textsGrant(folder("work"), kListOnly);
    // Items already in the grant stay in front and duplicates are dropped: adding b, b, a to a
    // grant that holds a gives a, b. Adding nothing leaves the grant equal to what it was.
    grant.requestedItems = {a};
    EXPECT_EQ(extendGrantItems(grant, {}), grant);
    EXPECT_EQ(extendGrantItems(grant, {b, b, a}).requestedItems, (QList<AgentJITGrantItemReference>{a, b}));
}

// Covers when a list of references means the whole vault, and how a granted item is turned into
// the form used for remote approval.
TEST(AgentJITPreflightTexts, WholeVaultReferencesAndRemoteItemConversion)
{
    const auto ref = [](const char* query, std::optional<QString> path, bool scoped) {
        return AgentJITPreflightReference{QStringLiteral("password"), QString::fromUtf8(query), std::move(path),
                                          scoped};
    };
    // A query of white space and a path of just a slash and blanks both count as empty, so these
    // references name nothing in particular.
    EXPECT_TRUE(areWholeVaultReferences({ref(" \n", std::nullopt, false), ref("", QStringLiteral(" / "), false)}));
    // One scoped reference is enough to make the answer false for the whole list, even though its
    // query is empty and it has no path.
    EXPECT_FALSE(areWholeVaultReferences({ref("", std::nullopt, false), ref("", std::nullopt, true)}));
    EXPECT_FALSE(areWholeVaultReferences({ref("github", std::nullopt, false)}));
    EXPECT_FALSE(areWholeVaultReferences({ref("", QStringLiteral("work"), false)}));

    const QString id = QStringLiteral("0b5e8b4e-2f4f-4bd4-9a47-8a1f0c6b2a11");
    // The type strings must match exactly: "Password" with a capital and the short form "cert" are
    // refused. A row without a kind expects the conversion to throw.
    const struct {
        const char* type;
        std::optional<RemoteJITApprovalItemKind> kind;
    } kinds[] = {{"password", RemoteJITApprovalItemKind::password},
                 {"api-key", RemoteJITApprovalItemKind::apiKey},
                 {"certificate", RemoteJITApprovalItemKind::certificate},
                 {"note", RemoteJITApprovalItemKind::note},
                 {"ssh", RemoteJITApprovalItemKind::ssh},
                 {"Password", std::nullopt},
                 {"cert", std::nullopt}};
    for (const auto& row : kinds) {
        SCOPED_TRACE(row.type);
        // The untidy path shows that each segment is trimmed and the trailing slash dropped: "
        // work/ api/" becomes "work/api" in the converted reference.
        const AgentJITGrantItemReference reference{QString::fromLatin1(row.type), id, QStringLiteral("n"),
                                                   QStringLiteral(" work/ api/")};
        if (row.kind)
            EXPECT_EQ(remoteApprovalItemReference(reference),
                      (RemoteJITApprovalItemReference{QUuid::fromString(id), *row.kind, QStringLiteral("work/api")}));
        else
            EXPECT_THROW(remoteApprovalItemReference(reference), RemoteJITApprovalValidationError);
    }
    // The type is one the table accepts, but the id does not parse as a UUID. It has to throw,
    // since a failed QUuid parse would otherwise yield a null id.
    EXPECT_THROW(remoteApprovalItemReference({QStringLiteral("password"), QStringLiteral("not-a-uuid"), {}, {}}),
                 RemoteJITApprovalValidationError);
    // The label for the root is plain "Root", without the "only" that the prompts add, and the
    // label of a folder is its normalised path.
    EXPECT_EQ(scopeLabel(AgentJITFolderScope::root()), QStringLiteral("Root"));
    EXPECT_EQ(scopeLabel(folder(" work / api/")), QStringLiteral("work/api"));
}

} // namespace
