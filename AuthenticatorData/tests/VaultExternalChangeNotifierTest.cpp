// The cross-process vault change notice over the session bus: its form, and how a receiver tells
// its own notices from another process's by the pid the bus reports.
#include "AuthenticatorData/VaultExternalChangeNotifier.h"

#include "testing/PeerProcess.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace kestrow;

namespace {

// Posts one vault notice, then stays on the bus until its standard input closes, so the receiver
// can still ask the bus who sent it.
KESTROW_TEST_PEER("vault-external-notice", [](const QStringList&) {
    auto center = std::make_shared<DistributedNotificationCenter>();
    if (!center->isConnected())
        return 3;
    VaultExternalChangeNotifier notifier(center);
    notifier.post();
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {}
    return 0;
});

const QString kName = QString::fromLatin1(VaultExternalChangeNotifier::notificationName);
const QString kObject = QString::fromLatin1(VaultExternalChangeNotifier::objectIdentifier);

TEST(VaultExternalChangeNotifierOwnershipTest, OwnNoticesAreThoseWhoseSenderIsThisProcess)
{
    const qint64 self = ::getpid();
    struct Row {
        const char* name;
        qint64 senderPid;
        QVariantMap userInfo;
        bool own;
    };
    const Row rows[] = {
        {"busSaysUs", self, {}, true},
        {"busSaysOtherThoughMessageClaimsUs", self + 1, {{QStringLiteral("pid"), int(self)}}, false},
        {"unidentifiedPidAsInt", 0, {{QStringLiteral("pid"), int(self)}}, true},
        {"unidentifiedPidAsNumberObject", 0, {{QStringLiteral("pid"), double(self)}}, true},
        {"unidentifiedOtherPid", 0, {{QStringLiteral("pid"), int(self + 1)}}, false},
        {"unidentifiedNoUserInfo", 0, {}, false},
        {"unidentifiedPidAsText", 0, {{QStringLiteral("pid"), QString::number(self)}}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(VaultExternalChangeNotifier::isFromCurrentProcess(
                      DistributedNotification{kName, kObject, row.userInfo, row.senderPid}),
                  row.own);
    }
}

TEST(VaultExternalChangeNotifierNoBusTest, PostingWithoutABusDoesNothing)
{
    auto center = std::make_shared<DistributedNotificationCenter>(QDBusConnection(QStringLiteral("kestrow-no-bus")));
    VaultExternalChangeNotifier notifier(center);
    QSignalSpy received(center.get(), &DistributedNotificationCenter::received);
    notifier.post();
    notifier.post();
    EXPECT_EQ(received.count(), 0);
}

class VaultExternalChangeNotifierBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "needs a D-Bus session bus (scripts/test starts one)";
    }
};

TEST_F(VaultExternalChangeNotifierBusTest, OwnNoticeIsSentButNotReportedAsExternal)
{
    auto center = std::make_shared<DistributedNotificationCenter>();
    VaultExternalChangeNotifier notifier(center);
    QSignalSpy received(center.get(), &DistributedNotificationCenter::received);
    QSignalSpy external(&notifier, &VaultExternalChangeNotifier::externalChange);
    notifier.post();
    // Other test processes may share the bus; wait for the notice this process sent.
    const auto own = [&]() -> std::optional<DistributedNotification> {
        for (const QList<QVariant>& arguments : received) {
            const auto notice = arguments.at(0).value<DistributedNotification>();
            if (notice.senderPid == ::getpid())
                return notice;
        }
        return std::nullopt;
    };
    QElapsedTimer timer;
    timer.start();
    while (!own() && timer.elapsed() < 10'000)
        received.wait(100);
    ASSERT_TRUE(own().has_value());
    const DistributedNotification notice = *own();
    EXPECT_EQ(notice.name, kName);
    EXPECT_EQ(notice.object, kObject);
    EXPECT_EQ(notice.senderPid, ::getpid());
    EXPECT_EQ(notice.userInfo.value(QStringLiteral("pid")).toLongLong(), ::getpid());
    for (const QList<QVariant>& arguments : external)
        EXPECT_NE(arguments.at(0).value<DistributedNotification>().senderPid, ::getpid());
}

TEST_F(VaultExternalChangeNotifierBusTest, AnotherProcessesNoticeIsReportedWithItsPid)
{
    auto center = std::make_shared<DistributedNotificationCenter>();
    VaultExternalChangeNotifier notifier(center);
    QSignalSpy external(&notifier, &VaultExternalChangeNotifier::externalChange);

    QProcess peer;
    peer.setProcessEnvironment(kestrow::testing::peerEnvironment(QStringLiteral("vault-external-notice")));
    peer.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    peer.start(kestrow::testing::peerProgram(),
               kestrow::testing::peerArguments(QStringLiteral("vault-external-notice"), {}));
    ASSERT_TRUE(peer.waitForStarted(10'000));
    const qint64 peerPid = peer.processId();
    // Other test processes may share the bus; only the peer's notice counts here.
    const auto fromPeer = [&] {
        for (const QList<QVariant>& arguments : external)
            if (arguments.at(0).value<DistributedNotification>().senderPid == peerPid)
                return true;
        return false;
    };
    QElapsedTimer timer;
    timer.start();
    while (!fromPeer() && timer.elapsed() < 10'000)
        external.wait(100);
    ASSERT_TRUE(fromPeer());
    peer.closeWriteChannel();
    ASSERT_TRUE(peer.waitForFinished(10'000));
    EXPECT_EQ(peer.exitCode(), 0);

    for (const QList<QVariant>& arguments : external) {
        const auto notice = arguments.at(0).value<DistributedNotification>();
        EXPECT_NE(notice.senderPid, ::getpid());
        if (notice.senderPid != peerPid)
            continue;
        EXPECT_EQ(notice.name, kName);
        EXPECT_EQ(notice.object, kObject);
    }
}

} // namespace
