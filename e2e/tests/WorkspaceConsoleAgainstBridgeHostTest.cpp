// The Workspace Center's console against the real host: the host's approval question comes up
// on the console's own terminal, is answered with a line, and the typed password never shows.
#include "WritesHostFixture.h"

#include "workspace/WorkspaceCommandProcessHandle.h"

#include <QDir>

namespace kestrow::testing {
namespace {

class WorkspaceConsoleAgainstBridgeHost : public WritesHostFixture {};

TEST_F(WorkspaceConsoleAgainstBridgeHost, TheHostsQuestionIsAnsweredOnTheConsoleAndThePasswordNeverShows)
{
    startHost();
    ASSERT_TRUE(m_host);
    const TerminalRun added = onTerminal(
        QStringLiteral("printf 'db-secret\\n' | kestrow add password db --folder Workspaces/payments; echo \"add=$?\""),
        {{kHostQuestion, kTypedPassword}});
    ASSERT_TRUE(added.out.contains(QStringLiteral("add=0"))) << added.out.toStdString();

    const QString root = QDir(home.path()).canonicalPath() + QStringLiteral("/src/payments");
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/.kestrow")));
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    write(
        root + QStringLiteral("/.kestrow/workspace.json"),
        R"({"schemaVersion":1,"workspace":{"name":"payments","kestrowFolder":"Workspaces/payments"},"managedEnvFiles":[".env"]})");
    write(root + QStringLiteral("/.env"), "DB_URL=kestrow://password/db/password?folder=Workspaces%2Fpayments\n");

    WorkspaceCommandContext context;
    context.bundledToolPath = m_root + QStringLiteral("/libexec/kestrow");
    context.homeDirectory = home.path();
    context.runtimeDirectory = home.path() + QStringLiteral("/runtime");
    context.environment = m_environment;
    QString output;
    std::optional<qint32> status;
    // The console is a terminal of its own, so no session of another terminal serves it: the
    // host asks here.
    const auto handle = startWorkspaceCommand(
        context, root, {"run", "--", "/bin/sh", "-c", "test \"${#DB_URL}\" = 9 && echo resolved"},
        [&](const QString& chunk) { output += chunk; }, [&](qint32 s) { status = s; });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return output.contains(QString::fromLatin1(kHostQuestion).replace("\n", "\r\n")); }, 240'000))
        << output.toStdString();
    EXPECT_TRUE(handle->isEchoDisabled()) << "the console must mask its reply field at the password question";
    handle->sendLine(QString::fromLatin1(PamWrapper::kPassword));
    ASSERT_TRUE(QTest::qWaitFor([&] { return status.has_value(); }, 240'000)) << output.toStdString();
    EXPECT_EQ(status, 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("resolved\r\n"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QString::fromLatin1(PamWrapper::kPassword)));
    EXPECT_FALSE(output.contains(QStringLiteral("db-secret")));
}

} // namespace
} // namespace kestrow::testing
