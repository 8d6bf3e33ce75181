/*
 * Checks how the probe decides whether the bridge is reachable: it runs the installed tool and
 * looks for a confirming line, and falls back to a ping when the tool is missing, fails or hangs.
 * The tool is a real shell script run by the real command runner, while the ping is a callback
 * that counts its calls.
 */
#include "app/system/BridgeReachabilityProbe.h"

#include "testing/TempHome.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kestrow {
namespace {

class BridgeReachabilityProbeTest : public testing::TempHomeTest {
protected:
    void installStub(const QByteArray& script)
    {
        const QString directory = home.path() + QStringLiteral("/.local/bin");
        QDir().mkpath(directory);
        QFile stub(directory + QStringLiteral("/kestrow"));
        ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
        stub.write("#!/bin/sh\n" + script);
        // Closed before it is run: this flushes the script, and Linux refuses to execute a file
        // that is open for writing.
        stub.close();
        ::chmod(QFile::encodeName(stub.fileName()).constData(), 0755);
    }

    BridgeReachabilityProbe probe()
    {
        return BridgeReachabilityProbe(paths(), home.path() + QStringLiteral("/no-install"), runner,
                                       [this](std::chrono::milliseconds) {
                                           // Counting here lets a test prove that the ping was
                                           // skipped, not just that the result was right.
                                           ++pings;
                                           return pingAnswers;
                                       });
    }

    SystemCommandRunner runner;
    bool pingAnswers = false;
    int pings = 0;
};

TEST(BridgeRegistrationOutput, OneTrimmedLineMustReadTheConfirmation)
{
    struct Row {
        const char* name;
        QByteArray output;
        bool confirms;
    };
    // The whole line must match once trimmed, two spaces included. Bytes that are not valid UTF-8
    // spoil the output even after a good line.
    const Row rows[] = {
        {"exact", "OK  Register bridge\n", true},
        {"among others", "OK  CLI access\n  OK  Register bridge  \nWARN  SSH agent\n", true},
        {"one space", "OK Register bridge\n", false},
        {"inside a line", "not OK  Register bridge\n", false},
        {"undecodable", "OK  Register bridge\n\xff\xfe", false},
        {"empty", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(BridgeReachabilityProbe::outputConfirmsRegistration(row.output), row.confirms);
    }
}

TEST_F(BridgeReachabilityProbeTest, ChattyToolOnBothPipesIsReadWithoutDeadlock)
{
    // Three million bytes per stream far exceed a pipe's buffer, so reading one stream to its end
    // first would block the script on the other. Wrong arguments exit with 9.
    installStub("[ \"$1 $2\" = \"setup --status\" ] || exit 9\n"
                "echo 'OK  Register bridge'\n"
                "head -c 3000000 /dev/zero | tr '\\0' 'x'\n"
                "head -c 3000000 /dev/zero | tr '\\0' 'y' >&2\n");
    EXPECT_TRUE(probe().probe(std::chrono::milliseconds(100)));
    EXPECT_EQ(pings, 0);
}

TEST_F(BridgeReachabilityProbeTest, HangingToolIsCutOffAtItsBoundAndThePingDecides)
{
    installStub("sleep 60\n");
    pingAnswers = true;
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(probe().probe(std::chrono::milliseconds(100)));
    EXPECT_EQ(pings, 1);
    EXPECT_LT(timer.elapsed(), 30'000); // a hang would take the whole minute
}

TEST_F(BridgeReachabilityProbeTest, FailingToolAndNoBridgeMeanNotConfirmed)
{
    // The confirming line is printed, but the exit status of 1 overrules it and the unanswered
    // ping settles the result.
    installStub("echo 'OK  Register bridge'\nexit 1\n");
    EXPECT_FALSE(probe().probe(std::chrono::milliseconds(100)));
    EXPECT_EQ(pings, 1);
}

TEST_F(BridgeReachabilityProbeTest, WithoutAToolOnlyThePingDecides)
{
    EXPECT_EQ(probe().installedCLIPath(), std::nullopt);
    pingAnswers = true;
    EXPECT_TRUE(probe().probe(std::chrono::milliseconds(100)));
    EXPECT_EQ(pings, 1);
}

} // namespace
} // namespace kestrow
