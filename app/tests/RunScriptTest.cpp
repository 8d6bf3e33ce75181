// scripts/run answers --help itself, before it installs or builds anything.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(RunScript, HelpIsAnsweredWithoutInstallingOrBuilding)
{
    // The script alone in a tree of its own: had it gone on, it would have failed to find
    // scripts/install-deps and CMakeLists.txt there.
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    ASSERT_TRUE(QDir(tree.path()).mkdir(QStringLiteral("scripts")));
    const QString script = tree.filePath(QStringLiteral("scripts/run"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(KESTROW_SCRIPTS_DIR "/run"), script));
    for (const QString& option : {QStringLiteral("--help"), QStringLiteral("-h")}) {
        SCOPED_TRACE(option.toStdString());
        QProcess run;
        run.start(QStringLiteral("/bin/bash"), {script, option});
        ASSERT_TRUE(run.waitForFinished(30'000));
        EXPECT_EQ(run.exitCode(), 0);
        const QString out = QString::fromUtf8(run.readAllStandardOutput());
        EXPECT_TRUE(out.startsWith(QStringLiteral("Usage: scripts/run [Kestrow's arguments]\n"))) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("--kestrow-unregister-background-activity")));
        EXPECT_EQ(run.readAllStandardError(), QByteArray());
        EXPECT_EQ(QDir(tree.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                  QStringList{QStringLiteral("scripts")});
    }
}

} // namespace
