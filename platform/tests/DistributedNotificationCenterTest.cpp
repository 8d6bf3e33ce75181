#include "platform/DistributedNotificationCenter.h"

#include "testing/PeerProcess.h"

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>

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
    while (::read(STDIN_FILENO, &byte, 1) > 0) {}
    return 0;
});

// Posts as many notices as asked, numbered in order, then stays on the bus until its standard
// input closes, so the receiver's question about the sender can still be answered.
KESTROW_TEST_PEER("post-flood", [](const QStringList& args) {
    DistributedNotificationCenter center;
    if (!center.isConnected())
        return 3;
    const int count = args.value(0).toInt();
    for (int i = 0; i < count; ++i)
        center.post(args.value(1), QString::number(i), {});
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {}
    return 0;
});

// Other tests on the same bus post notices too; each test waits for its own, by a unique name.
QString uniqueName()
{
    return kName + QLatin1Char('.') + QUuid::createUuid().toString(QUuid::Id128);
}

// Bounded by time, not by wake-ups: other tests' notices wake the spy too, and a busy bus
// must not use up the wait before our own notice has had its chance to arrive.
std::optional<DistributedNotification> waitForNotice(QSignalSpy& spy, const QString& name)
{
    const QDeadlineTimer deadline(20'000);
    qsizetype seen = 0;
    while (true) {
        for (; seen < spy.size(); ++seen) {
            const auto notice = spy.at(seen).at(0).value<DistributedNotification>();
            if (notice.name == name)
                return notice;
        }
        if (deadline.hasExpired())
            return std::nullopt;
        spy.wait(static_cast<int>(std::min<qint64>(deadline.remainingTime(), 200)));
    }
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

    const QString name = uniqueName();
    constexpr int kNotices = 300;
    QProcess peer;
    peer.setProcessEnvironment(kestrow::testing::peerEnvironment(QStringLiteral("post-flood")));
    peer.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    peer.start(kestrow::testing::peerProgram(),
               kestrow::testing::peerArguments(QStringLiteral("post-flood"), {QString::number(kNotices), name}));
    ASSERT_TRUE(peer.waitForStarted(10'000));
    const qint64 peerPid = peer.processId();

    QList<QString> order;
    const QDeadlineTimer deadline(20'000);
    while (order.size() < kNotices && !deadline.hasExpired()) {
        if (received.isEmpty())
            received.wait(100);
        while (!received.isEmpty()) {
            const auto notice = received.takeFirst().at(0).value<DistributedNotification>();
            if (notice.name != name)
                continue;
            EXPECT_EQ(notice.senderPid, peerPid);
            order.append(notice.object);
        }
    }
    peer.closeWriteChannel();
    ASSERT_TRUE(peer.waitForFinished(10'000));
    EXPECT_EQ(peer.exitCode(), 0);
    ASSERT_EQ(order.size(), kNotices);
    for (int i = 0; i < kNotices; ++i)
        EXPECT_EQ(order[i], QString::number(i));
    // Tests running beside this one on the same bus add a sender or two of their own; asking once
    // per notice would be at least 300 questions.
    EXPECT_LE(center.senderLookupCount(), 10) << "one question to the bus per sender, not one per notice";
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
               kestrow::testing::peerArguments(QStringLiteral("post-notice"), {QString::number(::getpid()), name}));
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
