/*
 * Runs PamAuthentication against the PAM setup that PamWrapper provides and compares everything it
 * reports with a table. Each check happens in a separate peer process, which turns the signals
 * into lines of text on standard output; the fixture waits for the process to end and reads the
 * lines back as a list. The verdict travels in the "result:" line, while the exit code tells only
 * whether the check got that far. The last test needs no peer: it chooses the service name through
 * a predicate it passes in.
 */
#include "platform/PamAuthentication.h"

#include "testing/PamWrapper.h"
#include "testing/PeerProcess.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTextStream>

#include <gtest/gtest.h>

using kestrow::PamAuthentication;

namespace {

// The peer runs one check under pam_wrapper: arguments service, user, then "answer:<text>",
// "cancel" (cancel at the first prompt) or "silent" (never answer). It prints each prompt and
// the result, one a line.
int runPamCheck(const QStringList& arguments)
{
    // A wrong argument count ends the peer with 64 before any check starts, and the fixture's
    // comparison with exit code 0 then fails.
    if (arguments.size() != 3)
        return 64;
    QTextStream out(stdout);
    const QString mode = arguments[2];
    // The short bound lets the row in which nobody answers end after about 200 ms, whatever the
    // default bound is.
    const bool silent = mode == QLatin1String("silent");
    PamAuthentication check(arguments[0], arguments[1], nullptr,
                            silent ? std::chrono::milliseconds(200) : PamAuthentication::kDefaultPromptBound);
    QObject::connect(&check, &PamAuthentication::promptRequested, &check, [&](const QString& text, bool echo) {
        out << "prompt:" << (echo ? "echo" : "secret") << ':' << text << Qt::endl;
        // The prefix is seven characters long, so a bare "answer:" still responds, with an empty
        // string. In silent mode neither branch runs and the prompt stays open until its bound
        // ends it.
        if (mode.startsWith(QLatin1String("answer:")))
            check.respond(mode.mid(7));
        else if (mode == QLatin1String("cancel"))
            check.cancel();
    });
    QObject::connect(&check, &PamAuthentication::messageReceived, &check, [&](const QString& text, bool isError) {
        out << (isError ? "error:" : "info:") << text << Qt::endl;
    });
    // Every result leaves the loop with 0, so a refused password is a normal run of the peer.
    QObject::connect(&check, &PamAuthentication::finished, &check, [&](PamAuthentication::Result result) {
        out << "result:" << PamAuthentication::resultName(result) << Qt::endl;
        QCoreApplication::exit(0);
    });
    // Started only after the three connections, so that each signal finds its handler in place.
    check.start();
    return QCoreApplication::exec();
}

KESTROW_TEST_PEER("pam-check", runPamCheck);

class PamAuthenticationTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without the wrapper.
    void SetUp() override { ASSERT_TRUE(m_pam.isValid()) << "libpam-wrapper is missing"; }

    // Runs the peer and returns its output lines.
    QStringList check(const QString& service, const QString& user, const QString& mode)
    {
        QProcess peer;
        // Only the child gets the wrapper's environment; the test process itself keeps its own.
        peer.setProcessEnvironment(m_pam.environment(kestrow::testing::peerEnvironment(QStringLiteral("pam-check"))));
        peer.start(kestrow::testing::peerProgram(),
                   kestrow::testing::peerArguments(QStringLiteral("pam-check"), {service, user, mode}));
        EXPECT_TRUE(peer.waitForFinished(30'000));
        EXPECT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
        // The output ends with a newline, which would give an empty last element and spoil the
        // comparison if empty parts were kept.
        return QString::fromUtf8(peer.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    kestrow::testing::PamWrapper m_pam;
};

TEST_F(PamAuthenticationTest, RealStackDecidesEachAnswer)
{
    // The expected list is the whole output, so an extra prompt or message fails the row. The
    // wrong password differs only in the case of one letter. An unknown user is still prompted and
    // gets the same two lines as a wrong password, whereas the unavailable rows end without a
    // prompt.
    struct Row {
        const char* name;
        const char* service;
        const char* user;
        const char* mode;
        QStringList expected;
    } rows[] = {
        {"right password",
         "kestrow",
         "alice",
         "answer:c0rrect-Horse",
         {QStringLiteral("prompt:secret:Password: "), QStringLiteral("result:success")}},
        // The service a system without Kestrow's own file falls back to admits the user too.
        {"right password, login service",
         "login",
         "alice",
         "answer:c0rrect-Horse",
         {QStringLiteral("prompt:secret:Password: "), QStringLiteral("result:success")}},
        {"wrong password",
         "kestrow",
         "alice",
         "answer:c0rrect-horse",
         {QStringLiteral("prompt:secret:Password: "), QStringLiteral("result:failed")}},
        {"empty password",
         "kestrow",
         "alice",
         "answer:",
         {QStringLiteral("prompt:secret:Password: "), QStringLiteral("result:failed")}},
        {"cancelled at the prompt",
         "kestrow",
         "alice",
         "cancel",
         {QStringLiteral("prompt:secret:Password: "), QStringLiteral("result:cancelled")}},
        {"nobody answers",
         "kestrow",
         "alice",
         "silent",
         {QStringLiteral("prompt:secret:Password: "), QStringLiteral("result:cancelled")}},
        {"unknown user",
         "kestrow",
         "mallory",
         "answer:c0rrect-Horse",
         {QStringLiteral("prompt:secret:Password: "), QStringLiteral("result:failed")}},
        {"no password data", "kestrow-nodb", "alice", "answer:c0rrect-Horse", {QStringLiteral("result:unavailable")}},
        {"no such service", "kestrow-absent", "alice", "answer:c0rrect-Horse", {QStringLiteral("result:unavailable")}},
    };
    for (const Row& row : rows) {
        // Names the row in a failure message; the loop goes on to the remaining rows.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(check(QString::fromLatin1(row.service), QString::fromLatin1(row.user), QString::fromLatin1(row.mode))
                      .join(QLatin1Char('|'))
                      .toStdString(),
                  row.expected.join(QLatin1Char('|')).toStdString());
    }
}

TEST(PamAuthenticationServiceTest, UsesTheKestrowServiceOnlyWhenInstalled)
{
    EXPECT_EQ(PamAuthentication::serviceName([](const QString& name) { return name == QLatin1String("kestrow"); }),
              QStringLiteral("kestrow"));
    EXPECT_EQ(PamAuthentication::serviceName([](const QString&) { return false; }), QStringLiteral("login"));
    EXPECT_FALSE(PamAuthentication::currentUser().isEmpty());
}

} // namespace
