/*
 * Drives the reset wizard through WorkspaceWizardsViewModel, with FakeWorkspaceCenter answering
 * its tool runs by index. Opening and refreshing each start a dry run, whose text becomes section
 * cards, a raw preview or an empty state. Confirming waits for the console's command to end and
 * only then starts the real reset. Indices count across a whole test, so an added run shifts the
 * ones after it.
 */
#include "AuthenticatorUI/workspaces/wizards/WorkspaceWizardsViewModel.h"

#include "AuthenticatorUI/workspaces/wizards/tests/WizardFixtures.h"
#include "testing/NotifySignals.h"

#include <gtest/gtest.h>

using namespace kestrow;
using namespace kestrow::wizards;
using kestrow::testing::FakeWorkspaceCenter;

namespace {

// The dry run of a workspace whose production env file has lost its backup.
constexpr const char* kDryRun =
    "Kestrow workspace reset preview for payments (/home/ana/src/payments). Nothing has been changed.\n\n"
    "Remove workspace config: .kestrow/workspace.json\n"
    "Managed env files:\n- .env\n- apps/web/.env.production\n"
    "Env file restore:\n- .env: restore from Kestrow scrape backup\n- apps/web/.env.production: restore unavailable\n"
    "No backup found for: apps/web/.env.production\n"
    "Warning: 1 managed .env file will keep unusable kestrow:// references after reset: apps/web/.env.production\n";

// Declaration order matters: the services point into center, and reset refers to an object inside
// wizards, so each member needs the ones above it built first.
struct ResetFixture : ::testing::Test {
    FakeWorkspaceCenter center;
    WorkspaceWizardsViewModel wizards{center.services()};
    WorkspaceResetWizardViewModel& reset = *wizards.reset();
};

// managedFiles(2) gives the heading, then "- env/1.env" and "- env/2.env". There is no other
// section and no backup warning, so one card is all it can produce.
QString managedFiles(int count)
{
    QString text = "Managed env files:\n";
    for (int i = 1; i <= count; ++i)
        text += QStringLiteral("- env/%1.env\n").arg(i);
    return text;
}

} // namespace

// A missing backup requires the acknowledgement, which is checked both by the button's enabled
// state and inside confirm() itself.
TEST_F(ResetFixture, AcknowledgementGatesTheResetTwice)
{
    wizards.openReset("/home/ana/src/payments");
    EXPECT_EQ(center.runs[0].words, (QStringList{"workspace", "reset", "--dry-run"}));
    center.succeed(0, kDryRun);
    EXPECT_EQ(reset.previewState(), "sections");
    EXPECT_TRUE(reset.showsWarning());
    QStringList impacts;
    for (const QVariant& card : reset.sections())
        impacts << card.toMap()["impact"].toString();
    // One card for each of the dry run's three sections, in their order. The third says "cannot
    // restore" because one of its two files has no backup.
    EXPECT_EQ(impacts,
              (QStringList{"Reset will remove workspace config", "Reset will keep env files but remove Kestrow refs",
                           "Reset cannot restore env files because a backup is missing"}));
    EXPECT_FALSE(reset.confirmEnabled());
    reset.confirm(); // past the disabled button: still refused
    EXPECT_EQ(center.runs.size(), 1);
    EXPECT_FALSE(reset.applying());

    reset.setAcknowledged(true);
    reset.setRawPreviewExpanded(true);
    EXPECT_TRUE(reset.confirmEnabled());
    reset.refreshPreview(); // a refresh asks again
    EXPECT_FALSE(reset.acknowledged());
    EXPECT_FALSE(reset.rawPreviewExpanded());
    center.succeed(1, kDryRun);
    reset.setAcknowledged(true);
    // Set before confirming; otherwise the fake would report the console stopped at once and run 2
    // would already exist at the next check.
    center.holdConsoleStops = true;
    reset.confirm();
    EXPECT_EQ(center.runs.size(), 2); // the console's command ends first
    EXPECT_TRUE(reset.applying());
    center.holdConsoleStops = false;
    // Says that the console's command has ended, which is what starts the real reset as run 2.
    std::exchange(center.pendingConsoleStops, {}).front()();
    ASSERT_EQ(center.runs.size(), 3);
    EXPECT_EQ(center.stoppedConsoles, QStringList{"/home/ana/src/payments"});
    EXPECT_EQ(center.runs[2].words, (QStringList{"workspace", "reset", "--yes"}));
    // Once the real reset runs, the wizard can no longer be cancelled.
    EXPECT_FALSE(reset.cancelEnabled());

    center.fail(2, "kestrow: apps/web/.env.production could not be written");
    EXPECT_EQ(reset.errorMessage(),
              "Workspace reset failed\nkestrow: apps/web/.env.production could not be written\n"
              "Run `kestrow workspace reset --dry-run` in Terminal to see the raw CLI output, then retry in Kestrow.\n"
              "If the CLI is missing or cannot launch, open Settings > Setup / Repair.");
    EXPECT_TRUE(reset.confirmEnabled()); // the acknowledgement holds until the next refresh
    // The hold is off by now, so this confirm goes straight on to run 3.
    reset.confirm();
    center.succeed(3, "");
    EXPECT_FALSE(reset.isOpen());
    // Two resets ran, but only the one that succeeded selects the workspace and refreshes the
    // list.
    EXPECT_EQ(center.selectedRoots, QStringList{"/home/ana/src/payments"});
    EXPECT_EQ(center.statuses.last(), "Workspace reset finished. Run Setup to manage this project again.");
    EXPECT_EQ(center.refreshes, 1);
}

TEST_F(ResetFixture, SectionCardsShowFiveRowsAndCountTheRest)
{
    const struct {
        int rows;
        int shown;
        // Nine rows show five and leave 9 - 5 = 4 for the note. Exactly five rows leave the note
        // empty.
        const char* more;
    } cases[] = {{5, 5, ""}, {6, 5, "+ 1 more"}, {9, 5, "+ 4 more"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        wizards.openReset("/p");
        // Each pass opens the wizard again on the same center, so its dry run is the last in the
        // list.
        center.succeed(int(center.runs.size()) - 1, managedFiles(c.rows));
        ASSERT_EQ(reset.sections().size(), 1);
        const QVariantMap card = reset.sections()[0].toMap();
        EXPECT_EQ(card["title"], "Managed env files");
        EXPECT_TRUE(card["impact"].toString().startsWith("Reset will "));
        EXPECT_EQ(card["rows"].toStringList().size(), c.shown);
        EXPECT_EQ(card["moreText"], c.more);
        // Every file can be restored as far as this text says, so the reset needs no
        // acknowledgement.
        EXPECT_FALSE(reset.showsWarning());
        EXPECT_TRUE(reset.confirmEnabled());
    }
}

// The dry runs that bring no cards: blank output still allows the reset, unknown text is shown
// raw, and a failed run leaves no preview and blocks the reset.
TEST_F(ResetFixture, EmptyUnparsedAndFailedDryRuns)
{
    wizards.openReset("/p");
    center.succeed(0, " \n\t\n");
    EXPECT_EQ(reset.previewState(), "empty");
    EXPECT_TRUE(reset.confirmEnabled());
    reset.refreshPreview();
    center.succeed(1, "something else entirely");
    EXPECT_EQ(reset.previewState(), "raw");
    reset.refreshPreview();
    center.fail(2, "Workspace command exited with 7.");
    EXPECT_EQ(reset.previewState(), "none");
    EXPECT_FALSE(reset.confirmEnabled());
    EXPECT_EQ(center.statuses.last(), "Workspace reset preview failed.");
    EXPECT_TRUE(reset.errorMessage().startsWith("Workspace reset preview failed\nWorkspace command exited with 7.\n"));
    reset.cancel();
    EXPECT_FALSE(reset.isOpen());
}

// Each change tells the signals of the properties it moved and no other.
TEST_F(ResetFixture, EachChangeTellsOnlyThePropertiesItMoved)
{
    // The steps run in this order on one wizard, each from the state the last one left. The dry
    // run's arrival does not tell confirmEnabled: the warning keeps it false, as it was while
    // loading.
    const struct {
        const char* what;
        std::function<void()> step;
        QStringList told;
    } steps[] = {
        {"open", [&] { wizards.openReset("/home/ana/src/payments"); }, {"cancelEnabled", "loading", "open", "rootPath"}},
        {"the dry run arrives",
         [&] { center.succeed(0, kDryRun); },
         {"loading", "previewState", "rawPreview", "refreshEnabled", "sections", "showsWarning"}},
        {"acknowledge", [&] { reset.setAcknowledged(true); }, {"acknowledged", "confirmEnabled"}},
        {"acknowledge again", [&] { reset.setAcknowledged(true); }, {}},
        {"expand the raw preview", [&] { reset.setRawPreviewExpanded(true); }, {"rawPreviewExpanded"}},
        // The preview's text stays while the new one is read.
        {"refresh",
         [&] { reset.refreshPreview(); },
         {"acknowledged", "confirmEnabled", "loading", "previewState", "rawPreviewExpanded", "refreshEnabled",
          "sections", "showsWarning"}},
        {"the dry run fails",
         [&] { center.fail(1, "kestrow: cannot read apps/web/.env.production"); },
         {"errorMessage", "hasError", "loading", "rawPreview", "refreshEnabled"}},
        {"cancel",
         [&] { reset.cancel(); },
         {"cancelEnabled", "errorMessage", "hasError", "open", "refreshEnabled", "rootPath"}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        // Compares the whole list of names, in alphabetical order, so one signal too many fails as
        // surely as a missing one.
        EXPECT_EQ(kestrow::testing::notifiedProperties(&reset, s.step), s.told);
    }
}
