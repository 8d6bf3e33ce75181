// The browse controls' rules: the divider, the search field's width, workspace folders, issuer
// tiles, the sync status presentation and the sort order.
#include "AuthenticatorUI/design/BrowseRules.h"
#include "AuthenticatorUI/design/SyncStatus.h"

#include <gtest/gtest.h>

using namespace kestrow::design;

namespace {

// Each row adds the translation to the width the drag started from, then clamps to 200..400. 300 +
// 99 stays 399 and 300 + 100 lands exactly on the limit. A start outside the range is pulled in as
// well: 150 + 1 = 151 becomes 200, and 450 - 1 = 449 becomes 400.
TEST(ResizableHandle, DragsFromTheStartWidthClampedToTheRange)
{
    struct Row {
        double start, translation, expected;
    } const rows[] = {{300, 30, 330},   {300, 150, 400}, {300, -150, 200}, {300, 0, 300}, {300, 100, 400},
                      {300, -100, 200}, {300, 99, 399},  {150, 1, 200},    {450, -1, 400}};
    for (const Row& row : rows)
        EXPECT_EQ(ResizableHandleRule::dragged(row.start, row.translation, 200, 400), row.expected)
            << row.start << " + " << row.translation;
}

TEST(ResizableHandle, ArrowStepsOfSixteenClampOnlyTowardsTheirSide)
{
    // 395 + 16 = 411 is cut to the upper limit of 400, and a value already at the limit stays
    // there.
    EXPECT_EQ(ResizableHandleRule::incremented(395, 400), 400);
    EXPECT_EQ(ResizableHandleRule::incremented(400, 400), 400);
    EXPECT_EQ(ResizableHandleRule::incremented(300, 400), 316);
    EXPECT_EQ(ResizableHandleRule::decremented(300, 200), 284);
    // 205 - 16 = 189 falls below the lower limit, so the step ends at 200.
    EXPECT_EQ(ResizableHandleRule::decremented(205, 200), 200);
    // Outside the range a step only clamps on the side it moves towards.
    EXPECT_EQ(ResizableHandleRule::incremented(100, 400), 116);
    // 500 - 16 = 484 is kept: a step down is given only the lower limit, so a value that is too
    // wide comes back one step at a time instead of jumping.
    EXPECT_EQ(ResizableHandleRule::decremented(500, 200), 484);
    // The fraction is dropped, not rounded: 312.7 reads as 312, where rounding would give 313.
    EXPECT_EQ(ResizableHandleRule::valueText(312.7), QStringLiteral("312 points"));
    EXPECT_EQ(ResizableHandleRule::valueText(400), QStringLiteral("400 points"));
}

TEST(AdaptiveSearchField, WidthTable)
{
    // The rows that are not collapsed fit pane - 240 - trailing: 900 gives 660, 48 of trailing
    // takes that to 612, and 2000 gives 1760, so there is no upper cap up to there. A pane of 100
    // stops at the floor of 320, as does the collapsed 700. A pane of 0 or less gives 560 whatever
    // the other two arguments are.
    struct Row {
        double pane;
        bool collapsed;
        double trailing;
        double expected;
    } const rows[] = {{900, false, 0, 660}, {900, false, 48, 612}, {900, true, 0, 340},  {700, true, 0, 320},
                      {0, false, 0, 560},   {-10, true, 48, 560},  {100, false, 0, 320}, {2000, false, 0, 1760}};
    for (const Row& row : rows)
        EXPECT_EQ(adaptiveSearchFieldWidth(row.pane, row.collapsed, row.trailing), row.expected) << row.pane;
}

TEST(WorkspaceFolder, Cases)
{
    // The path is judged by its segments, with spaces and empty segments ignored: " / / " has none
    // left and fails, while " Workspaces / kestrow " passes. The first segment must be exactly
    // "Workspaces", capital included, and at most one more may follow, so "Workspaces/kestrow/api"
    // is too deep and "Team/Workspaces" starts wrongly.
    const std::pair<std::optional<QString>, bool> rows[] = {
        {std::nullopt, false},
        {QString(), false},
        {QStringLiteral(" / / "), false},
        {QStringLiteral("Workspaces/"), true},
        {QStringLiteral("/Workspaces/kestrow"), true},
        {QStringLiteral(" Workspaces / kestrow "), true},
        {QStringLiteral("Workspaces/kestrow/api"), false},
        {QStringLiteral("workspaces"), false},
        {QStringLiteral("Team/Workspaces"), false},
    };
    for (const auto& [path, expected] : rows)
        EXPECT_EQ(isWorkspaceFolderPath(path), expected) << path.value_or(QStringLiteral("<none>")).toStdString();
}

TEST(IssuerStyle, KnownIssuersFallbackColoursAndLogoKeys)
{
    // The lookup ignores letter case and surrounding spaces, so " GMail " gets the same style as
    // "google". The initials are set per issuer and not cut from the text: "Outlook" gives "M" and
    // "icloud" gives "A". An empty symbol is a valid result, as the Google rows show.
    struct Row {
        QString issuer;
        const char* color;
        const char* symbol;
        const char* initials;
    } const rows[] = {
        {QStringLiteral("google"), "danger", "", "G"},
        {QStringLiteral(" GMail "), "danger", "", "G"},
        {QStringLiteral("Outlook"), "accent", "square.grid.2x2.fill", "M"},
        {QStringLiteral("icloud"), "textPrimary", "apple.logo", "A"},
        {QStringLiteral("  GitHub"), "textPrimary", "terminal", "GH"},
        {QStringLiteral("AWS"), "warning", "cart.fill", "A"},
    };
    for (const Row& row : rows) {
        // Names the issuer in any failure below, since the checks themselves don't say which row
        // they belong to.
        SCOPED_TRACE(row.issuer.toStdString());
        const IssuerStyle style = IssuerStyle::forIssuer(row.issuer);
        EXPECT_EQ(style.colorToken, QLatin1String(row.color));
        EXPECT_EQ(style.systemName, QLatin1String(row.symbol));
        EXPECT_EQ(style.initials, QLatin1String(row.initials));
        EXPECT_FALSE(style.hasAsset);
    }
    // An issuer outside the table gets the key symbol and no initials, so a caller has to cope
    // with empty initials.
    const IssuerStyle other = IssuerStyle::forIssuer(QStringLiteral("Example Corp"));
    EXPECT_EQ(other.systemName, QStringLiteral("key.fill"));
    EXPECT_TRUE(other.initials.isEmpty());
    // FNV-1a of the exact text, modulo the seven palette entries: fixed values, every run.
    EXPECT_EQ(IssuerStyle::fallbackColorToken(QString()), QStringLiteral("password"));
    // A change to the hash, or to the order or number of palette entries, would shift these names.
    EXPECT_EQ(IssuerStyle::fallbackColorToken(QStringLiteral("a")), QStringLiteral("sshKey"));
    EXPECT_EQ(IssuerStyle::forIssuer(QString()).systemName, QStringLiteral("key.fill"));

    // A logo key is a name in the compiled-in map, never a path.
    for (const QString& key : {QStringLiteral("../symbols/plus"), QStringLiteral("a/b"), QStringLiteral("Google"),
                               QStringLiteral("."), QStringLiteral(".."), QString(), QStringLiteral("name with space")})
        EXPECT_TRUE(IssuerStyle::assetPath(key).isEmpty()) << key.toStdString();
}

TEST(SyncStatus, PresentationTable)
{
    // The control and the status line have separate symbols and colours, which differ where the
    // state is calm: synced has two different symbols, and offline shares one symbol but uses
    // textTertiary for the control and textSecondary for the status.
    struct Row {
        SyncStatus status;
        const char *text, *controlSymbol, *controlColor, *statusSymbol, *statusColor;
    } const rows[] = {
        {SyncStatus::synced, "Synced", "arrow.triangle.2.circlepath.icloud", "success", "checkmark.icloud.fill",
         "success"},
        {SyncStatus::syncing, "Syncing", "arrow.triangle.2.circlepath", "accent", "arrow.triangle.2.circlepath",
         "accent"},
        {SyncStatus::offline, "Local only", "icloud.slash", "textTertiary", "icloud.slash", "textSecondary"},
        {SyncStatus::error, "Sync error", "exclamationmark.icloud", "danger", "exclamationmark.icloud", "danger"},
    };
    for (const Row& row : rows) {
        const SyncStatusPresentation& shown = presentation(row.status);
        // The fields are C strings, so STREQ compares their characters; EXPECT_EQ would compare
        // the pointers.
        EXPECT_STREQ(shown.text, row.text);
        EXPECT_STREQ(shown.controlSymbol, row.controlSymbol);
        EXPECT_STREQ(shown.controlColor, row.controlColor);
        EXPECT_STREQ(shown.statusSymbol, row.statusSymbol);
        EXPECT_STREQ(shown.statusColor, row.statusColor);
    }
    // BrowseValues gives the same presentation as a map looked up by field name, here for its own
    // Offline value.
    EXPECT_EQ(BrowseValues::syncPresentation(BrowseValues::Offline).value(QStringLiteral("text")),
              QStringLiteral("Local only"));
    // A number that stands for no status gives an empty map, not the text of some other status.
    EXPECT_TRUE(BrowseValues::syncPresentation(7).isEmpty());
}

TEST(BrowseSortOrder, CasesAndTitles)
{
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces. Comparing the whole array fixes the order and the number of entries, not just their
    // presence.
    EXPECT_EQ(kAllSortOrders, (std::array{BrowseSortOrder::name, BrowseSortOrder::recent}));
    EXPECT_EQ(sortMenuTitle(BrowseSortOrder::name), QStringLiteral("Sort: Name"));
    EXPECT_EQ(sortMenuTitle(BrowseSortOrder::recent), QStringLiteral("Sort: Recent"));
    // The title is put in lower case inside the label: "New Account" becomes "new account".
    EXPECT_EQ(BrowseRules::moreActionsLabel(QStringLiteral("New Account")), QStringLiteral("More new account actions"));
}

} // namespace
