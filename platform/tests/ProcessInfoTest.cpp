#include "platform/ProcessInfo.h"

#include "testing/ProcStartTime.h"
#include "testing/TempHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <thread>

#include <csignal>
#include <pthread.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace kestrow;

namespace {

QByteArray statLine(const QByteArray& comm, const QByteArray& afterName)
{
    return "4242 (" + comm + ") " + afterName + "\n";
}

// Fields 3 to 22 of a stat line: state, ppid, pgrp, session, tty_nr, then filler up to the start
// time in field 22, then a few more fields as the kernel writes them.
QByteArray fields(const QByteArray& state, int ppid, int session, std::int64_t tty, std::uint64_t start)
{
    return state + ' ' + QByteArray::number(ppid) + " 4242 " + QByteArray::number(session) + ' ' +
           QByteArray::number(tty) + " -1 4194304 100 0 0 0 1 2 0 0 20 0 1 0 " + QByteArray::number(start) +
           " 12345678 900 18446744073709551615";
}

} // namespace

TEST(ProcessInfoTest, ParsesAfterTheLastParenthesis)
{
    const struct {
        const char* name;
        QByteArray comm;
    } names[] = {
        {"plain", "bash"},
        {"blank and parenthesis", "evil) R 1 1 1 0"},
        {"nested parentheses", "((x))"},
        {"empty", ""},
    };
    for (const auto& row : names) {
        SCOPED_TRACE(row.name);
        const auto stat = ProcessInfo::parseStat(statLine(row.comm, fields("S", 17, 4000, 34819, 987654)));
        ASSERT_TRUE(stat);
        EXPECT_EQ(stat->pid, 4242);
        EXPECT_EQ(stat->comm, QString::fromUtf8(row.comm));
        EXPECT_EQ(stat->state, 'S');
        EXPECT_EQ(stat->parentPid, 17);
        EXPECT_EQ(stat->session, 4000);
        EXPECT_EQ(stat->ttyNr, 34819);
        EXPECT_EQ(stat->startTime, 987654u);
    }
}

TEST(ProcessInfoTest, RefusesMalformedLines)
{
    const QByteArray rows[] = {
        "",
        "4242 bash S 1",                                                      // no parentheses
        "x (bash) " + fields("S", 1, 1, 0, 1),                                // pid not a number
        "-3 (bash) " + fields("S", 1, 1, 0, 1),                               // negative pid
        "4242 (bash) S 1 1 1 0",                                              // too few fields
        "4242 (bash) " + fields("SS", 1, 1, 0, 1),                            // state of two letters
        "4242 (bash)" + fields("S", 1, 1, 0, 1),                              // no blank after the name
        "4242 (bash) " + fields("S", 1, 1, 0, 987).replace(" 987 ", " 9x7 "), // start time not a number
        "4242 (bash) " +
            fields("S", 1, 1, 0, 0).replace(" 0 12345678", " 99999999999999999999999 12345678"), // overflow
        QByteArray(5000, '1'),
    };
    for (int i = 0; i < int(std::size(rows)); ++i) {
        SCOPED_TRACE(rows[i].constData());
        EXPECT_FALSE(ProcessInfo::parseStat(rows[i]));
    }
}

TEST(ProcessInfoTest, ReadsTheRunningProcess)
{
    const auto self = ProcessInfo::readStat(::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->pid, ::getpid());
    EXPECT_EQ(self->parentPid, ::getppid());
    EXPECT_EQ(self->session, ::getsid(0));
    EXPECT_GT(self->startTime, 0u);
    EXPECT_EQ(ProcessInfo::startTime(::getpid()), self->startTime);
    EXPECT_EQ(self->startTime, kestrow::testing::startTimeReadByAwk(::getpid()));
    EXPECT_TRUE(ProcessInfo::isAlive(::getpid()));
    EXPECT_TRUE(ProcessInfo::isAlive(::getpid(), self->startTime));
    // Same pid, another start time: the process that had it is gone.
    EXPECT_FALSE(ProcessInfo::isAlive(::getpid(), self->startTime + 1));
    EXPECT_FALSE(ProcessInfo::isAlive(0));
    EXPECT_FALSE(ProcessInfo::isAlive(-5));
    EXPECT_FALSE(ProcessInfo::readStat(0));
    EXPECT_EQ(ProcessInfo::executablePath(::getpid()), QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
}

TEST(ProcessInfoTest, ExitedProcessIsGone)
{
    QProcess child;
    child.start(QStringLiteral("true"), {});
    ASSERT_TRUE(child.waitForStarted(10'000));
    const pid_t pid = pid_t(child.processId());
    ASSERT_TRUE(child.waitForFinished(10'000));
    EXPECT_FALSE(ProcessInfo::isAlive(pid));
    EXPECT_FALSE(ProcessInfo::readStat(pid));
}

TEST(ProcessInfoTest, ReadsAFakeProcTree)
{
    kestrow::testing::TempHome home;
    QDir(home.path()).mkpath(QStringLiteral("4242"));
    QFile file(home.path() + QStringLiteral("/4242/stat"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(statLine("x", fields("R", 1, 4242, 0, 5)));
    file.close();
    const auto stat = ProcessInfo::readStat(4242, home.path());
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->startTime, 5u);
    // A stat file naming another pid than its directory is not trusted.
    EXPECT_FALSE(ProcessInfo::readStat(4243, home.path()));
}

TEST(ProcessInfoTest, ReadsAStatFileWholeUpToItsLimit)
{
    kestrow::testing::TempHome home;
    const QByteArray tail = fields("S", 7, 4242, 0, 987654321);
    const auto writeStat = [&](const QString& pid, qsizetype length) {
        QDir(home.path()).mkpath(pid);
        QFile file(home.path() + u'/' + pid + QStringLiteral("/stat"));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        // The name pads the line to the length wanted; the start time is among its last fields.
        const QByteArray line =
            pid.toLatin1() + " (" + QByteArray(length - pid.size() - 4 - tail.size() - 1, 'n') + ") " + tail + "\n";
        return file.write(line) == length && line.size() == length;
    };
    ASSERT_TRUE(writeStat(QStringLiteral("4242"), 4096));
    ASSERT_TRUE(writeStat(QStringLiteral("4243"), 4097));

    const auto whole = ProcessInfo::readStat(4242, home.path());
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->comm.size(), 4096 - 4 - 4 - tail.size() - 1);
    EXPECT_EQ(whole->parentPid, 7);
    EXPECT_EQ(whole->startTime, 987654321u);
    // One byte past the limit is refused, not cut.
    EXPECT_FALSE(ProcessInfo::readStat(4243, home.path()));
    // Something that opens but does not read as a file is no stat.
    QDir(home.path()).mkpath(QStringLiteral("4244/stat"));
    EXPECT_FALSE(ProcessInfo::readStat(4244, home.path()));
}

// A line that comes in two reads (a pipe here) is read to its end: only a short read that ends
// the line ends the file.
TEST(ProcessInfoTest, ReadsALineThatComesInPiecesToItsEnd)
{
    kestrow::testing::TempHome home;
    QDir(home.path()).mkpath(QStringLiteral("4242"));
    const QByteArray path = QFile::encodeName(home.path() + QStringLiteral("/4242/stat"));
    ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);
    const QByteArray line = statLine("two parts", fields("S", 7, 4242, 0, 24680));
    const qsizetype half = line.indexOf(") ") + 2;
    std::thread writer([&] {
        // A reader that stopped early leaves the second write to fail, not to end the test.
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        bool written = ::write(fd, line.constData(), size_t(half)) == half;
        // The second part goes in once the reader has taken the first.
        int unread = 1;
        while (written && ::ioctl(fd, FIONREAD, &unread) == 0 && unread > 0)
            std::this_thread::yield();
        written = written && ::write(fd, line.constData() + half, size_t(line.size() - half)) == line.size() - half;
        ::close(fd);
    });
    const auto stat = ProcessInfo::readStat(4242, home.path());
    writer.join();
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->comm, QStringLiteral("two parts"));
    EXPECT_EQ(stat->startTime, 24680u);
}

TEST(ProcessInfoTest, DecodesTerminalNumbers)
{
    kestrow::testing::TempHome sys;
    QDir(sys.path()).mkpath(QStringLiteral("dev/char/188:0"));
    QDir(sys.path()).mkpath(QStringLiteral("dev/char/188:1"));
    QFile good(sys.path() + QStringLiteral("/dev/char/188:0/uevent"));
    ASSERT_TRUE(good.open(QIODevice::WriteOnly));
    good.write("MAJOR=188\nMINOR=0\nDEVNAME=ttyUSB0\n");
    good.close();
    QFile evil(sys.path() + QStringLiteral("/dev/char/188:1/uevent"));
    ASSERT_TRUE(evil.open(QIODevice::WriteOnly));
    evil.write("DEVNAME=../etc/passwd\n");
    evil.close();

    const struct {
        const char* name;
        std::int64_t ttyNr;
        std::optional<QString> path;
    } rows[] = {
        {"no terminal", 0, std::nullopt},
        {"pts 3", std::int64_t(makedev(136, 3)), QStringLiteral("/dev/pts/3")},
        {"pts 300", std::int64_t(makedev(137, 44)), QStringLiteral("/dev/pts/300")},
        {"pts 1000 (minor above 255)", std::int64_t(makedev(136, 1000)), QStringLiteral("/dev/pts/1000")},
        {"console tty2", std::int64_t(makedev(4, 2)), QStringLiteral("/dev/tty2")},
        {"serial ttyS1", std::int64_t(makedev(4, 65)), QStringLiteral("/dev/ttyS1")},
        {"sysfs name", std::int64_t(makedev(188, 0)), QStringLiteral("/dev/ttyUSB0")},
        {"sysfs name leaving /dev", std::int64_t(makedev(188, 1)), std::nullopt},
        {"unknown device", std::int64_t(makedev(250, 9)), std::nullopt},
        {"negative", -1, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ProcessInfo::terminalPath(row.ttyNr, sys.path()), row.path);
    }
}
