/*
 * Derives the paths of an install tree from its root. The root comes from applicationRoot, which
 * tries the running executable's resolved location and falls back to the build setting; the other
 * functions append fixed parts to it. Only the search for the enclosing root consults the file
 * system.
 */
#include "app/system/InstallTree.h"

#include <QDir>
#include <QFileInfo>

namespace kestrow {

namespace {
const QString kExecutableSuffix = QStringLiteral("/bin/Kestrow");
}

QString InstallTree::configuredRoot()
{
    return QDir::cleanPath(QStringLiteral(KESTROW_INSTALL_ROOT));
}

std::optional<QString> InstallTree::enclosingInstallRoot(const QString& executablePath)
{
    if (executablePath.isEmpty()) {
        return std::nullopt;
    }
    // canonicalFilePath gives an empty string for a file that does not exist, so a missing
    // executable has no root.
    const QString resolved = QFileInfo(executablePath).canonicalFilePath();
    if (resolved.isEmpty() || !resolved.endsWith(kExecutableSuffix)) {
        return std::nullopt;
    }
    QString root = resolved.left(resolved.size() - kExecutableSuffix.size());
    // "/opt/kestrow/bin/Kestrow" gives "/opt/kestrow"; "/bin/Kestrow" leaves nothing, which means
    // the root directory.
    return root.isEmpty() ? QStringLiteral("/") : root;
}

QString InstallTree::applicationRoot(const QString& executablePath)
{
    return enclosingInstallRoot(executablePath).value_or(configuredRoot());
}

QString InstallTree::helperExecutablePath(const QString& root, const QString& toolName)
{
    return QDir::cleanPath(root + QStringLiteral("/libexec/") + toolName);
}

QString InstallTree::headlessHelperExecutablePath(const QString& root)
{
    // Cleaning matters for the root "/": "//bin/Kestrow" becomes "/bin/Kestrow".
    return QDir::cleanPath(root + kExecutableSuffix);
}

QString InstallTree::resourcesPath(const QString& root)
{
    return QDir::cleanPath(root + QStringLiteral("/share/kestrow"));
}

QString InstallTree::unitTemplatesPath(const QString& root)
{
    return resourcesPath(root) + QStringLiteral("/systemd");
}

bool InstallTree::isInstalledExecutable(const QString& executablePath, const QString& root)
{
    return !executablePath.isEmpty() && QDir::cleanPath(executablePath) == headlessHelperExecutablePath(root);
}

} // namespace kestrow
