/*
 * Checks how the monitor tells that the signed-in iCloud identity has changed between two checks.
 * Each check reads the current token from a fake source, compares it with what the previous check
 * left in a settings store, and then stores the new state. The fixture shares one source and one
 * callback counter among the monitors it makes, so tests can swap identities, stores or whole
 * monitors and count the reports. Checks are called directly or, once monitoring has started,
 * triggered by the source's change signal.
 */
#include "AuthenticatorData/CloudIdentityMonitor.h"

#include "AccountTestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <thread>

namespace kestrow {
namespace {

// Holds the token seen by the last check; the key is removed when that check saw nobody signed in.
const QString kToken = QString::fromLatin1(CloudIdentityMonitor::kLastKnownTokenKey);
// Stays true after a sign-out, which tells "the last check saw nobody" apart from "no check has
// run yet" when no token is stored.
const QString kFlag = QString::fromLatin1(CloudIdentityMonitor::kHasStoredTokenKey);

class CloudIdentityMonitorTest : public testing::TempHomeTest {
protected:
    QString settingsPath() const { return home.path() + QStringLiteral("/defaults.conf"); }
    std::shared_ptr<SettingsStore> defaults =
        std::make_shared<SettingsStore>(settingsPath(), SettingsStore::ReadMode::cached);
    std::shared_ptr<testing::FakeICloudIdentitySource> identity = std::make_shared<testing::FakeICloudIdentitySource>();
    int callbacks = 0;

    // The callback captures the fixture, so a monitor must not outlive the test that made it.
    std::unique_ptr<CloudIdentityMonitor> makeMonitor(std::shared_ptr<SettingsStore> store)
    {
        auto monitor = std::make_unique<CloudIdentityMonitor>(std::move(store), identity);
        monitor->onIdentityChange = [this] { ++callbacks; };
        return monitor;
    }
};

TEST_F(CloudIdentityMonitorTest, EachCheckComparesWithTheOneBefore)
{
    auto monitor = makeMonitor(defaults);

    // The first check ever only records what it sees.
    identity->signIn("identity-1");
    EXPECT_FALSE(monitor->checkForIdentityChange());
    EXPECT_EQ(callbacks, 0);
    EXPECT_EQ(defaults->object(kToken)->toByteArray(), QByteArray("identity-1"));
    EXPECT_TRUE(defaults->boolValue(kFlag));

    identity->signOut();
    EXPECT_TRUE(monitor->checkForIdentityChange());
    EXPECT_EQ(callbacks, 1);
    EXPECT_FALSE(defaults->contains(kToken));
    EXPECT_TRUE(defaults->boolValue(kFlag));

    EXPECT_FALSE(monitor->checkForIdentityChange()) << "still signed out";
    EXPECT_FALSE(defaults->contains(kToken));

    // The same identity as at the start still counts as a change, because the comparison is with
    // the last check, which saw nobody, and not with the last token ever seen.
    identity->signIn("identity-1");
    EXPECT_TRUE(monitor->checkForIdentityChange()) << "signed in after a check that saw nobody";
    identity->signIn("identity-2");
    EXPECT_TRUE(monitor->checkForIdentityChange());
    EXPECT_FALSE(monitor->checkForIdentityChange());
    // Three changes: the sign-out, the return of identity-1 and the switch to identity-2. The
    // repeated checks add nothing.
    EXPECT_EQ(callbacks, 3);
}

TEST_F(CloudIdentityMonitorTest, TheCallbackSeesTheOldIdentityStillStored)
{
    auto monitor = makeMonitor(defaults);
    identity->signIn("identity-1");
    monitor->checkForIdentityChange();
    identity->signIn("identity-2");
    QByteArray storedDuringCallback;
    // Takes the place of the counting callback and reads the store while the check is still
    // running.
    monitor->onIdentityChange = [&] { storedDuringCallback = defaults->object(kToken)->toByteArray(); };
    EXPECT_TRUE(monitor->checkForIdentityChange());
    EXPECT_EQ(storedDuringCallback, QByteArray("identity-1"));

    // No callback set: the change is still reported and the new identity stored.
    monitor->onIdentityChange = nullptr;
    identity->signOut();
    EXPECT_TRUE(monitor->checkForIdentityChange());
    EXPECT_FALSE(defaults->contains(kToken));
}

TEST_F(CloudIdentityMonitorTest, AChangeIsNoticedAcrossLaunches)
{
    identity->signIn("identity-1");
    makeMonitor(defaults)->checkForIdentityChange();
    // Brings the first store's values to the file, since the second store below shares nothing
    // with it but the path.
    defaults->sync();

    identity->signIn("identity-2");
    auto relaunched = makeMonitor(std::make_shared<SettingsStore>(settingsPath(), SettingsStore::ReadMode::cached));
    EXPECT_TRUE(relaunched->checkForIdentityChange());
    EXPECT_EQ(callbacks, 1);
}

TEST_F(CloudIdentityMonitorTest, MonitoringChecksOnEveryReportedChangeUntilTheMonitorIsGone)
{
    identity->signIn("identity-1");
    auto monitor = makeMonitor(defaults);
    monitor->checkForIdentityChange();
    monitor->startMonitoring();
    EXPECT_EQ(callbacks, 0) << "starting runs no check";

    identity->signIn("identity-2");
    identity->announceChange();
    EXPECT_EQ(callbacks, 1);

    // A report from another thread is handled on the monitor's thread.
    identity->signIn("identity-3");
    // The identity is set before the thread starts and the thread is joined before events run, so
    // the token is never written and read at once.
    std::thread reporter([this] { identity->announceChange(); });
    reporter.join();
    // Delivery needs this thread's event loop. The loop ends as soon as the second callback
    // arrives; five seconds is only the limit for a failing run.
    const QDeadlineTimer deadline(5'000);
    while (callbacks < 2 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(callbacks, 2);

    // The fixture still owns the source, so the signal is really emitted with the monitor gone.
    // Running the events would also bring out a delivery left in the queue.
    monitor.reset();
    identity->signIn("identity-4");
    identity->announceChange();
    QCoreApplication::processEvents();
    EXPECT_EQ(callbacks, 2);
}

} // namespace
} // namespace kestrow
