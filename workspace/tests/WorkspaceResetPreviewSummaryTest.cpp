/*
 * Checks how the printed text of a workspace reset dry run becomes display sections, and how it
 * yields a single warning about env files that cannot be restored. In parsing, a known header
 * opens a section, the lines after it become rows if they fit that section, and a section that
 * ends up without rows is left out. workspaceResetRestoreWarning works on text of the same form
 * and returns nothing when no restore is reported as unavailable.
 */
#include "workspace/WorkspaceResetPreviewSummary.h"

#include <gtest/gtest.h>

using namespace kestrow;

namespace {

using Section = WorkspaceResetPreviewSummary::Section;

QList<Section> sectionsOf(const QString& text)
{
    return WorkspaceResetPreviewSummary::parse(text).sections;
}

} // namespace

TEST(WorkspaceResetPreviewSummaryTest, SectionsOfADryRun)
{
    // The sample mixes line ends: \r\n, \n and the Unicode line separator U+2028. The last must
    // split as well, or the first restore row would run into its header. The indent before
    // "Managed env files:" must not hide that header either.
    const QString text = QStringLiteral("Kestrow workspace reset (dry run) for payments\r\n"
                                        "- not a row before any header\n"
                                        "Remove workspace config: .kestrow/workspace.json\n"
                                        "  Managed env files:\n"
                                        "- .env\n"
                                        "- apps/web/.env.production\n"
                                        "not a bullet\n"
                                        "Agent rule artifacts:\n"
                                        "--- a/CLAUDE.md\n"
                                        "+++ b/CLAUDE.md\n"
                                        "@@ -1,3 +1,0 @@\n"
                                        "-<!-- kestrow:begin -->\n"
                                        "+text\n"
                                        "Env file restore:\u2028"
                                        "- .env: restore from Kestrow scrape backup\n"
                                        "- apps/web/.env.production\n");
    const QList<Section> sections = sectionsOf(text);
    ASSERT_EQ(sections.size(), 4);
    // This header carries its only row on its own line, after the colon.
    EXPECT_EQ(sections[0], (Section{"Workspace config",
                                    "remove workspace config",
                                    {".kestrow/workspace.json"},
                                    "doc.badge.gearshape",
                                    WorkspaceResetTint::warning}));
    // "not a bullet" stands inside this section but gives no row, and the "- " is cut from the
    // rows that count.
    EXPECT_EQ(sections[1], (Section{"Managed env files",
                                    "keep env files but remove Kestrow refs",
                                    {".env", "apps/web/.env.production"},
                                    "doc.text",
                                    WorkspaceResetTint::accent}));
    // The rows here are diff lines. The ---, +++ and @@ lines are left out, and changed lines keep
    // their plus or minus sign, unlike the bullets of the other sections.
    EXPECT_EQ(sections[2], (Section{"Agent rules",
                                    "remove Kestrow-managed agent rules",
                                    {"-<!-- kestrow:begin -->", "+text"},
                                    "sparkles",
                                    WorkspaceResetTint::warning}));
    // The last bullet is a bare path that says nothing about restoring, so it is dropped here,
    // although the same line is a row under "Managed env files".
    EXPECT_EQ(sections[3], (Section{"Env restore",
                                    "restore original env values from backups",
                                    {".env: restore from Kestrow scrape backup"},
                                    "arrow.uturn.backward.circle",
                                    WorkspaceResetTint::success}));
}

TEST(WorkspaceResetPreviewSummaryTest, EdgeCases)
{
    EXPECT_TRUE(sectionsOf("").isEmpty());
    EXPECT_TRUE(sectionsOf("nothing here\n- a\n").isEmpty());
    // The header is known, but neither blank lines nor plain text give it a row, so no section is
    // returned.
    EXPECT_TRUE(sectionsOf("Managed env files:\n\n\nplain line\n").isEmpty());
    // One file without a backup turns the whole section into a warning, even though the other row
    // can be restored.
    const QList<Section> missing =
        sectionsOf("Env file restore:\n- .env: restore unavailable\n- b/.env: restore from Kestrow scrape backup\n");
    ASSERT_EQ(missing.size(), 1);
    EXPECT_EQ(missing[0].impact, "cannot restore env files because a backup is missing");
    EXPECT_EQ(missing[0].systemImage, "exclamationmark.triangle.fill");
    EXPECT_EQ(missing[0].tint, WorkspaceResetTint::warning);
    // A repeated header starts a second section with the same title.
    const QList<Section> twice = sectionsOf("Managed env files:\n- a\nManaged env files:\n- b\n");
    ASSERT_EQ(twice.size(), 2);
    EXPECT_EQ(twice[1].rows, QStringList{"b"});
}

TEST(WorkspaceResetPreviewSummaryTest, RestoreWarning)
{
    EXPECT_FALSE(workspaceResetRestoreWarning(u"Env file restore:\n- .env: restore from Kestrow scrape backup\n"));
    // Both files are unavailable, but the warning names only apps/web/.env, which is listed first
    // and has the "No backup found" line.
    const auto noBackup = workspaceResetRestoreWarning(
        u"No backup found for: apps/web/.env\n- apps/web/.env: restore unavailable\n- .env: restore unavailable\n");
    ASSERT_TRUE(noBackup);
    EXPECT_EQ(*noBackup, (WorkspaceResetRestoreWarning{
                             "Env restore skipped",
                             "apps/web/.env has Kestrow refs, but Kestrow has no backup to restore it from.",
                             "Kestrow can still delete the workspace metadata. Restore the backup or edit "
                             "apps/web/.env later if you need raw values back."}));
    // Without a "No backup found" line the message and advice are more general. The indent, the
    // bullet and the trailing "(changed)" are cut away, leaving .env as the name.
    const auto other = workspaceResetRestoreWarning(u"  - .env: restore unavailable (changed)\n");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->message, ".env could not be restored from an Kestrow backup.");
    EXPECT_EQ(other->advice, "Kestrow can still delete the workspace metadata. Review the warning or edit .env later "
                             "if you need raw values back.");
}
