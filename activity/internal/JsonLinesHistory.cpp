#include "activity/internal/JsonLinesHistory.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrow {

namespace {

// How far back from the end a torn line is looked for at a time.
constexpr qsizetype kTailChunk = 64 * 1024;

QByteArray nativePath(const QString& path) { return QFile::encodeName(path); }

template <typename F>
auto retryOnEintr(F call)
{
    for (;;) {
        auto result = call();
        if (result >= 0 || errno != EINTR)
            return result;
    }
}

void writeAll(int fd, QByteArrayView data, const QString& path)
{
    const char* cursor = data.data();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = retryOnEintr([&] { return ::write(fd, cursor, std::size_t(left)); });
        if (written <= 0)
            throw FileError(FileErrorCode::writeFailed, path, written == 0 ? EIO : errno);
        cursor += written;
        left -= written;
    }
}

bool isBlank(QByteArrayView line)
{
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

// Where the last line feed of the open file stands, or -1 when it has none.
qsizetype lastLineFeed(int fd, qsizetype size, const QString& path)
{
    QByteArray chunk;
    for (qsizetype end = size; end > 0;) {
        const qsizetype begin = std::max<qsizetype>(0, end - kTailChunk);
        chunk.resize(end - begin);
        const ssize_t got = retryOnEintr([&] { return ::pread(fd, chunk.data(), std::size_t(chunk.size()), begin); });
        if (got != ssize_t(chunk.size()))
            throw FileError(FileErrorCode::readFailed, path, got < 0 ? errno : EIO);
        const qsizetype at = chunk.lastIndexOf('\n');
        if (at >= 0)
            return begin + at;
        end = begin;
    }
    return -1;
}

} // namespace

JsonLinesHistory::JsonLinesHistory(QString path) : m_path(std::move(path)) {}

void JsonLinesHistory::prepare() const
{
    files::ensurePrivateDirectory(QFileInfo(m_path).absolutePath());
}

std::optional<QByteArray> JsonLinesHistory::read() const
{
    prepare();
    const QString lockPath = files::lockPathFor(m_path);
    files::FileLock lock(lockPath, files::FileLock::kDefaultTimeout, files::FileLock::Mode::shared);
    files::setFileMode(lockPath, files::kPrivateFileMode);
    if (!QFileInfo::exists(m_path))
        return std::nullopt;
    files::setFileMode(m_path, files::kPrivateFileMode);
    return files::readFileIfExists(m_path);
}

void JsonLinesHistory::append(const QByteArray& line, const std::function<bool(QByteArrayView)>& isWholeLine) const
{
    prepare();
    const QString lockPath = files::lockPathFor(m_path);
    files::FileLock lock(lockPath);
    files::setFileMode(lockPath, files::kPrivateFileMode);
    appendLocked(line, isWholeLine);
}

void JsonLinesHistory::update(const std::function<Change(const std::optional<QByteArray>&)>& change,
                              const std::function<bool(QByteArrayView)>& isWholeLine) const
{
    prepare();
    const QString lockPath = files::lockPathFor(m_path);
    files::FileLock lock(lockPath);
    files::setFileMode(lockPath, files::kPrivateFileMode);
    std::optional<QByteArray> current;
    if (QFileInfo::exists(m_path)) {
        files::setFileMode(m_path, files::kPrivateFileMode);
        current = files::readFileIfExists(m_path);
    }
    const Change what = change(current);
    if (what.replaceWith)
        files::writeFileAtomically(m_path, *what.replaceWith, files::kPrivateFileMode);
    else if (what.appendLine)
        appendLocked(*what.appendLine, isWholeLine);
}

void JsonLinesHistory::appendLocked(const QByteArray& line, const std::function<bool(QByteArrayView)>& isWholeLine) const
{
    const int fd = retryOnEintr([&] {
        return ::open(nativePath(m_path).constData(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                      files::kPrivateFileMode);
    });
    if (fd < 0)
        throw FileError(errno == ELOOP ? FileErrorCode::unsafeFile : FileErrorCode::openFailed, m_path, errno);
    try {
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
            throw FileError(FileErrorCode::unsafeFile, m_path);
        const qsizetype size = qsizetype(info.st_size);
        QByteArray bytes;
        if (size > 0) {
            const qsizetype feed = lastLineFeed(fd, size, m_path);
            if (feed != size - 1) {
                // A writer died before its line feed: keep its line when it is whole, else drop it.
                QByteArray tail(size - feed - 1, Qt::Uninitialized);
                const ssize_t got =
                    retryOnEintr([&] { return ::pread(fd, tail.data(), std::size_t(tail.size()), feed + 1); });
                if (got != ssize_t(tail.size()))
                    throw FileError(FileErrorCode::readFailed, m_path, got < 0 ? errno : EIO);
                if (isWholeLine && isWholeLine(tail))
                    bytes.append('\n');
                else if (::ftruncate(fd, feed + 1) != 0)
                    throw FileError(FileErrorCode::writeFailed, m_path, errno);
            }
        }
        bytes.append(line).append('\n');
        writeAll(fd, bytes, m_path);
        if (::fsync(fd) != 0)
            throw FileError(FileErrorCode::syncFailed, m_path, errno);
        if (::fchmod(fd, files::kPrivateFileMode) != 0)
            throw FileError(FileErrorCode::writeFailed, m_path, errno);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

QList<JsonLineSpan> JsonLinesHistory::splitLines(const QByteArray& bytes)
{
    QList<JsonLineSpan> spans;
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        const QByteArrayView line(bytes.constData() + start, end - start);
        if (!line.isEmpty() && !isBlank(line))
            spans.append({start, end - start});
        start = end + 1;
    }
    return spans;
}

} // namespace kestrow
