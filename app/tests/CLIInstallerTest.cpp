#include "app/CLIInstaller.h"

#include "platform/Files.h"
#include "testing/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kestrow {
namespace {

const QString kZshBlock = QStringLiteral("# >>> Kestrow shell integration >>>\n"
                                         "if command -v kestrow >/dev/null 2>&1; then\n"
                                         "    eval \"$(kestrow init zsh)\"\n"
                                         "    eval \"$(kestrow completion zsh)\"\n"
                                         "fi\n"
                                         "# <<< Kestrow shell integration <<<\n");
const QString kBashBlock = QStringLiteral("# >>> Kestrow shell integration >>>\n"
                                          "if command -v kestrow >/dev/null 2>&1; then\n"
                                          "    eval \"$(kestrow init bash)\"\n"
                                          "    eval \"$(kestrow completion bash)\"\n"
                                          "fi\n"
                                          "# <<< Kestrow shell integration <<<\n");

TEST(CLIInstallerShellBlock, InsertedLastOnceAndOldLinesDropped)
{
    struct Case {
        const char* name;
        const char* shell;
        QString before;
        QString after;
    };
    const Case cases[] = {
        {"emptyFile", "zsh", QString(), kZshBlock},
        {"existingLineKept", "zsh", QStringLiteral("export PATH=$HOME/bin:$PATH\n"),
         QStringLiteral("export PATH=$HOME/bin:$PATH\n\n") + kZshBlock},
        {"oldEvalLineDropped", "zsh", QStringLiteral("a\neval \"$(kestrow init zsh)\"\nb\n"), QStringLiteral("a\nb\n\n") + kZshBlock},
        {"otherShellsLineKept", "bash", QStringLiteral("eval \"$(kestrow init zsh)\"\n"),
         QStringLiteral("eval \"$(kestrow init zsh)\"\n\n") + kBashBlock},
        {"mentionWithoutEvalKept", "zsh", QStringLiteral("# see kestrow init zsh\n"), QStringLiteral("# see kestrow init zsh\n\n") + kZshBlock},
        {"commentedEvalDropped", "zsh", QStringLiteral("x\n# eval \"$(kestrow init zsh)\"\n"), QStringLiteral("x\n\n") + kZshBlock},
        {"completionLineDropped", "bash", QStringLiteral("  eval \"$(kestrow completion bash)\"\ny\n"), QStringLiteral("y\n\n") + kBashBlock},
        {"alreadyInstalledUnchanged", "zsh", QStringLiteral("x\n\n") + kZshBlock, QStringLiteral("x\n\n") + kZshBlock},
        {"blockInMiddleMovesToEnd", "zsh", QStringLiteral("\n\nx\n") + kZshBlock + QStringLiteral("y\n\n\n"),
         QStringLiteral("x\ny\n\n") + kZshBlock},
        {"startWithoutEndAppends", "zsh", QStringLiteral("# >>> Kestrow shell integration >>>\nz\n"),
         QStringLiteral("# >>> Kestrow shell integration >>>\nz\n\n") + kZshBlock},
        {"endBeforeStartAppends", "zsh", QStringLiteral("# <<< Kestrow shell integration <<<\n# >>> Kestrow shell integration >>>\n"),
         QStringLiteral("# <<< Kestrow shell integration <<<\n# >>> Kestrow shell integration >>>\n\n") + kZshBlock},
        {"carriageReturnBecomesEmptyLine", "zsh", QStringLiteral("a\r\nb"), QStringLiteral("a\n\nb\n\n") + kZshBlock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shell = QString::fromLatin1(c.shell);
        const QString once = CLIInstaller::insertManagedBlock(CLIInstaller::stripForeignShellLines(c.before, shell), shell);
        EXPECT_EQ(once, c.after);
        EXPECT_EQ(CLIInstaller::insertManagedBlock(CLIInstaller::stripForeignShellLines(once, shell), shell), once)
            << "a second install changes nothing";
    }
}

TEST(CLIInstallerVersion, LastWordOfTheAnswer)
{
    EXPECT_EQ(CLIInstaller::versionFromOutput(QStringLiteral("kestrow 1.4.2\n")), QStringLiteral("1.4.2"));
    EXPECT_EQ(CLIInstaller::versionFromOutput(QStringLiteral("1.0")), QStringLiteral("1.0"));
    EXPECT_EQ(CLIInstaller::versionFromOutput(QStringLiteral("  \n")), QString());
}

TEST(CLIStatusNeedsUpdate, OnlyKnownDifferencesCount)
{
    CLIStatus status;
    status.isInstalled = true;
    EXPECT_FALSE(status.needsUpdate()) << "nothing known";
    status.installedTarget = QStringLiteral("/opt/kestrow/libexec/kestrow");
    status.bundledHelperPath = QStringLiteral("/opt/kestrow/libexec/kestrow");
    EXPECT_FALSE(status.needsUpdate());
    status.installedVersion = QStringLiteral("1.4.2");
    status.bundledVersion = QStringLiteral("1.5.0");
    EXPECT_TRUE(status.needsUpdate()) << "versions differ";
    status.installedVersion = QStringLiteral("1.5.0");
    status.installedTarget = QStringLiteral("/home/me/kestrow-old/libexec/kestrow");
    EXPECT_TRUE(status.needsUpdate()) << "targets differ";
    status.isInstalled = false;
    EXPECT_FALSE(status.needsUpdate());
}

class CLIInstallerFiles : public testing::TempHomeTest {
protected:
    CLIInstallerFiles()
    {
        m_root = QDir(home.path()).filePath(QStringLiteral("opt-kestrow"));
        QDir().mkpath(m_root + QStringLiteral("/libexec"));
        // The real command-line tool, where an install tree keeps it.
        QFile::link(QStringLiteral(KESTROW_CLI_PATH), m_root + QStringLiteral("/libexec/kestrow"));
        m_systemLink = QDir(home.path()).filePath(QStringLiteral("usr-local-bin/kestrow"));
    }

    CLIInstaller installer() { return CLIInstaller(home.path(), m_root, m_runner, {m_systemLink}); }
    QString homeFile(const char* name) const { return QDir(home.path()).filePath(QString::fromLatin1(name)); }

    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    static void write(const QString& path, const QByteArray& bytes, mode_t mode)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    }
    static mode_t modeOf(const QString& path)
    {
        struct stat st {};
        ::stat(QFile::encodeName(path).constData(), &st);
        return st.st_mode & 07777;
    }

    SystemCommandRunner m_runner;
    QString m_root;
    QString m_systemLink;
};

TEST_F(CLIInstallerFiles, ShellIntegrationKeepsModesLinksAndFilesItCannotRead)
{
    write(homeFile(".zshrc"), "export PATH=$HOME/bin:$PATH\n", 0640);
    // A dotfiles checkout: the start-up file is a link into it.
    const QString dotfiles = homeFile("dotfiles-bashrc");
    write(dotfiles, "alias ll='ls -l'\n", 0600);
    ASSERT_TRUE(QFile::link(dotfiles, homeFile(".bashrc")));
    const QByteArray binary("\xff\xfe not text\n", 13);
    write(homeFile(".bash_profile"), binary, 0644);

    const CLIInstaller cli = installer();
    EXPECT_FALSE(cli.isShellIntegrationInstalled());
    cli.installShellIntegration();

    EXPECT_EQ(read(homeFile(".zshrc")), (QStringLiteral("export PATH=$HOME/bin:$PATH\n\n") + kZshBlock).toUtf8());
    EXPECT_EQ(modeOf(homeFile(".zshrc")), 0640u);
    EXPECT_TRUE(QFileInfo(homeFile(".bashrc")).isSymLink()) << "the link stays a link";
    EXPECT_EQ(read(dotfiles), (QStringLiteral("alias ll='ls -l'\n\n") + kBashBlock).toUtf8());
    EXPECT_EQ(read(homeFile(".bash_profile")), binary) << "a file that is not text is left alone";
    EXPECT_TRUE(cli.isShellIntegrationInstalled());

    // A second install rewrites nothing: the file keeps its identity.
    struct stat before {};
    ::stat(QFile::encodeName(homeFile(".zshrc")).constData(), &before);
    cli.installShellIntegration();
    struct stat after {};
    ::stat(QFile::encodeName(homeFile(".zshrc")).constData(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(CLIInstallerFiles, MissingFilesAreCreatedExceptTheLoginProfile)
{
    installer().installShellIntegration();
    EXPECT_EQ(read(homeFile(".zshrc")), kZshBlock.toUtf8());
    EXPECT_EQ(read(homeFile(".bashrc")), kBashBlock.toUtf8());
    EXPECT_EQ(modeOf(homeFile(".bashrc")), 0600u);
    // Creating it would hide ~/.profile from every login bash.
    EXPECT_FALSE(QFileInfo::exists(homeFile(".bash_profile")));

    write(homeFile(".bash_profile"), ". ~/.profile\n", 0644);
    installer().installShellIntegration();
    EXPECT_EQ(read(homeFile(".bash_profile")), (QStringLiteral(". ~/.profile\n\n") + kBashBlock).toUtf8());
}

TEST_F(CLIInstallerFiles, InstallLinksTheUserLocationAndBashLoadsTheBlock)
{
    const CLIInstaller cli = installer();
    EXPECT_FALSE(cli.status().isInstalled);
    cli.install();

    const QString link = homeFile(".local/bin/kestrow");
    EXPECT_EQ(CLIInstaller::symlinkDestination(link), m_root + QStringLiteral("/libexec/kestrow"));
    const CLIStatus status = cli.status();
    EXPECT_TRUE(status.isInstalled);
    EXPECT_EQ(status.installedPath, link);
    ASSERT_TRUE(status.bundledVersion.has_value());
    EXPECT_FALSE(status.bundledVersion->isEmpty());
    EXPECT_EQ(status.installedVersion, status.bundledVersion);
    EXPECT_FALSE(status.needsUpdate());
    cli.install(); // again: the link is replaced, nothing else changes
    EXPECT_EQ(read(homeFile(".bashrc")), kBashBlock.toUtf8());

    // A real bash reads the block: the tool's hook and completion are defined.
    QProcess bash;
    QProcessEnvironment environment = home.environment();
    environment.insert(QStringLiteral("PATH"), QFileInfo(link).absolutePath() + QStringLiteral(":/usr/bin:/bin"));
    bash.setProcessEnvironment(environment);
    bash.start(QStringLiteral("/bin/bash"),
               {QStringLiteral("-c"), QStringLiteral(". ~/.bashrc && declare -F _kestrow_load_hook && complete -p kestrow")});
    ASSERT_TRUE(bash.waitForFinished(10'000));
    EXPECT_EQ(bash.exitCode(), 0) << bash.readAllStandardError().toStdString();
    const QByteArray output = bash.readAllStandardOutput();
    EXPECT_TRUE(output.contains("_kestrow_load_hook")) << output.toStdString();
    EXPECT_TRUE(output.contains("complete")) << output.toStdString();
}

TEST_F(CLIInstallerFiles, StatusPrefersTheUserLocationAndRecognisesOnlyInstallTrees)
{
    QDir().mkpath(QFileInfo(m_systemLink).absolutePath());
    ASSERT_TRUE(QFile::link(m_root + QStringLiteral("/libexec/kestrow"), m_systemLink));
    EXPECT_EQ(installer().status().installedPath, m_systemLink);

    QDir().mkpath(homeFile(".local/bin"));
    // A link into another tree, even one that is gone, is ours but outdated.
    ASSERT_TRUE(QFile::link(QStringLiteral("/gone/kestrow-old/libexec/kestrow"), homeFile(".local/bin/kestrow")));
    CLIStatus status = installer().status();
    EXPECT_EQ(status.installedPath, homeFile(".local/bin/kestrow"));
    EXPECT_EQ(status.installedVersion, std::nullopt);
    EXPECT_TRUE(status.needsUpdate());

    // Some other program on either path is not ours.
    QFile::remove(homeFile(".local/bin/kestrow"));
    QFile::remove(m_systemLink);
    ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin/true"), homeFile(".local/bin/kestrow")));
    ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin/true"), m_systemLink));
    EXPECT_FALSE(installer().status().isInstalled);
}

TEST_F(CLIInstallerFiles, InstallRefusesAFileInTheWayAndAMissingTool)
{
    QDir().mkpath(homeFile(".local/bin"));
    write(homeFile(".local/bin/kestrow"), "#!/bin/sh\n", 0755);
    try {
        installer().install();
        FAIL() << "a file in the way was replaced";
    } catch (const CLIInstallerError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Cannot update %1 because it is not a symlink. Rename/remove it and retry.")
                                       .arg(homeFile(".local/bin/kestrow")));
    }
    EXPECT_EQ(read(homeFile(".local/bin/kestrow")), QByteArray("#!/bin/sh\n"));
    EXPECT_FALSE(QFileInfo::exists(homeFile(".zshrc"))) << "nothing written after the refusal";

    QFile::remove(m_root + QStringLiteral("/libexec/kestrow"));
    try {
        installer().install();
        FAIL() << "installed without a tool";
    } catch (const CLIInstallerError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("CLI binary not found in the Kestrow installation. Please reinstall Kestrow."));
    }
}

} // namespace
} // namespace kestrow
