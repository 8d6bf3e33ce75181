// The section's parts on their own: the list's order and what a refresh makes it remember, the
// menus' one-at-a-time rule, the refresh's folding of requests, and a console's output limit.
#include "AuthenticatorUI/workspaces/WorkspaceCenterConsoles.h"
#include "AuthenticatorUI/workspaces/WorkspaceCenterList.h"
#include "AuthenticatorUI/workspaces/WorkspaceCenterMenus.h"
#include "AuthenticatorUI/workspaces/WorkspaceCenterRefresh.h"
#include "platform/SettingsStore.h"
#include "workspace/WorkspaceKnownRoots.h"
#include "workspace/WorkspaceSummaryCache.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace kestrow {
namespace {

// A summary whose folder follows from its name, as Workspaces/beta for beta. Passing ready as
// false marks its setup as missing, which moves it behind the ready ones in the list.
WorkspaceCenterSummary summary(const QString& root, const QString& name, bool ready = true)
{
    WorkspaceCenterSummary s;
    s.rootPath = root;
    s.name = name;
    s.folder = QStringLiteral("Workspaces/") + name;
    s.isSetupMissing = !ready;
    return s;
}

QStringList names(const QList<WorkspaceCenterSummary>& list)
{
    QStringList result;
    for (const WorkspaceCenterSummary& s : list)
        result.append(s.name);
    return result;
}

// Gives each test a list over its own settings file, so pins and known roots start out empty.
class WorkspaceCenterListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        settings = std::make_shared<SettingsStore>(dir.filePath("settings.conf"), SettingsStore::ReadMode::cached);
    }
    QTemporaryDir dir;
    std::shared_ptr<SettingsStore> settings;
};

// Follows six summaries through the sort. The paths need not exist, because the list works on the
// summaries and settings alone.
TEST_F(WorkspaceCenterListTest, OrderIsChosenPinnedReadyRecentThenName)
{
    WorkspaceCenterList list(settings, nullptr);
    settings->setValue(WorkspaceKnownRoots::kPinnedRootsKey, QStringLiteral("[\"/w/pinned\"]"));
    WorkspaceCenterSnapshot snapshot;
    snapshot.summaries = {
        summary("/w/beta", "beta"),     summary("/w/broken", "broken", false), summary("/w/alpha", "alpha"),
        summary("/w/Recent", "Recent"), summary("/w/pinned", "pinned", false), summary("/w/chosen", "chosen", false)};
    // Recent is remembered last, which makes it the more recent of the two. broken is remembered
    // as well, but it is not ready, so it still sorts behind alpha and beta.
    WorkspaceKnownRoots::remember(QStringLiteral("/w/broken"), *settings, nullptr);
    WorkspaceKnownRoots::remember(QStringLiteral("/w/Recent"), *settings, nullptr);
    list.apply(snapshot, WorkspaceKnownRoots::load(*settings, nullptr));
    // pinned leads although it is not ready. Among the ready rows Recent comes before alpha and
    // beta, which fall back to name order. Of the two unready rows broken goes first because it is
    // a known root and chosen is not.
    EXPECT_EQ(names(list.displayed()), (QStringList{"pinned", "Recent", "alpha", "beta", "broken", "chosen"}));

    // A chosen folder with its summary leads, whatever else it is.
    list.select("/w/chosen", summary("/w/chosen", "chosen", false));
    EXPECT_EQ(names(list.displayed()), (QStringList{"chosen", "pinned", "Recent", "alpha", "beta", "broken"}));
    EXPECT_FALSE(list.showsSelectedFolderCard());
    // Without one it is its own card, not a row.
    list.selectRoot("/w/alpha");
    // Selecting alpha by path alone takes it out of the rows and shows the card, while chosen, no
    // longer selected, drops back to the end.
    EXPECT_TRUE(list.showsSelectedFolderCard());
    EXPECT_EQ(names(list.displayed()), (QStringList{"pinned", "Recent", "beta", "broken", "chosen"}));
}

// Four roots meet one refresh: a pinned one, a chosen one, an agent's directory, and one that is
// pinned but has no linked project. The first two become known; the pin does not help the unlinked
// one.
TEST_F(WorkspaceCenterListTest, ARefreshRemembersPinnedAndChosenRootsButNeverAnAgentsDirectory)
{
    WorkspaceCenterList list(settings, nullptr);
    settings->setValue(WorkspaceKnownRoots::kPinnedRootsKey, QStringLiteral("[\"/w/pinned\",\"/w/unlinked\"]"));
    list.selectRoot("/w/chosen");
    WorkspaceCenterSnapshot snapshot;
    WorkspaceCenterSummary unlinked = summary("/w/unlinked", "unlinked");
    unlinked.isProjectLinkMissing = true;
    snapshot.summaries = {summary("/w/pinned", "pinned"), summary("/w/agent", "agent"), unlinked};
    snapshot.selectedRootPath = QStringLiteral("/w/chosen");
    snapshot.selectedSummary = summary("/w/chosen", "chosen");
    list.apply(snapshot, {});
    EXPECT_EQ(WorkspaceKnownRoots::load(*settings, nullptr), (QStringList{"/w/chosen", "/w/pinned"}));

    // Unpinning keeps the root known; a deleted one leaves the pins, the known roots and the list.
    EXPECT_FALSE(list.togglePin("/w/pinned"));
    EXPECT_EQ(list.pinnedRoots(), QStringList{"/w/unlinked"});
    EXPECT_EQ(WorkspaceKnownRoots::load(*settings, nullptr), (QStringList{"/w/chosen", "/w/pinned"}));
    EXPECT_TRUE(list.togglePin("/w/pinned"));
    // The root was pinned again just before, so this one call has to clear both the pin and the
    // known root. chosen then leads the list as the selected folder, and unlinked stays ahead of
    // agent because of its pin.
    list.remove("/w/pinned");
    EXPECT_EQ(list.pinnedRoots(), QStringList{"/w/unlinked"});
    EXPECT_EQ(WorkspaceKnownRoots::load(*settings, nullptr), QStringList{"/w/chosen"});
    EXPECT_EQ(names(list.displayed()), (QStringList{"chosen", "unlinked", "agent"}));
}

// The present, dismiss and set calls share one state. The dismiss and set calls return whether
// they changed it, which lets a caller skip a notification when nothing moved.
TEST(WorkspaceCenterMenusTest, OneRowMenuAtATimeAndADismissClosesOnlyItsOwn)
{
    WorkspaceCenterMenus menus;
    menus.setAgentToolsExpanded(true);
    menus.presentMoreMenu("/a");
    menus.presentOpenMenu("/b");
    EXPECT_FALSE(menus.isMoreMenuOpen("/a")) << "opening a menu closes the other";
    EXPECT_TRUE(menus.isOpenMenuOpen("/b"));
    EXPECT_FALSE(menus.agentToolsExpanded()) << "the launch menu opens with its groups folded";
    // A late close of a popup for another root leaves the open one alone.
    EXPECT_FALSE(menus.dismissOpenMenu("/a"));
    EXPECT_TRUE(menus.isOpenMenuOpen("/b"));
    EXPECT_TRUE(menus.dismissOpenMenu("/b"));
    EXPECT_FALSE(menus.isOpenMenuOpen("/b"));
    menus.presentEnvironmentMenu("/a");
    // The root matches but the kind does not: /a has its environment menu open, so dismissing a
    // More menu there changes nothing.
    EXPECT_FALSE(menus.dismissMoreMenu("/a"));
    EXPECT_TRUE(menus.dismissEnvironmentMenu("/a"));
    EXPECT_TRUE(menus.setDefaultsMenuOpen(true));
    EXPECT_FALSE(menus.setDefaultsMenuOpen(true));
}

// A grant store the test holds shut until it lets a read through.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    // Counts reads allowed through, guarded by the mutex. A pass given before the reader arrives
    // is kept, so the order of pass() and wait() does not matter.
    int passes = 0;
    // Atomic because the loading thread raises it while the test's thread reads it without the
    // lock.
    std::atomic<int> reads = 0;
    void wait()
    {
        std::unique_lock lock(mutex);
        // The condition guards against spurious wakeups and returns at once when a pass is already
        // there.
        opened.wait(lock, [this] { return passes > 0; });
        --passes;
        ++reads;
    }
    void pass()
    {
        {
            std::lock_guard lock(mutex);
            ++passes;
        }
        opened.notify_one();
    }
};

// Grants are read away from the test's thread; otherwise request() would block in the gate. The
// vault is read inside request(), which is why vaultReads can be a plain int and is checked right
// after the call.
TEST(WorkspaceCenterRefreshTest, RequestsDuringARefreshFoldIntoOneFollowUpAndTicksAreDropped)
{
    auto gate = std::make_shared<Gate>();
    WorkspaceSummaryCache cache;
    WorkspaceCenterServices services;
    services.cache = &cache;
    int vaultReads = 0;
    services.loadVaultInputs = [&vaultReads] {
        ++vaultReads;
        return WorkspaceCenterVaultInputs{};
    };
    services.loadGrants = [gate](const QDateTime&) {
        gate->wait();
        return QList<AgentJITGrant>();
    };
    int applied = 0;
    WorkspaceCenterRefresh refresh(
        services, [] { return WorkspaceCenterRefresh::Roots{}; },
        [&applied](const WorkspaceCenterRefresh::Outcome& outcome) {
            EXPECT_TRUE(outcome.snapshot.has_value()) << outcome.error.toStdString();
            ++applied;
        });

    refresh.request(false);
    EXPECT_TRUE(refresh.refreshing());
    EXPECT_EQ(vaultReads, 1) << "the first refresh reads the vault whatever it was asked";
    // While the first read is held at the gate, three requests and a tick arrive. The tick is
    // dropped and the requests merge into a single follow-up, which takes over the vault read from
    // the one that passed true.
    refresh.request(false);
    refresh.tick();
    refresh.request(true);
    refresh.request(false);
    gate->pass();
    ASSERT_TRUE(QTest::qWaitFor([&] { return applied == 1; }, 10'000));
    // One follow-up, reading the vault again because one of the folded requests asked.
    EXPECT_TRUE(refresh.refreshing());
    EXPECT_EQ(vaultReads, 2);
    gate->pass();
    ASSERT_TRUE(QTest::qWaitFor([&] { return applied == 2 && !refresh.refreshing(); }, 10'000));
    // Two grant reads for five calls show that neither the tick nor the extra requests queued a
    // refresh of their own.
    EXPECT_EQ(gate->reads, 2);

    // A tick while idle refreshes without reading the vault.
    refresh.tick();
    gate->pass();
    ASSERT_TRUE(QTest::qWaitFor([&] { return applied == 3 && !refresh.refreshing(); }, 10'000));
    EXPECT_EQ(vaultReads, 2);
}

// Reports itself as running throughout, so the run under test is not ended while its output is
// checked.
class StillProcess final : public WorkspaceConsoleProcess {
public:
    bool isRunning() const override { return true; }
    void terminate() override {}
    void sendLine(const QString&) override {}
    bool echoEnabled() const override { return true; }
};

// The limit is 1,048,576 characters. The first chunk is one short of it and the second adds three,
// so the total is two over and two characters go from the front.
TEST(WorkspaceCenterConsolesTest, ALongRunKeepsItsNewestOutputAndSaysTheRestWasCut)
{
    WorkspaceCenterServices::OutputHandler output;
    WorkspaceCenterConsoles consoles([&output](const QString&, const QStringList&,
                                               WorkspaceCenterServices::OutputHandler out,
                                               WorkspaceCenterServices::ExitHandler) {
        output = std::move(out);
        return std::make_unique<StillProcess>();
    });
    consoles.run("View status", "/w/api", {"status"});
    ASSERT_TRUE(output);
    const qsizetype limit = 1024 * 1024;
    output(QString(limit - 1, QLatin1Char('a')));
    output(QStringLiteral("bcd"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !consoles.output("/w/api").isEmpty(); }, 5000));
    const QString kept = consoles.output("/w/api");
    EXPECT_EQ(kept.size(), limit);
    // After the cut 1,048,573 of the letter a remain, followed by bcd, which makes exactly the
    // limit.
    EXPECT_TRUE(kept.endsWith("abcd"));
    EXPECT_TRUE(kept.startsWith("aaa"));
    // The notice is added to the text that is shown, not to the stored output, so it does not
    // count against the limit.
    const QString shown = consoles.consoleMap("/w/api").value("output").toString();
    EXPECT_TRUE(shown.startsWith("[Earlier output was cut to keep the console responsive.]\naaa"));
    EXPECT_TRUE(consoles.consoleMap("/w/other").isEmpty());
}

} // namespace
} // namespace kestrow
