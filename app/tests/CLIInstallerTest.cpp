/*
 * Exercises the kestrow command's installer at three levels: text functions that edit a shell
 * start-up file held in a string, the installer working on real files and links in a temporary
 * home, and the first-run guide and settings model driving that installer. State passes between
 * steps on disk, so a check reads back the start-up files, the two link locations and the
 * installer's status. Where administrator rights come in, a small shell script takes the place of
 * pkexec: a test writes its answer file before the call and reads its record file afterwards.
 * Expected texts are compared byte for byte, so a changed message or block must be changed here
 * too.
 */
#include "app/system/CLIInstaller.h"
#include "app/system/CLIInstallerSettings.h"
#include "app/composition/FirstRunSetup.h"
#include "app/system/clilink/CliLink.h"

#include "platform/Files.h"
#include "platform/SettingsStore.h"
#include "testing/TempHome.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kestrow {
namespace {

// The exact bytes expected in a zsh start-up file, final line break included, since the
// expectations below are built by joining text to it. The command -v guard lets a shell whose PATH
// has no kestrow start without errors, and it also means such a shell silently gets no
// integration.
const QString kZshBlock = QStringLiteral("# >>> Kestrow shell integration >>>\n"
                                         "if command -v kestrow >/dev/null 2>&1; then\n"
                                         "    eval \"$(kestrow init zsh)\"\n"
                                         "    eval \"$(kestrow completion zsh)\"\n"
                                         "fi\n"
                                         "# <<< Kestrow shell integration <<<\n");
// Same marker lines as the zsh block; only the shell name in the two eval lines differs. One
// marker search therefore serves both kinds of file.
const QString kBashBlock = QStringLiteral("# >>> Kestrow shell integration >>>\n"
                                          "if command -v kestrow >/dev/null 2>&1; then\n"
                                          "    eval \"$(kestrow init bash)\"\n"
                                          "    eval \"$(kestrow completion bash)\"\n"
                                          "fi\n"
                                          "# <<< Kestrow shell integration <<<\n");

// Runs the two text steps in the installer's order, first dropping hand-written eval lines and
// then placing the block, and compares the whole result. No file is touched, so the line rules can
// be checked apart from modes, links and encodings.
TEST(CLIInstallerShellBlock, InsertedLastOnceAndOldLinesDropped)
{
    struct Case {
        const char* name;
        const char* shell;
        QString before;
        QString after;
    };
    // In oldEvalLineDropped, the middle line of "a, eval, b" is taken out, which leaves "a\nb\n";
    // then one blank line and the block follow. An empty file gets no blank line. In the last case
    // "b" has no line break, so it first gets one in the file's own style, \r\n, while the
    // separating blank line is a plain \n.
    const Case cases[] = {
        {"emptyFile", "zsh", QString(), kZshBlock},
        {"existingLineKept", "zsh", QStringLiteral("export PATH=$HOME/bin:$PATH\n"),
         QStringLiteral("export PATH=$HOME/bin:$PATH\n\n") + kZshBlock},
        {"oldEvalLineDropped", "zsh", QStringLiteral("a\neval \"$(kestrow init zsh)\"\nb\n"),
         QStringLiteral("a\nb\n\n") + kZshBlock},
        {"otherShellsLineKept", "bash", QStringLiteral("eval \"$(kestrow init zsh)\"\n"),
         QStringLiteral("eval \"$(kestrow init zsh)\"\n\n") + kBashBlock},
        {"mentionWithoutEvalKept", "zsh", QStringLiteral("# see kestrow init zsh\n"),
         QStringLiteral("# see kestrow init zsh\n\n") + kZshBlock},
        {"commentedEvalDropped", "zsh", QStringLiteral("x\n# eval \"$(kestrow init zsh)\"\n"),
         QStringLiteral("x\n\n") + kZshBlock},
        {"completionLineDropped", "bash", QStringLiteral("  eval \"$(kestrow completion bash)\"\ny\n"),
         QStringLiteral("y\n\n") + kBashBlock},
        {"alreadyInstalledUnchanged", "zsh", QStringLiteral("x\n\n") + kZshBlock, QStringLiteral("x\n\n") + kZshBlock},
        // The block moves to the end; the user's lines, blank ones at the top included, stay.
        {"blockInMiddleMovesToEnd", "zsh", QStringLiteral("\n\nx\n") + kZshBlock + QStringLiteral("y\n\n\n"),
         QStringLiteral("\n\nx\ny\n\n") + kZshBlock},
        {"startWithoutEndAppends", "zsh", QStringLiteral("# >>> Kestrow shell integration >>>\nz\n"),
         QStringLiteral("# >>> Kestrow shell integration >>>\nz\n\n") + kZshBlock},
        {"endBeforeStartAppends", "zsh",
         QStringLiteral("# <<< Kestrow shell integration <<<\n# >>> Kestrow shell integration >>>\n"),
         QStringLiteral("# <<< Kestrow shell integration <<<\n# >>> Kestrow shell integration >>>\n\n") + kZshBlock},
        // A carriage return and line feed is one break, kept as the user wrote it.
        {"carriageReturnLineFeedIsOneBreak", "zsh", QStringLiteral("a\r\nb"),
         QStringLiteral("a\r\nb\r\n\n") + kZshBlock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shell = QString::fromLatin1(c.shell);
        // Stripping looks only for lines of the given shell: an init zsh line in a bash file
        // stays, as otherShellsLineKept shows. The word eval has to be there too, though a leading
        // # does not save the line.
        const QString once =
            CLIInstaller::insertManagedBlock(CLIInstaller::stripForeignShellLines(c.before, shell), shell);
        EXPECT_EQ(once, c.after);
        // The block itself contains eval lines of the very form that stripping drops. Feeding the
        // result back in shows that the pair of steps still ends with one whole block and does not
        // add another blank line on each install.
        EXPECT_EQ(CLIInstaller::insertManagedBlock(CLIInstaller::stripForeignShellLines(once, shell), shell), once)
            << "a second install changes nothing";
    }
}

// One marker rule: the block an install replaces is the one "installed" means, and a start
// marker is stray exactly when no end marker follows it before the next start marker.
TEST(CLIInstallerBlock, InstalledAndStrayFollowTheBlockTheInstallerFinds)
{
    const QString start = QStringLiteral("# >>> Kestrow shell integration >>>\n");
    const QString end = QStringLiteral("# <<< Kestrow shell integration <<<\n");
    // The two flags are independent: a text can hold a complete block and a stray start marker at
    // once, so neither answer can be worked out from the other.
    struct Case {
        const char* name;
        QString text;
        bool block;
        bool stray;
    };
    // In "start before a block" the first start marker meets another start before any end, so it
    // is stray, and the block runs from the second start. "Two blocks" has an end after each
    // start, so nothing is stray. The last case shows that a marker counts even in the middle of a
    // line, here inside an echo.
    const Case cases[] = {
        {"none", QStringLiteral("export A=1\n"), false, false},
        {"block", QStringLiteral("a\n") + kZshBlock, true, false},
        {"start only", start + QStringLiteral("z\n"), false, true},
        {"end only", end, false, false},
        {"end before start", end + start, false, true},
        {"start before a block", start + QStringLiteral("x\n") + kZshBlock, true, true},
        {"start after a block", kZshBlock + start, true, true},
        {"two blocks", kZshBlock + kZshBlock, true, false},
        {"markers inside a line", QStringLiteral("echo '") + start.trimmed() + QStringLiteral("'\n"), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the presence of a range is checked here; where it begins and ends is covered by the
        // tests that remove a block and compare what is left.
        EXPECT_EQ(CLIInstaller::managedBlockRange(c.text).has_value(), c.block);
        EXPECT_EQ(CLIInstaller::hasStrayStartMarker(c.text), c.stray);
    }
}

// A bare version and one with a program name in front give the same kind of answer, because only
// the last word is taken.
TEST(CLIInstallerVersion, LastWordOfTheAnswer)
{
    EXPECT_EQ(CLIInstaller::versionFromOutput(QStringLiteral("kestrow 1.4.2\n")), QStringLiteral("1.4.2"));
    EXPECT_EQ(CLIInstaller::versionFromOutput(QStringLiteral("1.0")), QStringLiteral("1.0"));
    // Output of nothing but white space has no last word and gives an empty string. Qt treats a
    // null and an empty QString as equal, so this does not tell the two apart.
    EXPECT_EQ(CLIInstaller::versionFromOutput(QStringLiteral("  \n")), QString());
}

// One status object is changed step by step, so each expectation depends on the fields set above
// it. Inserting a step in the middle changes the meaning of those that follow.
TEST(CLIStatusNeedsUpdate, OnlyKnownDifferencesCount)
{
    CLIStatus status;
    status.isInstalled = true;
    // Versions and targets are still unset here. A value that could not be found out must not
    // count as a difference, or an update would be offered for no known reason.
    EXPECT_FALSE(status.needsUpdate()) << "nothing known";
    status.installedTarget = QStringLiteral("/opt/kestrow/libexec/kestrow");
    status.bundledHelperPath = QStringLiteral("/opt/kestrow/libexec/kestrow");
    EXPECT_FALSE(status.needsUpdate());
    status.installedVersion = QStringLiteral("1.4.2");
    status.bundledVersion = QStringLiteral("1.5.0");
    EXPECT_TRUE(status.needsUpdate()) << "versions differ";
    // The versions are made equal before the targets are made different, so the next true result
    // can come only from the targets.
    status.installedVersion = QStringLiteral("1.5.0");
    status.installedTarget = QStringLiteral("/home/me/kestrow-old/libexec/kestrow");
    EXPECT_TRUE(status.needsUpdate()) << "targets differ";
    // The targets still differ at this point, so a false answer shows that being installed is a
    // condition for needing an update.
    status.isInstalled = false;
    EXPECT_FALSE(status.needsUpdate());
}

// Gives each test an installation tree and a system link location inside its own temporary home,
// so links and start-up files can be created and removed without root and without touching the
// account that runs the tests.
class CLIInstallerFiles : public testing::TempHomeTest {
protected:
    CLIInstallerFiles()
    {
        // The tree holds libexec/kestrow, which is itself a link to the built tool. Comparisons of
        // where a link leads must therefore either read a single link or resolve both sides fully.
        // The directory has to exist before the link is made, because QFile::link does not create
        // parents.
        m_root = QDir(home.path()).filePath(QStringLiteral("opt-kestrow"));
        QDir().mkpath(m_root + QStringLiteral("/libexec"));
        // The real command-line tool, where an install tree keeps it.
        QFile::link(QStringLiteral(KESTROW_CLI_PATH), m_root + QStringLiteral("/libexec/kestrow"));
        // Only the path is set. Its directory does not exist yet, so a test that puts something
        // there makes the directory first, or leaves that to the pkexec script.
        m_systemLink = QDir(home.path()).filePath(QStringLiteral("usr-local-bin/kestrow"));
    }

    // Builds an installer without the privileged argument. Tests that go through pkexec construct
    // their own with a fifth argument.
    CLIInstaller installer() { return CLIInstaller(home.path(), m_root, m_runner, {m_systemLink}); }
    // Only joins the path; nothing is created, and the result may name a file that is meant to be
    // missing.
    QString homeFile(const char* name) const { return QDir(home.path()).filePath(QString::fromLatin1(name)); }

    // A file that cannot be opened gives "<missing>" and not an empty array. Several tests expect
    // an empty start-up file after removal, and this keeps that apart from a file that was
    // deleted.
    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // Creates or truncates the file, in a directory that must already exist. The ASSERT macros
    // need a void function and return from this helper only, so after a failure the calling test
    // carries on with its next line.
    static void write(const QString& path, const QByteArray& bytes, mode_t mode)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        // The mode given on creation would be cut down by the umask, so it is set explicitly
        // afterwards. The tests compare modes such as 0640 exactly.
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    }
    // Stands in for pkexec and the helper it runs as root: records the argument vector it was
    // given and, when `answer` holds "approve", links or unlinks the test's system location, and
    // refuses, as the helper does, where something else is there.
    void writeFakePkexec(const QString& path, const QString& record, const QString& answer)
    {
        // Places: %1 record, %2 answer, %3 the link's directory, %4 the tool, %5 the system link.
        // The single arg call fills all five in one pass, so a path containing a percent sign is
        // not expanded again. The arguments are recorded before the answer is read, so a refused
        // request appears in the record too. Exit 126 means the request was not authorized, 1 that
        // a foreign item is in the way. $1 is the helper's path, which is never run, and $2 the
        // action. Both link targets are resolved because the tool is itself a link.
        write(path,
              QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '%1'\n"
                             "[ \"$(cat '%2')\" = approve ] || { echo 'Not authorized' >&2; exit 126; }\n"
                             "if [ -e '%5' ] && [ ! -L '%5' ]; then echo '%5 is not a symlink; it was left as it is.' "
                             ">&2; exit 1; fi\n"
                             "if [ -L '%5' ] && [ \"$(readlink -f '%5')\" != \"$(readlink -f '%4')\" ]; then\n"
                             "  echo '%5 links to another program, not to this Kestrow installation; it was left as it "
                             "is.' >&2; exit 1\n"
                             "fi\n"
                             "mkdir -p '%3'\n"
                             "if [ \"$2\" = install ]; then ln -sf '%4' '%5'; else rm -f '%5'; fi\n")
                  .arg(record, answer, QFileInfo(m_systemLink).absolutePath(),
                       m_root + QStringLiteral("/libexec/kestrow"), m_systemLink)
                  .toUtf8(),
              0700);
    }
    // The guide's command-line step over the real installer, the bridge left out.
    static FirstRunSetup::InstallCLISteps guideSteps(const CLIInstaller& cli)
    {
        // The steps hold the installer by reference, so it must outlive them; callers keep it as a
        // local declared earlier.
        FirstRunSetup::InstallCLISteps steps;
        steps.runsFromInstallTree = true;
        steps.status = [&cli] { return cli.status(); };
        steps.shellIntegrationPresent = [&cli] { return cli.isShellIntegrationInstalled(); };
        steps.install = [&cli] { cli.install(); };
        steps.filesWithStrayStartMarker = [&cli] { return cli.filesWithStrayStartMarker(); };
        // Handing the message back unchanged keeps the result of installCLI down to the
        // command-line part, which the tests compare as a whole.
        steps.confirmBridge = [](const QString& message) { return message; };
        return steps;
    }
    // Follows links, so the mode of a linked start-up file is that of its target. The mask drops
    // the file type and keeps the permission bits with the set-id and sticky bits. The structure
    // starts zeroed, so a missing file gives 0.
    static mode_t modeOf(const QString& path)
    {
        struct stat st {};
        ::stat(QFile::encodeName(path).constData(), &st);
        return st.st_mode & 07777;
    }

    SystemCommandRunner m_runner;
    // Root of the pretend installation. Removing its libexec/kestrow is how a test makes the
    // bundled tool go missing.
    QString m_root;
    // The one system location given to the installers here. Being inside the temporary home, it
    // can be written without root.
    QString m_systemLink;
};

// Covers three kinds of start-up file in one install: a plain one with its own mode, a link into
// another directory, and one whose bytes are not text.
TEST_F(CLIInstallerFiles, ShellIntegrationKeepsModesLinksAndFilesItCannotRead)
{
    // 0640 is deliberately not the 0600 that a newly created file gets, so a rewrite that lost the
    // old mode would show.
    write(homeFile(".zshrc"), "export PATH=$HOME/bin:$PATH\n", 0640);
    // A dotfiles checkout: the start-up file is a link into it.
    const QString dotfiles = homeFile("dotfiles-bashrc");
    write(dotfiles, "alias ll='ls -l'\n", 0600);
    ASSERT_TRUE(QFile::link(dotfiles, homeFile(".bashrc")));
    // The bytes ff and fe occur nowhere in valid UTF-8. The explicit length of 13 takes the twelve
    // written bytes and the literal's closing zero byte.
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
    // The unreadable .bash_profile has no block, yet the integration counts as installed. A file
    // the installer has to leave alone must not keep the answer at false for ever.
    EXPECT_TRUE(cli.isShellIntegrationInstalled());

    // A second install rewrites nothing: the file keeps its identity.
    struct stat before {};
    ::stat(QFile::encodeName(homeFile(".zshrc")).constData(), &before);
    cli.installShellIntegration();
    struct stat after {};
    ::stat(QFile::encodeName(homeFile(".zshrc")).constData(), &after);
    // Saving through a temporary file and a rename would give the path a new inode number, so
    // equal numbers show that no such replacement took place.
    EXPECT_EQ(before.st_ino, after.st_ino);
}

// Starts from a home with no start-up files. A missing .zshrc or .bashrc is created holding just
// the block, without a blank line in front.
TEST_F(CLIInstallerFiles, MissingFilesAreCreatedExceptTheLoginProfile)
{
    installer().installShellIntegration();
    EXPECT_EQ(read(homeFile(".zshrc")), kZshBlock.toUtf8());
    EXPECT_EQ(read(homeFile(".bashrc")), kBashBlock.toUtf8());
    // A created file is readable and writable by its owner alone, whereas an existing file keeps
    // the mode it had.
    EXPECT_EQ(modeOf(homeFile(".bashrc")), 0600u);
    // Creating it would hide ~/.profile from every login bash.
    EXPECT_FALSE(QFileInfo::exists(homeFile(".bash_profile")));

    // Once the user has a .bash_profile the reason for staying away is gone, so the next install
    // adds the block to it after the user's line.
    write(homeFile(".bash_profile"), ". ~/.profile\n", 0644);
    installer().installShellIntegration();
    EXPECT_EQ(read(homeFile(".bash_profile")), (QStringLiteral(". ~/.profile\n\n") + kBashBlock).toUtf8());
}

// Follows one install from the link through the reported status to a real shell that loads the
// result.
TEST_F(CLIInstallerFiles, InstallLinksTheUserLocationAndBashLoadsTheBlock)
{
    const CLIInstaller cli = installer();
    EXPECT_FALSE(cli.status().isInstalled);
    cli.install();

    const QString link = homeFile(".local/bin/kestrow");
    // symlinkDestination reads one link only. It gives the path in the installation tree, although
    // that path is a link again to the built tool.
    EXPECT_EQ(CLIInstaller::symlinkDestination(link), m_root + QStringLiteral("/libexec/kestrow"));
    const CLIStatus status = cli.status();
    EXPECT_TRUE(status.isInstalled);
    EXPECT_EQ(status.installedPath, link);
    // An assertion and not an expectation, because the next line dereferences the optional.
    ASSERT_TRUE(status.bundledVersion.has_value());
    EXPECT_FALSE(status.bundledVersion->isEmpty());
    // The link leads to the bundled tool, so both versions come from the same program and must
    // agree; that is also why no update is needed.
    EXPECT_EQ(status.installedVersion, status.bundledVersion);
    EXPECT_FALSE(status.needsUpdate());
    cli.install(); // again: the link is replaced, nothing else changes
    EXPECT_EQ(read(homeFile(".bashrc")), kBashBlock.toUtf8());

    // A real bash reads the block: the tool's hook and completion are defined.
    QProcess bash;
    // The child gets the fixture's environment, so that ~ in the command below means the temporary
    // home.
    QProcessEnvironment environment = home.environment();
    // The link's directory must be on PATH. Without it the block's command -v guard would skip
    // both eval lines and bash would define nothing, without any error.
    environment.insert(QStringLiteral("PATH"), QFileInfo(link).absolutePath() + QStringLiteral(":/usr/bin:/bin"));
    bash.setProcessEnvironment(environment);
    // A bash started with -c does not read .bashrc by itself, so the command sources it. The parts
    // are chained with &&, so exit code 0 needs the file to load, the hook function to exist and a
    // completion to be registered.
    bash.start(
        QStringLiteral("/bin/bash"),
        {QStringLiteral("-c"), QStringLiteral(". ~/.bashrc && declare -F _kestrow_load_hook && complete -p kestrow")});
    // The exit code means something only once the process has finished, hence an assertion here
    // before it is read.
    ASSERT_TRUE(bash.waitForFinished(10'000));
    EXPECT_EQ(bash.exitCode(), 0) << bash.readAllStandardError().toStdString();
    const QByteArray output = bash.readAllStandardOutput();
    EXPECT_TRUE(output.contains("_kestrow_load_hook")) << output.toStdString();
    EXPECT_TRUE(output.contains("complete")) << output.toStdString();
}

// Moves links between the two locations and asks for the status each time, through a newly built
// installer, so each answer comes from what is on disk then.
TEST_F(CLIInstallerFiles, StatusPrefersTheUserLocationAndRecognisesOnlyInstallTrees)
{
    QDir().mkpath(QFileInfo(m_systemLink).absolutePath());
    ASSERT_TRUE(QFile::link(m_root + QStringLiteral("/libexec/kestrow"), m_systemLink));
    // With nothing at the user location, the link at the system location is enough to count as
    // installed.
    EXPECT_EQ(installer().status().installedPath, m_systemLink);

    QDir().mkpath(homeFile(".local/bin"));
    // Our own tool reached through another link is ours; the user location wins.
    ASSERT_TRUE(QFile::link(m_systemLink, homeFile(".local/bin/kestrow")));
    // The chain now runs from the user's link to the system link to the tool. Both links resolve
    // to the bundled tool, and the path reported is the user's.
    CLIStatus status = installer().status();
    EXPECT_EQ(status.installedPath, homeFile(".local/bin/kestrow"));
    EXPECT_EQ(status.installedVersion, status.bundledVersion);
    EXPECT_FALSE(status.needsUpdate());

    // Ownership is the resolved target: a link whose text looks like an install tree's tool,
    // but that leads elsewhere or nowhere, is not ours, and nothing at it is ever run.
    QFile::remove(homeFile(".local/bin/kestrow"));
    QFile::remove(m_systemLink);
    // The system link has been removed as well, since it would otherwise still make the status say
    // installed and hide the result for this dangling link.
    ASSERT_TRUE(QFile::link(QStringLiteral("/gone/kestrow-old/libexec/kestrow"), homeFile(".local/bin/kestrow")));
    EXPECT_FALSE(installer().status().isInstalled);

    // Some other program on either path is not ours.
    QFile::remove(homeFile(".local/bin/kestrow"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin/true"), homeFile(".local/bin/kestrow")));
    // Both locations now hold a link that works but leads to another program, so neither may be
    // picked as a fallback for the other.
    ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin/true"), m_systemLink));
    EXPECT_FALSE(installer().status().isInstalled);
}

// Two conditions stop an install before anything is written: an ordinary file where the link
// should go, and an installation without its tool.
TEST_F(CLIInstallerFiles, InstallRefusesAFileInTheWayAndAMissingTool)
{
    QDir().mkpath(homeFile(".local/bin"));
    write(homeFile(".local/bin/kestrow"), "#!/bin/sh\n", 0755);
    // FAIL sits inside the try block so that an install that returns normally fails the test. The
    // macro returns from the test and throws nothing, so the handler below does not swallow it.
    try {
        installer().install();
        FAIL() << "a file in the way was replaced";
    } catch (const CLIInstallerError& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("Cannot update %1 because it is not a symlink. Rename/remove it and retry.")
                      .arg(homeFile(".local/bin/kestrow")));
    }
    EXPECT_EQ(read(homeFile(".local/bin/kestrow")), QByteArray("#!/bin/sh\n"));
    // The link comes before the shell files, so a refusal at the link means no start-up file has
    // been created.
    EXPECT_FALSE(QFileInfo::exists(homeFile(".zshrc"))) << "nothing written after the refusal";

    // The file in the way is still at the user location, yet the error below is about the tool.
    // The tool is thus looked for before the location is examined.
    QFile::remove(m_root + QStringLiteral("/libexec/kestrow"));
    try {
        installer().install();
        FAIL() << "installed without a tool";
    } catch (const CLIInstallerError& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("CLI binary not found in the Kestrow installation. Please reinstall Kestrow."));
    }
}

// The start-up files as users keep them, installed into and taken out again: the block is
// added and removed, and every byte the user wrote is there as before.
TEST_F(CLIInstallerFiles, ShellFilesRoundTripByteForByte)
{
    // An empty array has a special meaning in three of the fields, so a table row cannot ask for
    // an empty start-up file to exist beforehand.
    struct Case {
        const char* name;
        QByteArray zshrc; // empty: no file
        QByteArray bashrc;
        QByteArray zshAfterInstall;
        QByteArray zshAfterRemoval; // empty: the file as it was before
    };
    // A start marker with no end. The alias below it must survive: cutting from the marker to the
    // end of the file would lose the user's line.
    const QByteArray orphan = "# >>> Kestrow shell integration >>>\nalias k=kestrow\n";
    // In "existing block kept once" the file begins as "x\n\n" and the block, and ends as "x\n":
    // removal takes the separating blank line along with the block. That is why this row states
    // its own result and the others can fall back on the starting text.
    const Case cases[] = {
        {"fresh home", {}, {}, kZshBlock.toUtf8(), {}},
        {"existing block kept once", "x\n\n" + kZshBlock.toUtf8(), "y\n", "x\n\n" + kZshBlock.toUtf8(), "x\n"},
        {"carriage returns kept",
         "export A=1\r\nexport B=2\r\n",
         "b\r\n",
         "export A=1\r\nexport B=2\r\n\n" + kZshBlock.toUtf8(),
         {}},
        {"stray start marker never cuts the file", orphan, "y\n", orphan + "\n" + kZshBlock.toUtf8(), {}},
        {"leading blank lines and trailing spaces stay", "\n\n  a  \n", "y\n", "\n\n  a  \n\n" + kZshBlock.toUtf8(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one home, so files left by the previous row are deleted first. Otherwise
        // an emptied .zshrc would stand in for a missing one.
        for (const char* name : {".zshrc", ".bashrc", ".bash_profile"})
            QFile::remove(homeFile(name));
        if (!c.zshrc.isEmpty())
            write(homeFile(".zshrc"), c.zshrc, 0644);
        if (!c.bashrc.isEmpty())
            write(homeFile(".bashrc"), c.bashrc, 0644);
        const CLIInstaller cli = installer();
        cli.installShellIntegration();
        EXPECT_EQ(read(homeFile(".zshrc")), c.zshAfterInstall);
        EXPECT_TRUE(cli.isShellIntegrationInstalled());
        // The list is expected to hold something for exactly one row, the one whose .zshrc is the
        // orphan text.
        EXPECT_EQ(cli.filesWithStrayStartMarker().isEmpty(), c.zshrc != orphan);
        cli.removeShellIntegration();
        EXPECT_FALSE(cli.isShellIntegrationInstalled());
        // For the fresh home both fields are empty, so the expected content is an empty file. The
        // file created by the install is emptied and not deleted; a deleted one would read as
        // "<missing>".
        EXPECT_EQ(read(homeFile(".zshrc")), c.zshAfterRemoval.isEmpty() ? c.zshrc : c.zshAfterRemoval);
        EXPECT_EQ(read(homeFile(".bashrc")), c.bashrc.isEmpty() ? QByteArray() : c.bashrc);
    }
}

// An end marker before the only start marker holds no block the installer can replace or take
// out: it is not reported as installed, so the guide installs a block after the user's lines,
// the stray start marker is named, and an uninstall succeeds and leaves those lines as they were.
TEST_F(CLIInstallerFiles, MarkersInTheWrongOrderAreNoBlock)
{
    // Both markers are present, so a check that looked for each of them separately would wrongly
    // call this a block.
    const QByteArray reversed =
        "# <<< Kestrow shell integration <<<\nalias k=kestrow\n# >>> Kestrow shell integration >>>\n";
    write(homeFile(".zshrc"), reversed, 0644);
    const CLIInstaller cli = installer();
    EXPECT_FALSE(cli.isShellIntegrationInstalled());
    EXPECT_EQ(cli.filesWithStrayStartMarker(), QStringList{homeFile(".zshrc")});
    // The guide finds no integration in place and therefore goes through with the install, which
    // appends the block.
    FirstRunSetup::installCLI(guideSteps(cli));
    EXPECT_EQ(read(homeFile(".zshrc")), reversed + "\n" + kZshBlock.toUtf8());
    EXPECT_TRUE(cli.isShellIntegrationInstalled());
    // Three start and end markers of the user and the installer now stand close together. Removal
    // must begin at the last start marker; beginning at the earlier, stray one would take the
    // user's own line too.
    cli.uninstall();
    EXPECT_EQ(read(homeFile(".zshrc")), reversed);
    EXPECT_FALSE(cli.isShellIntegrationInstalled());
}

// The linked file is handled first and then stays in place, so the read-only part can also show
// what happens to a writable file when another one cannot be written.
TEST_F(CLIInstallerFiles, ALinkedOrReadOnlyStartUpFileIsWrittenThroughOrLeftAlone)
{
    // A dotfiles checkout: written through the link, which stays a link; taken out the same way.
    const QString dotfiles = homeFile("dotfiles-bashrc");
    write(dotfiles, "alias ll='ls -l'\r\n", 0640);
    ASSERT_TRUE(QFile::link(dotfiles, homeFile(".bashrc")));
    const CLIInstaller cli = installer();
    cli.installShellIntegration();
    EXPECT_TRUE(QFileInfo(homeFile(".bashrc")).isSymLink());
    EXPECT_EQ(read(dotfiles), "alias ll='ls -l'\r\n\n" + kBashBlock.toUtf8());
    cli.removeShellIntegration();
    EXPECT_TRUE(QFileInfo(homeFile(".bashrc")).isSymLink());
    EXPECT_EQ(read(dotfiles), QByteArray("alias ll='ls -l'\r\n"));
    // The target has been written twice by now, once with the block and once without, and still
    // has the mode it started with.
    EXPECT_EQ(modeOf(dotfiles), 0640u);

    // A read-only file says the user keeps it as it is: nothing is written, none of the files.
    write(homeFile(".zshrc"), "z\n", 0444);
    // .zshrc is now read-only while the linked .bashrc target is writable and, after the removal
    // above, has no block.
    try {
        cli.installShellIntegration();
        FAIL() << "a read-only file was rewritten";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), homeFile(".zshrc") + QStringLiteral(" is read-only; it was left as it is."));
    }
    EXPECT_EQ(read(homeFile(".zshrc")), QByteArray("z\n"));
    // The writable file is unchanged as well, so the check for files that cannot be written has to
    // cover all of them before the first write.
    EXPECT_EQ(read(dotfiles), QByteArray("alias ll='ls -l'\r\n")) << "no file is written when one cannot be";
    try {
        // install creates the link first and then runs the same shell step. The failure comes back
        // as the installer's own error type, with a prefix saying which half succeeded.
        cli.install();
        FAIL() << "reported success without the shell block";
    } catch (const CLIInstallerError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("CLI installed, but shell integration setup failed: ") +
                                       homeFile(".zshrc") + QStringLiteral(" is read-only; it was left as it is."));
    }
    EXPECT_TRUE(cli.status().isInstalled) << "the link made before stays";
}

// Goes from a normal install and uninstall, through an uninstall with nothing there, to a foreign
// link that both operations must refuse.
TEST_F(CLIInstallerFiles, UninstallRemovesOnlyWhatIsOurs)
{
    write(homeFile(".zshrc"), "export PATH=$HOME/bin:$PATH\n", 0600);
    const CLIInstaller cli = installer();
    cli.install();
    cli.uninstall();
    // isSymLink looks at the path itself, whereas exists follows a link and would also be false
    // for a dangling one left behind.
    EXPECT_FALSE(QFileInfo(homeFile(".local/bin/kestrow")).isSymLink());
    EXPECT_EQ(read(homeFile(".zshrc")), QByteArray("export PATH=$HOME/bin:$PATH\n"));
    EXPECT_FALSE(cli.status().isInstalled);
    try {
        // Having nothing to remove is an error and not a silent success, so a caller can tell the
        // user so.
        cli.uninstall();
        FAIL() << "nothing was there";
    } catch (const CLIInstallerError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("CLI is not installed."));
    }

    // Another program at the user location: never removed, never replaced, and named.
    ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin/true"), homeFile(".local/bin/kestrow")));
    // The foreign link has to outlast both rounds: the uninstall round starts from whatever the
    // install round left.
    for (const bool installing : {true, false}) {
        try {
            installing ? cli.install() : cli.uninstall();
            FAIL() << "a foreign link was touched";
        } catch (const CLIInstallerError& error) {
            // The part shared by both messages: the path, and the reason with the link's real
            // target. Each operation puts its own words around it.
            const QString what = homeFile(".local/bin/kestrow") +
                                 QStringLiteral(" because it links to /usr/bin/true, not to this Kestrow installation");
            EXPECT_EQ(error.message(), installing
                                           ? QStringLiteral("Cannot update %1. Rename/remove it and retry.").arg(what)
                                           : QStringLiteral("The existing CLI installation was not created by this "
                                                            "app, so it was left as it is (%1).")
                                                 .arg(what));
        }
        EXPECT_EQ(CLIInstaller::symlinkDestination(homeFile(".local/bin/kestrow")), QStringLiteral("/usr/bin/true"));
    }
}

// The guide's command-line step over a real home whose .zshrc holds a start marker without its
// end marker: the user's lines stay, the block goes after them, and the step's message names the
// file, on the first press and on a later one that finds everything in place.
TEST_F(CLIInstallerFiles, GuideReportsAStrayStartMarkerAndLeavesItAlone)
{
    // The marker stands between two lines of the user, so lost text on either side of it would
    // show in the comparisons below.
    const QByteArray orphan = "alias k=kestrow\n# >>> Kestrow shell integration >>>\nexport A=1\n";
    write(homeFile(".zshrc"), orphan, 0644);
    const CLIInstaller cli = installer();
    const FirstRunSetup::InstallCLISteps steps = guideSteps(cli);
    // Begins with a line break because the report is appended directly to the guide's message.
    const QString report =
        QStringLiteral("\n") + homeFile(".zshrc") +
        QStringLiteral(" has a \"# >>> Kestrow shell integration >>>\" line without its end marker; "
                       "Kestrow left it as it is. Remove it by hand if nothing of yours follows it.");
    EXPECT_EQ(
        FirstRunSetup::installCLI(steps),
        QStringLiteral("The kestrow command and shell integration for auto-guarded workspace tabs are installed.") +
            report);
    EXPECT_EQ(read(homeFile(".zshrc")), orphan + "\n" + kZshBlock.toUtf8());
    // Now the command and the block are both in place, so the guide reports that and installs
    // nothing. The stray marker is looked for again all the same.
    EXPECT_EQ(FirstRunSetup::installCLI(steps), QStringLiteral("The kestrow command is already installed.") + report);
    EXPECT_EQ(read(homeFile(".zshrc")), orphan + "\n" + kZshBlock.toUtf8());
    EXPECT_EQ(read(homeFile(".bashrc")), kBashBlock.toUtf8()) << "a file without a stray marker is not named";
    // With no files to name the report is empty, so it can be appended without a condition.
    EXPECT_EQ(FirstRunSetup::strayStartMarkerReport({}), QString());
}

// The system location through pkexec: a stand-in pkexec records the argument vector it was
// given and, when it "approves", does what the link helper would.
TEST_F(CLIInstallerFiles, SystemLocationGoesThroughPkexecWithAFixedArgumentVector)
{
    // The script appends to this file, one argument a line, so the order of all requests in the
    // test can be checked at the end.
    const QString record = homeFile("pkexec-argv");
    const QString answer = homeFile("pkexec-answer");
    const QString pkexec = homeFile("pkexec");
    writeFakePkexec(pkexec, record, answer);
    const QString helper = CLIInstaller::linkHelperPath(m_root);
    // The helper's path is only passed on as an argument; no file is created there in this test,
    // and the script does not run it.
    const CLIInstaller cli(home.path(), m_root, m_runner, {m_systemLink}, {pkexec, helper});
    ASSERT_TRUE(cli.canInstallSystem());

    // Any word but "approve" makes the script refuse. It reads the file on each run, so rewriting
    // it changes the answer for the same installer.
    write(answer, "refuse", 0600);
    try {
        cli.installSystem();
        FAIL() << "a refused prompt counted as success";
    } catch (const CLIInstallerError& error) {
        EXPECT_EQ(error.code(), CLIInstallerErrorCode::adminPrivilegesDenied);
        EXPECT_EQ(error.message(),
                  QStringLiteral("Administrator privileges required: The request was refused or dismissed."));
    }
    // As with the user location, the shell files come after the link, so a refused prompt leaves
    // them uncreated.
    EXPECT_FALSE(QFileInfo::exists(homeFile(".zshrc"))) << "nothing written after the refusal";

    write(answer, "approve", 0600);
    cli.installSystem();
    EXPECT_EQ(cli.status().installedPath, m_systemLink);
    EXPECT_EQ(read(homeFile(".zshrc")), kZshBlock.toUtf8());
    // The link found is the one at the system location, so removing it has to go through pkexec as
    // well.
    cli.uninstall();
    EXPECT_FALSE(QFileInfo::exists(m_systemLink));
    EXPECT_EQ(read(homeFile(".zshrc")), QByteArray());
    // Three requests of two lines each: the refused install, the approved install and the
    // uninstall. A further argument would show up as an extra line, so this also fixes the length
    // of the argument vector.
    EXPECT_EQ(read(record), (helper + QStringLiteral("\ninstall\n") + helper + QStringLiteral("\ninstall\n") + helper +
                             QStringLiteral("\nuninstall\n"))
                                .toUtf8());

    const CLIInstaller without(home.path(), m_root, m_runner, {m_systemLink}, {});
    EXPECT_FALSE(without.canInstallSystem());
}

// The settings window's CLI section over the real installer. Where a pkexec is found beside the
// link helper, Install goes to the system location through it (one fixed argument vector), a
// refused prompt still leaves the user's own link, and Uninstall removes both; without pkexec the
// section offers the user location only.
TEST_F(CLIInstallerFiles, SettingsSectionInstallsSystemWideWherePkexecIsFound)
{
    const QString bin = homeFile("fake-bin");
    QDir().mkpath(bin);
    const QString record = homeFile("pkexec-argv");
    const QString answer = homeFile("pkexec-answer");
    writeFakePkexec(bin + QStringLiteral("/pkexec"), record, answer);
    const QString helper = CLIInstaller::linkHelperPath(m_root);
    // Has to come before the helper is written. With a pkexec on offer but no helper for it to
    // run, the result must name no pkexec.
    EXPECT_EQ(CLIInstaller::privilegedOnThisMachine(m_root, {bin}).pkexec, QString()) << "no helper, no system path";
    // A placeholder that makes the helper path exist. Its content does not matter, since the
    // pkexec script does the linking itself.
    write(helper, "#!/bin/sh\nexit 1\n", 0755);
    const CLIInstaller::Privileged privileged = CLIInstaller::privilegedOnThisMachine(m_root, {bin});
    EXPECT_EQ(privileged.pkexec, bin + QStringLiteral("/pkexec"));
    EXPECT_EQ(privileged.helper, helper);
    // The opposite lack: the helper exists, but the directory searched has no pkexec.
    EXPECT_EQ(CLIInstaller::privilegedOnThisMachine(m_root, {homeFile("empty")}).pkexec, QString());

    SettingsStore store(homeFile("app.kestrow.conf"), SettingsStore::ReadMode::cached);
    QObject context;
    // Builds a settings model as a newly opened window would and waits for its first status check,
    // which finishes through the event loop. The macro here cannot be an ASSERT, because the
    // lambda returns a value.
    const auto section = [&](const CLIInstaller::Privileged& with) {
        SettingsServices services;
        addCLIInstallerServices(services, &context, {home.path(), m_root, {m_systemLink}, with});
        auto model = std::make_unique<SettingsViewModel>(store, std::move(services));
        model->refreshSecurityStatus();
        EXPECT_TRUE(QTest::qWaitFor([&model] { return !model->checkingSecurityStatus(); }, 30'000));
        return model;
    };
    // Runs one action to its end and returns the alert as "title: message", so one comparison
    // covers both success and failure.
    const auto run = [](SettingsViewModel& model, void (SettingsViewModel::*action)()) {
        (model.*action)();
        // The busy flag must be set before the action returns. Otherwise the loop below would end
        // at once and the old alert would be read.
        EXPECT_TRUE(model.isInstallingCLI());
        const QDeadlineTimer deadline(30'000);
        while (model.isInstallingCLI() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The loop also ends when its 30 seconds are up; this tells a finished action from one
        // that ran out of time.
        EXPECT_FALSE(model.isInstallingCLI());
        // The title and message are read after the alert is dismissed, so the model has to keep
        // both texts at that point.
        model.dismissAlert();
        return model.alertTitle() + QStringLiteral(": ") + model.alertMessage();
    };
    const QString installed =
        QStringLiteral("CLI Installed: The kestrow command is now available. Open a new terminal and "
                       "run kestrow --help.\n\nYour shell now starts with Kestrow's integration "
                       "(kestrow load --silent).");
    const QString uninstalled =
        QStringLiteral("CLI Uninstalled: The kestrow command has been removed, with its lines in "
                       "your shell startup files.\n\nOpen a new terminal session to clear any "
                       "currently loaded shell function.");

    const auto systemWide = section(privileged);
    EXPECT_EQ(systemWide->cliInstallNote(),
              QStringLiteral("Installs the kestrow command to /usr/local/bin and ~/.local/bin."));
    write(answer, "approve", 0600);
    EXPECT_EQ(run(*systemWide, &SettingsViewModel::installCLI), installed);
    EXPECT_EQ(systemWide->cliInstalledPath(), m_systemLink);
    EXPECT_FALSE(QFileInfo(homeFile(".local/bin/kestrow")).isSymLink()) << "the administrator's link is enough";
    EXPECT_EQ(read(homeFile(".zshrc")), kZshBlock.toUtf8());
    // An update over the system link re-links the user location without a prompt.
    EXPECT_EQ(run(*systemWide, &SettingsViewModel::updateCLI).section(QLatin1Char(':'), 0, 0),
              QStringLiteral("CLI Updated"));
    // There are now links at both locations, which is what the uninstall that follows has to
    // clear.
    EXPECT_TRUE(QFileInfo(homeFile(".local/bin/kestrow")).isSymLink());
    EXPECT_EQ(run(*systemWide, &SettingsViewModel::uninstallCLI), uninstalled);
    EXPECT_FALSE(QFileInfo(m_systemLink).isSymLink());
    EXPECT_FALSE(QFileInfo(homeFile(".local/bin/kestrow")).isSymLink());
    EXPECT_FALSE(systemWide->cliInstalled());

    // A refused prompt: the user's own link, and the install still succeeds.
    write(answer, "refuse", 0600);
    // The same success text as with an approved prompt; only the installed path tells where the
    // link went.
    EXPECT_EQ(run(*systemWide, &SettingsViewModel::installCLI), installed);
    EXPECT_EQ(systemWide->cliInstalledPath(), homeFile(".local/bin/kestrow"));
    EXPECT_FALSE(QFileInfo(m_systemLink).exists());
    // Uninstalling the user's link needs no prompt.
    EXPECT_EQ(run(*systemWide, &SettingsViewModel::uninstallCLI), uninstalled);
    // Five actions ran but only three asked: the first install, the uninstall of the system link,
    // and the refused install. The update and the last uninstall concerned the user's link, or
    // only wrote that, and left no entry.
    EXPECT_EQ(read(record), (helper + QStringLiteral("\ninstall\n") + helper + QStringLiteral("\nuninstall\n") +
                             helper + QStringLiteral("\ninstall\n"))
                                .toUtf8());

    const auto userOnly = section({});
    EXPECT_EQ(userOnly->cliInstallNote(),
              QStringLiteral("Installs the kestrow command to ~/.local/bin for this user."));
    // Clearing the record makes its absence below say something about this model alone.
    QFile::remove(record);
    EXPECT_EQ(run(*userOnly, &SettingsViewModel::installCLI), installed);
    EXPECT_EQ(userOnly->cliInstalledPath(), homeFile(".local/bin/kestrow"));
    EXPECT_FALSE(QFileInfo::exists(record)) << "no prompt without pkexec";
    // A foreign program at the user location is refused and left alone.
    EXPECT_EQ(run(*userOnly, &SettingsViewModel::uninstallCLI), uninstalled);
    write(homeFile(".local/bin/kestrow"), "#!/bin/sh\necho mine\n", 0755);
    // Without pkexec there is no second location to turn to, so a file in the way is an error
    // here. With pkexec offered, the same file would only be mentioned after a successful install.
    EXPECT_EQ(run(*userOnly, &SettingsViewModel::installCLI),
              QStringLiteral("CLI Error: Cannot update %1 because it is not a symlink. Rename/remove it and retry.")
                  .arg(homeFile(".local/bin/kestrow")));
    EXPECT_EQ(read(homeFile(".local/bin/kestrow")), QByteArray("#!/bin/sh\necho mine\n"));
}

// Something that is not our link at either path, with pkexec offered and approving: the helper
// refuses the system path and the install falls back to the user's own link, or goes through the
// system path past a file at the user's; either way the item stays as it was, byte for byte, and
// what the guide and the settings window report after the install names its path and what it is.
TEST_F(CLIInstallerFiles, ForeignItemAtEitherPathIsLeftAndNamedAfterInstall)
{
    const QString bin = homeFile("fake-bin");
    QDir().mkpath(bin);
    const QString answer = homeFile("pkexec-answer");
    writeFakePkexec(bin + QStringLiteral("/pkexec"), homeFile("pkexec-argv"), answer);
    write(answer, "approve", 0600);
    const QString helper = CLIInstaller::linkHelperPath(m_root);
    write(helper, "#!/bin/sh\nexit 1\n", 0755);
    const CLIInstaller::Privileged privileged = CLIInstaller::privilegedOnThisMachine(m_root, {bin});
    // If no pkexec were found, the rows that expect the system path could not hold, so the test
    // stops here.
    ASSERT_FALSE(privileged.pkexec.isEmpty());
    const QString user = homeFile(".local/bin/kestrow");
    const QString installed =
        QStringLiteral("The kestrow command and shell integration for auto-guarded workspace tabs are installed.");
    const QString settingsInstalled = QStringLiteral("CLI Installed: The kestrow command is now available. Open a new "
                                                     "terminal and run kestrow --help.\n\nYour shell now starts with "
                                                     "Kestrow's integration (kestrow load --silent).");

    // Two flags describe the item in the way, and the last two fields say where the install must
    // end up and what sentence about the item must follow the success message.
    struct Case {
        const char* name;
        bool atSystem;  // else at the user location
        bool isProgram; // a file of its own, else a link to /usr/bin/true
        QString installedPath;
        QString told;
    };
    // For "file at the system path", the script refuses with exit 1, the install falls back to the
    // user's link and the message names the system path. For "file at the user path", the script
    // links the system location and the message names the user's file.
    const Case cases[] = {
        {"file at the system path", true, true, user,
         m_systemLink + QStringLiteral(" is not a symlink; Kestrow left it as it is.")},
        {"foreign link at the system path", true, false, user,
         m_systemLink +
             QStringLiteral(" links to /usr/bin/true, not to this Kestrow installation; Kestrow left it as it is.")},
        {"file at the user path", false, true, m_systemLink,
         user + QStringLiteral(" is not a symlink; Kestrow left it as it is.")},
        {"foreign link at the user path", false, false, m_systemLink,
         user + QStringLiteral(" links to /usr/bin/true, not to this Kestrow installation; Kestrow left it as it is.")},
    };
    SettingsStore store(homeFile("app.kestrow.conf"), SettingsStore::ReadMode::cached);
    QObject context;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // QFile::remove takes away the link itself and not its target, so /usr/bin/true is
        // untouched.
        for (const QString& path : {user, m_systemLink})
            QFile::remove(path);
        const QString path = c.atSystem ? m_systemLink : user;
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (c.isProgram)
            write(path, "#!/bin/sh\necho mine\n", 0755);
        else
            ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin/true"), path));

        // The guide's command-line step.
        const CLIInstaller cli(home.path(), m_root, m_runner, {m_systemLink}, privileged);
        const FirstRunSetup::InstallCLISteps steps = guideSteps(cli);
        EXPECT_EQ(FirstRunSetup::installCLI(steps), installed + QStringLiteral("\n") + c.told);
        EXPECT_EQ(cli.status().installedPath, c.installedPath);
        // The second press finds the command through the other location and installs nothing, but
        // the item is still there and is still named.
        EXPECT_EQ(FirstRunSetup::installCLI(steps),
                  QStringLiteral("The kestrow command is already installed.\n") + c.told)
            << "told on a later press too";
        if (c.isProgram)
            EXPECT_EQ(read(path), QByteArray("#!/bin/sh\necho mine\n"));
        else
            EXPECT_EQ(CLIInstaller::symlinkDestination(path), QStringLiteral("/usr/bin/true"));

        // The settings window's Install, over the same home once the guide's link is gone again.
        ASSERT_TRUE(QFile::remove(c.installedPath));
        // The guide's link is gone but the block it wrote stays in the start-up files, so this
        // install has the link to make while the shell part is already done.
        SettingsServices services;
        addCLIInstallerServices(services, &context, {home.path(), m_root, {m_systemLink}, privileged});
        SettingsViewModel model(store, std::move(services));
        model.refreshSecurityStatus();
        EXPECT_TRUE(QTest::qWaitFor([&model] { return !model.checkingSecurityStatus(); }, 30'000));
        model.installCLI();
        const QDeadlineTimer deadline(30'000);
        while (model.isInstallingCLI() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The sentence about the item is the same as in the guide, set off here by a blank line
        // instead of a single line break.
        EXPECT_EQ(model.alertTitle() + QStringLiteral(": ") + model.alertMessage(),
                  settingsInstalled + QStringLiteral("\n\n") + c.told);
        if (c.isProgram)
            EXPECT_EQ(read(path), QByteArray("#!/bin/sh\necho mine\n"));
        else
            EXPECT_EQ(CLIInstaller::symlinkDestination(path), QStringLiteral("/usr/bin/true"));
    }

    // Nothing in the way: nothing told.
    for (const QString& path : {user, m_systemLink})
        QFile::remove(path);
    const CLIInstaller cli(home.path(), m_root, m_runner, {m_systemLink}, privileged);
    cli.install();
    // With both paths free before the install, the status lists nothing left in place, and an
    // empty list gives an empty report.
    EXPECT_EQ(cli.status().leftInPlace, QStringList());
    EXPECT_EQ(CLIInstaller::leftInPlaceReport({}), QString());
}

// The helper pkexec runs as root, on a temporary directory in place of /usr/local/bin.
TEST_F(CLIInstallerFiles, LinkHelperTouchesOnlyItsOwnLink)
{
    using namespace clilink;
    // The helper's functions take plain byte strings, so the paths are put into the file system's
    // encoding first.
    const std::string tool = QFile::encodeName(m_root + QStringLiteral("/libexec/kestrow")).toStdString();
    const QString linkPath = homeFile("system/bin/kestrow");
    const std::string link = QFile::encodeName(linkPath).toStdString();

    // The directories system/bin do not exist yet, so the helper has to create them. Failure is
    // reported through the outcome's status and message, not by an exception.
    EXPECT_EQ(installLink(link, tool).status, 0);
    // The tool path is itself a link, so both sides are resolved before they are compared.
    EXPECT_EQ(QFileInfo(linkPath).canonicalFilePath(),
              QFileInfo(m_root + QStringLiteral("/libexec/kestrow")).canonicalFilePath());
    EXPECT_EQ(installLink(link, tool).status, 0) << "our own link is re-pointed";
    EXPECT_EQ(removeLink(link, tool).status, 0);
    EXPECT_FALSE(QFileInfo(linkPath).isSymLink());
    EXPECT_EQ(removeLink(link, tool).status, 0) << "nothing there is nothing to do";

    write(linkPath, "#!/bin/sh\n", 0755);
    // Both calls run, install first, while the list is built and before the loop body starts. Each
    // must refuse with the same words, and the file is read once afterwards.
    for (const Outcome& outcome : {installLink(link, tool), removeLink(link, tool)}) {
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.message, link + " is not a symlink; it was left as it is.");
    }
    EXPECT_EQ(read(linkPath), QByteArray("#!/bin/sh\n"));
    QFile::remove(linkPath);
    ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin/true"), linkPath));
    // A link that leads to another program is refused for removal as well as for install, and the
    // check below shows it still has its old target.
    EXPECT_EQ(removeLink(link, tool).status, 1);
    EXPECT_EQ(installLink(link, tool).status, 1);
    EXPECT_EQ(CLIInstaller::symlinkDestination(linkPath), QStringLiteral("/usr/bin/true"));
    // A tool that does not exist is refused even though nothing stands at the link path, so the
    // helper does not report success for a link that leads nowhere.
    EXPECT_EQ(installLink(homeFile("elsewhere/kestrow").toStdString(), "/no/such/tool").status, 1);
}

} // namespace
} // namespace kestrow
