#include "platform/DistributedNotificationCenter.h"

#include "testing/PeerProcess.h"

#include <QDBusConnection>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace kestrow;

namespace {

const QString kName = QStringLiteral("com.kestrow.vault.externalDidChange");
const QString kObject = QStringLiteral("app.kestrow.vault");

// Posts one notice whose "pid" claims to be the process given on the command line, then stays
// on the bus until its standard input closes, so the receiver can ask the bus who sent it.
KESTROW_TEST_PEER("post-notice", [](const QStringList& args) {
    DistributedNotificationCenter center;
    if (!center.isConnected())
        return 3;
    center.post(kName, kObject, {{QStringLiteral("pid"), args.value(0).toInt()}});
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
});

DistributedNotification noticeWith(const QVariantMap& userInfo)
{
    return DistributedNotification{kName, kObject, userInfo, 0};
}

class DistributedNotificationCenterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "needs a D-Bus session bus (scripts/test starts one)";
    }
};

} // namespace

TEST(DistributedNotificationOwnershipTest, RecognisesOnlyItsOwnPid)
{
    const qint64 self = ::getpid();
    struct Row {
        const char* name;
        QVariantMap userInfo;
        bool own;
    };
    const Row rows[] = {
        {"ownPidAsInt", {{QStringLiteral("pid"), int(self)}}, true},
        {"ownPidAsLongLong", {{QStringLiteral("pid"), self}}, true},
        {"ownPidAsDouble", {{QStringLiteral("pid"), double(self)}}, true},
        {"otherPid", {{QStringLiteral("pid"), int(self + 1)}}, false},
        {"noUserInfo", {}, false},
        {"noPidKey", {{QStringLiteral("process"), int(self)}}, false},
        {"pidAsText", {{QStringLiteral("pid"), QString::number(self)}}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(DistributedNotificationCenter::isFromCurrentProcess(noticeWith(row.userInfo)), row.own);
    }
}

TEST(DistributedNotificationNoBusTest, PostingWithoutABusDoesNothing)
{
    DistributedNotificationCenter center(QDBusConnection(QStringLiteral("kestrow-no-such-connection")));
    EXPECT_FALSE(center.isConnected());
    QSignalSpy received(&center, &DistributedNotificationCenter::received);
    center.post(kName, kObject, {});
    center.post(kName, kObject, {});
    EXPECT_EQ(received.count(), 0);
}

TEST_F(DistributedNotificationCenterTest, OwnNoticeComesBackMarkedAsOwn)
{
    DistributedNotificationCenter center;
    QSignalSpy received(&center, &DistributedNotificationCenter::received);
    center.post(kName, kObject, {{QStringLiteral("pid"), int(::getpid())}});
    ASSERT_TRUE(received.wait(5000));
    const auto notice = received.at(0).at(0).value<DistributedNotification>();
    EXPECT_EQ(notice.name, kName);
    EXPECT_EQ(notice.object, kObject);
    EXPECT_EQ(notice.senderPid, ::getpid());
    EXPECT_TRUE(DistributedNotificationCenter::isFromCurrentProcess(notice));
}

TEST_F(DistributedNotificationCenterTest, AnotherProcessesNoticeCarriesItsRealPidEvenWhenItLies)
{
    DistributedNotificationCenter center;
    QSignalSpy received(&center, &DistributedNotificationCenter::received);

    QProcess peer;
    peer.setProcessEnvironment(kestrow::testing::peerEnvironment(QStringLiteral("post-notice")));
    peer.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    // The peer claims to be us.
    peer.start(kestrow::testing::peerProgram(),
               kestrow::testing::peerArguments(QStringLiteral("post-notice"),
                                               {QString::number(::getpid())}));
    ASSERT_TRUE(peer.waitForStarted(10'000));
    const qint64 peerPid = peer.processId();
    ASSERT_TRUE(received.wait(10'000));
    peer.closeWriteChannel();
    ASSERT_TRUE(peer.waitForFinished(10'000));
    EXPECT_EQ(peer.exitCode(), 0);

    const auto notice = received.at(0).at(0).value<DistributedNotification>();
    EXPECT_EQ(notice.name, kName);
    EXPECT_EQ(notice.senderPid, peerPid);
    EXPECT_EQ(notice.userInfo.value(QStringLiteral("pid")).toLongLong(), peerPid);
    EXPECT_FALSE(DistributedNotificationCenter::isFromCurrentProcess(notice));
}
