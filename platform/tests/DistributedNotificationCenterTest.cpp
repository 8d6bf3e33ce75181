#include "platform/DistributedNotificationCenter.h"

#include "testing/PeerProcess.h"

#include <QDBusConnection>
#include <QProcess>
#include <QSignalSpy>
#include <QUuid>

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
    center.post(args.value(1), kObject, {{QStringLiteral("pid"), args.value(0).toInt()}});
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
});

// Other tests on the same bus post notices too; each test waits for its own, by a unique name.
QString uniqueName()
{
    return kName + QLatin1Char('.') + QUuid::createUuid().toString(QUuid::Id128);
}

std::optional<DistributedNotification> waitForNotice(QSignalSpy& spy, const QString& name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (const QList<QVariant>& arguments : spy) {
            const auto notice = arguments.at(0).value<DistributedNotification>();
            if (notice.name == name)
                return notice;
        }
        spy.wait(100);
    }
    return std::nullopt;
}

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
    const QString name = uniqueName();
    center.post(name, kObject, {{QStringLiteral("pid"), int(::getpid())}});
    const auto found = waitForNotice(received, name);
    ASSERT_TRUE(found);
    const DistributedNotification& notice = *found;
    EXPECT_EQ(notice.object, kObject);
    EXPECT_EQ(notice.senderPid, ::getpid());
    EXPECT_TRUE(DistributedNotificationCenter::isFromCurrentProcess(notice));
}

TEST_F(DistributedNotificationCenterTest, AFloodFromOneSenderAsksTheBusOnceAndArrivesInOrder)
{
    DistributedNotificationCenter center;
    QSignalSpy received(&center, &DistributedNotificationCenter::received);
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("flood"));
    ASSERT_TRUE(other.isConnected());
    {
        DistributedNotificationCenter sender(other);
        const QString name = uniqueName();
        constexpr int kNotices = 300;
        for (int i = 0; i < kNotices; ++i)
            sender.post(name, QString::number(i), {});
        QList<QString> order;
        for (int rounds = 0; order.size() < kNotices && rounds < 200; ++rounds) {
            if (received.isEmpty())
                received.wait(100);
            while (!received.isEmpty()) {
                const auto notice = received.takeFirst().at(0).value<DistributedNotification>();
                if (notice.name != name)
                    continue;
                EXPECT_EQ(notice.senderPid, ::getpid());
                order.append(notice.object);
            }
        }
        ASSERT_EQ(order.size(), kNotices);
        for (int i = 0; i < kNotices; ++i)
            EXPECT_EQ(order[i], QString::number(i));
        EXPECT_EQ(center.senderLookupCount(), 1) << "one question to the bus per sender, not one per notice";
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("flood"));
}

TEST_F(DistributedNotificationCenterTest, AnotherProcessesNoticeCarriesItsRealPidEvenWhenItLies)
{
    DistributedNotificationCenter center;
    QSignalSpy received(&center, &DistributedNotificationCenter::received);

    const QString name = uniqueName();
    QProcess peer;
    peer.setProcessEnvironment(kestrow::testing::peerEnvironment(QStringLiteral("post-notice")));
    peer.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    // The peer claims to be us.
    peer.start(kestrow::testing::peerProgram(),
               kestrow::testing::peerArguments(QStringLiteral("post-notice"),
                                               {QString::number(::getpid()), name}));
    ASSERT_TRUE(peer.waitForStarted(10'000));
    const qint64 peerPid = peer.processId();
    const auto found = waitForNotice(received, name);
    peer.closeWriteChannel();
    ASSERT_TRUE(peer.waitForFinished(10'000));
    EXPECT_EQ(peer.exitCode(), 0);
    ASSERT_TRUE(found);
    const DistributedNotification& notice = *found;
    EXPECT_EQ(notice.senderPid, peerPid);
    EXPECT_EQ(notice.userInfo.value(QStringLiteral("pid")).toLongLong(), peerPid);
    EXPECT_FALSE(DistributedNotificationCenter::isFromCurrentProcess(notice));
}
