// Who is calling, read from /proc of real processes: the caller's name (an interpreter's script
// argument), its parent, and a peer that is no longer the process it was at accept.
#include "BridgeHost/listener/admission/CallerIdentityExtractor.h"
#include "platform/ProcessInfo.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrow;

namespace {

// A long sleep under the given file name: the name /proc/<pid>/exe reports.
class NamedSleeper {
public:
    NamedSleeper(const QTemporaryDir& dir, const QString& fileName)
    {
        const QString program = dir.filePath(fileName);
        EXPECT_TRUE(fileName == QStringLiteral("sleep") || QFile::copy(QStringLiteral("/usr/bin/sleep"), program));
        m_process.start(fileName == QStringLiteral("sleep") ? QStringLiteral("/usr/bin/sleep") : program,
                        {QStringLiteral("300")});
        EXPECT_TRUE(m_process.waitForStarted(30'000));
        // "Started" means the exec closed the start-up pipe, which the kernel does before it
        // lays out the new program's arguments: until then /proc/<pid>/cmdline reads empty. A
        // caller on a socket is long past that point; wait for it here too.
        (void)QTest::qWaitFor([this] { return !CallerIdentityExtractor::processArguments(pid()).isEmpty(); }, 30'000);
        EXPECT_FALSE(CallerIdentityExtractor::processArguments(pid()).isEmpty());
    }
    ~NamedSleeper()
    {
        m_process.kill();
        m_process.waitForFinished(30'000);
    }
    pid_t pid() const { return pid_t(m_process.processId()); }

private:
    QProcess m_process;
};

TEST(CallerIdentityExtractorTest, AnInterpretersNameIsItsFirstArgument)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct {
        const char* executable;
        const char* expected;
    } rows[] = {
        {"sleep", "sleep"},
        // "node" and "python3" are interpreters: the argument after the program names the caller.
        {"node", "300"},
        {"python3", "300"},
        {"nodejs", "nodejs"},
        {"Node", "Node"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.executable);
        NamedSleeper sleeper(dir, QString::fromLatin1(row.executable));
        EXPECT_EQ(CallerIdentityExtractor::processName(sleeper.pid()), QString::fromLatin1(row.expected));
        const std::optional<CallerIdentity> identity = CallerIdentityExtractor::identityForProcess(sleeper.pid());
        ASSERT_TRUE(identity.has_value());
        EXPECT_EQ(identity->processName, QString::fromLatin1(row.expected));
        ASSERT_TRUE(identity->parentProcess.has_value());
        EXPECT_EQ(identity->parentProcess->pid, std::int32_t(::getpid()));
        EXPECT_EQ(identity->parentProcess->processName, QStringLiteral("BridgeHost_tests"));
    }
}

TEST(CallerIdentityExtractorTest, APeerIsIdentifiedOnlyWhileItIsTheProcessAcceptedAtItsStartTime)
{
    QTemporaryDir dir;
    NamedSleeper sleeper(dir, QStringLiteral("sleep"));
    const std::optional<std::uint64_t> started = ProcessInfo::startTime(sleeper.pid());
    ASSERT_TRUE(started.has_value());

    RpcPeer peer;
    peer.pid = sleeper.pid();
    peer.startTime = started;
    const std::optional<CallerIdentity> identity = CallerIdentityExtractor::identityForPeer(peer);
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->pid, std::int32_t(sleeper.pid()));
    EXPECT_EQ(identity->processName, QStringLiteral("sleep"));
    ASSERT_TRUE(identity->parentProcess.has_value());
    EXPECT_EQ(identity->parentProcess->pid, std::int32_t(::getpid()));
    EXPECT_EQ(identity->parentProcess->processName, QStringLiteral("BridgeHost_tests"));

    // Another process now holding the pid started at another time.
    peer.startTime = *started + 1;
    EXPECT_FALSE(CallerIdentityExtractor::identityForPeer(peer).has_value());
    // Without the start time taken at accept nothing proves who holds the pid.
    peer.startTime.reset();
    EXPECT_FALSE(CallerIdentityExtractor::identityForPeer(peer).has_value());
}

TEST(CallerIdentityExtractorTest, AnExitedPeerAwaitingItsParentIsNoCaller)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(0);
    // Not reaped yet: a zombie keeps its pid and start time.
    std::optional<ProcessStat> stat;
    (void)QTest::qWaitFor(
        [&] {
            stat = ProcessInfo::readStat(child);
            return !stat || stat->state == 'Z';
        },
        30'000);
    ASSERT_TRUE(stat.has_value());
    RpcPeer peer;
    peer.pid = child;
    peer.startTime = stat->startTime;
    EXPECT_FALSE(CallerIdentityExtractor::identityForPeer(peer).has_value());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
}

} // namespace
