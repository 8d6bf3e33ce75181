/*
 * Hands a JSON document over through a file: create writes it under a fresh random name, and
 * readChecked returns the bytes after testing the opened file. Both share the ownership and mode
 * rule in isPrivateToUs, and both rely on Descriptor to close the file when an error is thrown.
 */
#include "workspace/WorkspaceSelectionFile.h"

#include "platform/Files.h"

#include <QFile>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrow::WorkspaceSelectionFile {

namespace {

// Closes the descriptor on every way out.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool isPrivateToUs(const struct stat& info)
{
    // 022 is the write bit for group and for others: 0755 passes, 0775 does not.
    return info.st_uid == ::geteuid() && (info.st_mode & 022) == 0;
}

} // namespace

QString create(const QString& runtimeDirectory, const QString& prefix, const QByteArray& bytes)
{
    struct stat directory {};
    // lstat looks at a link itself, so a runtime directory named by a symlink fails the S_ISDIR
    // test.
    if (runtimeDirectory.isEmpty() || ::lstat(QFile::encodeName(runtimeDirectory).constData(), &directory) != 0 ||
        !S_ISDIR(directory.st_mode) || !isPrivateToUs(directory))
        throw FileError(FileErrorCode::unsafeFile, runtimeDirectory);
    const QString path =
        runtimeDirectory + u'/' + prefix + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".json");
    Descriptor file;
    file.fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file.fd < 0)
        throw FileError(FileErrorCode::openFailed, path, errno);
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(file.fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Saved first, since unlink may overwrite errno.
            const int error = errno;
            ::unlink(QFile::encodeName(path).constData());
            throw FileError(FileErrorCode::writeFailed, path, error);
        }
        written += n;
    }
    return path;
}

QByteArray readChecked(const QString& path)
{
    Descriptor file;
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the
    // regular-file test then refuses it.
    file.fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file.fd < 0) {
        if (errno == ELOOP)
            throw FileError(FileErrorCode::unsafeFile, path, errno);
        throw FileError(FileErrorCode::openFailed, path, errno);
    }
    struct stat info {};
    // Checking the descriptor rather than the path ties the result to the file that is read below.
    if (::fstat(file.fd, &info) != 0)
        throw FileError(FileErrorCode::readFailed, path, errno);
    if (!S_ISREG(info.st_mode) || !isPrivateToUs(info) || info.st_size > kMaxSize)
        throw FileError(FileErrorCode::unsafeFile, path);
    QByteArray bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw FileError(FileErrorCode::readFailed, path, errno);
        if (n == 0)
            break;
        bytes.append(buffer, n);
        // The file may grow after fstat, so the limit is applied to the bytes read too.
        if (bytes.size() > kMaxSize)
            throw FileError(FileErrorCode::unsafeFile, path);
    }
    return bytes;
}

} // namespace kestrow::WorkspaceSelectionFile
