#include "platform/PamAuthentication.h"

#include "testing/PeerProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

using kestrow::PamAuthentication;

namespace {

constexpr const char* kPamWrapper = "/usr/lib/x86_64-linux-gnu/libpam_wrapper.so";
constexpr const char* kPamMatrix = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";

// The peer runs one check under pam_wrapper: arguments service, user, then "answer:<text>",
// "cancel" (cancel at the first prompt) or "silent" (never answer). It prints each prompt and
// the result, one a line.
int runPamCheck(const QStringList& arguments)
{
    if (arguments.size() != 3)
        return 64;
    QTextStream out(stdout);
    const QString mode = arguments[2];
    const bool silent = mode == QLatin1String("silent");
    PamAuthentication check(arguments[0], arguments[1], nullptr,
                            silent ? std::chrono::milliseconds(200) : PamAuthentication::kDefaultPromptBound);
    QObject::connect(&check, &PamAuthentication::promptRequested, &check, [&](const QString& text, bool echo) {
        out << "prompt:" << (echo ? "echo" : "secret") << ':' << text << Qt::endl;
        if (mode.startsWith(QLatin1String("answer:")))
            check.respond(mode.mid(7));
        else if (mode == QLatin1String("cancel"))
            check.cancel();
    });
    QObject::connect(&check, &PamAuthentication::messageReceived, &check,
                     [&](const QString& text, bool isError) { out << (isError ? "error:" : "info:") << text << Qt::endl; });
    QObject::connect(&check, &PamAuthentication::finished, &check, [&](PamAuthentication::Result result) {
        out << "result:" << PamAuthentication::resultName(result) << Qt::endl;
        QCoreApplication::exit(0);
    });
    check.start();
    return QCoreApplication::exec();
}

KESTROW_TEST_PEER("pam-check", runPamCheck);

// A private PAM configuration: the service "kestrow" checks users against a pam_matrix
// password file; "kestrow-nodb" names a password file that does not exist.
class PamAuthenticationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QFile::exists(QString::fromLatin1(kPamWrapper))) << "libpam-wrapper is missing";
        QDir(m_dir.path()).mkdir(QStringLiteral("services"));
        write(QStringLiteral("passdb"), QStringLiteral("alice:c0rrect-Horse:kestrow\n"));
        const QString passdb = m_dir.filePath(QStringLiteral("passdb"));
        write(QStringLiteral("services/kestrow"), QStringLiteral("auth required %1 passdb=%2\naccount required %1 passdb=%2\n")
                                                      .arg(QString::fromLatin1(kPamMatrix), passdb));
        write(QStringLiteral("services/kestrow-nodb"),
              QStringLiteral("auth required %1 passdb=%2\naccount required %1 passdb=%2\n")
                  .arg(QString::fromLatin1(kPamMatrix), m_dir.filePath(QStringLiteral("missing"))));
    }

    // Runs the peer and returns its output lines.
    QStringList check(const QString& service, const QString& user, const QString& mode)
    {
        QProcess peer;
        QProcessEnvironment environment = kestrow::testing::peerEnvironment(QStringLiteral("pam-check"));
        environment.insert(QStringLiteral("LD_PRELOAD"), QString::fromLatin1(kPamWrapper));
        environment.insert(QStringLiteral("PAM_WRAPPER"), QStringLiteral("1"));
        environment.insert(QStringLiteral("PAM_WRAPPER_SERVICE_DIR"), m_dir.filePath(QStringLiteral("services")));
        // The sanitizers' runtime must not mind the preloaded wrapper, nor its deep binding.
        // (Debian's pam_wrapper 1.1.4 reads the switch under uid_wrapper's name.)
        environment.insert(QStringLiteral("PAM_WRAPPER_DISABLE_DEEPBIND"), QStringLiteral("1"));
        environment.insert(QStringLiteral("UID_WRAPPER_DISABLE_DEEPBIND"), QStringLiteral("1"));
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           environment.value(QStringLiteral("ASAN_OPTIONS")) +
                               QStringLiteral(":verify_asan_link_order=0:detect_leaks=0"));
        peer.setProcessEnvironment(environment);
        peer.start(kestrow::testing::peerProgram(),
                   kestrow::testing::peerArguments(QStringLiteral("pam-check"), {service, user, mode}));
        EXPECT_TRUE(peer.waitForFinished(30'000));
        EXPECT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
        return QString::fromUtf8(peer.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    void write(const QString& name, const QString& text)
    {
        QFile file(m_dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }

    QTemporaryDir m_dir;
};

TEST_F(PamAuthenticationTest, RealStackDecidesEachAnswer)
{
    struct Row {
        const char* name;
        const char* service;
        const char* user;
        const char* mode;
        QStringList expected;
    } rows[] = {
        {"right password", "kestrow", "alice", "answer:c0rrect-Horse",
         {QStringLiteral("prompt:secret:Password: "), QStringLiteral("result:success")}},
        {"wrong password", "kestrow", "alice", "answer:c0rrect-horse",
         {QStringLiteral("prompt:secret:Password: "), QStringLiteral("result:failed")}},
        {"empty password", "kestrow", "alice", "answer:",
         {QStringLiteral("prompt:secret:Password: "), QStringLiteral("result:failed")}},
        {"cancelled at the prompt", "kestrow", "alice", "cancel",
         {QStringLiteral("prompt:secret:Password: "), QStringLiteral("result:cancelled")}},
        {"nobody answers", "kestrow", "alice", "silent",
         {QStringLiteral("prompt:secret:Password: "), QStringLiteral("result:cancelled")}},
        {"unknown user", "kestrow", "mallory", "answer:c0rrect-Horse",
         {QStringLiteral("prompt:secret:Password: "), QStringLiteral("result:failed")}},
        {"no password data", "kestrow-nodb", "alice", "answer:c0rrect-Horse", {QStringLiteral("result:unavailable")}},
        {"no such service", "kestrow-absent", "alice", "answer:c0rrect-Horse", {QStringLiteral("result:unavailable")}},
    };
    for (const Row& row : rows) {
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
