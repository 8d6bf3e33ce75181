#include "workspace/WorkspaceFile.h"

#include "platform/Files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrow::WorkspaceFile {

namespace {

std::optional<QString> realPath(const QString& path)
{
    char resolved[PATH_MAX];
    if (::realpath(QFile::encodeName(path).constData(), resolved) == nullptr)
        return std::nullopt;
    return QFile::decodeName(resolved);
}

bool isInside(const QString& path, const QString& root)
{
    const QString prefix = root.endsWith(u'/') ? root : root + u'/';
    return path.startsWith(prefix);
}

} // namespace

Location locate(const QString& workspaceRoot, const QString& relativePath)
{
    const std::optional<QString> root = realPath(workspaceRoot);
    if (!root)
        return {Lookup::missing, {}};
    const QString joined = QDir::cleanPath(*root + u'/' + relativePath);
    if (!isInside(joined, *root))
        return {Lookup::outside, {}};
    const std::optional<QString> target = realPath(joined);
    if (!target)
        return {Lookup::missing, {}};
    if (!isInside(*target, *root))
        return {Lookup::outside, {}};
    struct stat status {};
    if (::stat(QFile::encodeName(*target).constData(), &status) != 0)
        return {Lookup::missing, {}};
    if (!S_ISREG(status.st_mode))
        return {Lookup::notRegular, {}};
    return {Lookup::found, *target};
}

Contents read(const QString& resolvedPath)
{
    struct stat status {};
    if (::stat(QFile::encodeName(resolvedPath).constData(), &status) != 0)
        throw FileError(FileErrorCode::readFailed, resolvedPath, errno);
    const std::optional<QByteArray> bytes = files::readFileIfExists(resolvedPath, kMaxFileSize);
    if (!bytes)
        throw FileError(FileErrorCode::readFailed, resolvedPath, ENOENT);
    Contents contents;
    contents.bytes = *bytes;
    contents.mode = status.st_mode & 07777;
    contents.fingerprint.size = static_cast<qint64>(status.st_size);
    contents.fingerprint.modifiedNs =
        static_cast<qint64>(status.st_mtim.tv_sec) * 1'000'000'000 + static_cast<qint64>(status.st_mtim.tv_nsec);
    contents.fingerprint.sha256 = QCryptographicHash::hash(*bytes, QCryptographicHash::Sha256);
    return contents;
}

void replace(const QString& resolvedPath, const QByteArray& bytes, mode_t mode)
{
    struct stat before {};
    const bool known = ::stat(QFile::encodeName(resolvedPath).constData(), &before) == 0;
    files::writeFileAtomically(resolvedPath, bytes, mode);
    // The new file is the writer's; give it back to the owner and group the old one had where the
    // writer may (root, or a group the writer is in). A refusal leaves the writer's, which is no
    // wider than before.
    if (known && (before.st_uid != ::geteuid() || before.st_gid != ::getegid())) {
        const QByteArray native = QFile::encodeName(resolvedPath);
        if (::lchown(native.constData(), before.st_uid, before.st_gid) != 0 &&
            ::lchown(native.constData(), uid_t(-1), before.st_gid) != 0) {
            // Neither the owner nor the group could be given back: the writer's stay.
        }
    }
}

} // namespace kestrow::WorkspaceFile
