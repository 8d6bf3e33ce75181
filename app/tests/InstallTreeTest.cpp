/*
 * Checks how InstallTree builds paths below an install root, finds the root that encloses an
 * executable, and recognises the installed executable. The first and last tests work on path
 * strings alone, while the middle one builds a small tree in a temporary directory because links
 * and existence matter there.
 */
#include "app/system/InstallTree.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

TEST(InstallTree, PathsInsideTheTree)
{
    EXPECT_EQ(InstallTree::commandLineToolPath(QStringLiteral("/opt/kestrow")),
              QStringLiteral("/opt/kestrow/libexec/kestrow"));
    // The trailing slash on the root must not produce a double slash in the result.
    EXPECT_EQ(InstallTree::headlessHelperExecutablePath(QStringLiteral("/opt/kestrow/")),
              QStringLiteral("/opt/kestrow/bin/Kestrow"));
    EXPECT_EQ(InstallTree::unitTemplatesPath(QStringLiteral("/opt/kestrow")),
              QStringLiteral("/opt/kestrow/share/kestrow/systemd"));
}

TEST(InstallTree, EnclosingRootResolvesLinksAndWantsBinKestrow)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The root comes back with links resolved, so the expected value must be canonical too, or a
    // temporary directory reached through a link would not match.
    const QString root = QDir(dir.path()).canonicalPath() + QStringLiteral("/tree");
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/bin")));
    QFile executable(root + QStringLiteral("/bin/Kestrow"));
    ASSERT_TRUE(executable.open(QIODevice::WriteOnly));
    executable.close();
    // The link sits outside the tree, so finding the root through it requires following it to
    // bin/Kestrow first.
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/bin/Kestrow"), dir.path() + QStringLiteral("/link")));

    EXPECT_EQ(InstallTree::enclosingInstallRoot(root + QStringLiteral("/bin/Kestrow")), root);
    EXPECT_EQ(InstallTree::enclosingInstallRoot(dir.path() + QStringLiteral("/link")), root);
    EXPECT_EQ(InstallTree::enclosingInstallRoot(dir.path() + QStringLiteral("/missing/bin/Kestrow")), std::nullopt);
    EXPECT_EQ(InstallTree::enclosingInstallRoot(dir.path()), std::nullopt);
    EXPECT_EQ(InstallTree::enclosingInstallRoot(QString()), std::nullopt);
    // With no enclosing tree, the application root falls back to the configured one.
    EXPECT_EQ(InstallTree::applicationRoot(dir.path()), InstallTree::configuredRoot());
}

TEST(InstallTree, InstalledExecutableComparedAsGiven)
{
    const QString root = QStringLiteral("/opt/kestrow");
    EXPECT_TRUE(InstallTree::isInstalledExecutable(QStringLiteral("/opt/kestrow/bin/Kestrow"), root));
    // Redundant ./ and // parts are ignored in the comparison.
    EXPECT_TRUE(InstallTree::isInstalledExecutable(QStringLiteral("/opt/kestrow/./bin//Kestrow"), root));
    EXPECT_FALSE(InstallTree::isInstalledExecutable(QStringLiteral("/home/dev/build/app/Kestrow"), root));
    // Rules out a mere prefix match: Kestrow2 begins with the right path but is another program.
    EXPECT_FALSE(InstallTree::isInstalledExecutable(QStringLiteral("/opt/kestrow/bin/Kestrow2"), root));
    EXPECT_FALSE(InstallTree::isInstalledExecutable(QString(), root));
}

} // namespace
} // namespace kestrow
