#include "activity/internal/JsonLinesHistory.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrow {

namespace {

// A history is decoded in pieces of at least this many bytes (some 4,000 lines): below that one
// thread decodes faster than several start. At most this many pieces, a few for each decoding
// thread, so that threads that finish early take over the pieces of one that was held up.
constexpr qsizetype kPieceBytes = 1024 * 1024;
constexpr qsizetype kMaxPieces = 64;

// How far back from the end a torn line is looked for at a time.
constexpr qsizetype kTailChunk = 64 * 1024;

QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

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

// Below this a file is read in one go; above it in slices on several threads, straight into
// one buffer of the file's size (a long history is read on every refresh).
constexpr qsizetype kSliceBytes = 4 * 1024 * 1024;

// Fills `out` from `offset` with pread until it is full or the file ends; how much it read.
qsizetype readAt(int fd, char* out, qsizetype size, qsizetype offset, const QString& path)
{
    qsizetype done = 0;
    while (done < size) {
        const ssize_t got =
            retryOnEintr([&] { return ::pread(fd, out + done, std::size_t(size - done), offset + done); });
        if (got < 0)
            throw FileError(FileErrorCode::readFailed, path, errno);
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

// The file read in slices on several threads, straight into one buffer of its size; none when
// it is no regular file or changed size while it was read (a writer that does not take the
// lock), for the caller to read it again the plain way.
std::optional<QByteArray> readSlices(int fd, const QString& path)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw FileError(FileErrorCode::readFailed, path, errno);
    if (!S_ISREG(info.st_mode))
        return std::nullopt;
    QByteArray bytes(qsizetype(info.st_size), Qt::Uninitialized);
    const qsizetype slices = (bytes.size() + kSliceBytes - 1) / kSliceBytes;
    const auto sliceSize = [&](qsizetype i) { return std::min(kSliceBytes, bytes.size() - i * kSliceBytes); };
    std::vector<qsizetype> got(std::size_t(slices), qsizetype(0));
    std::vector<std::exception_ptr> failures{std::size_t(slices)};
    forRanges(slices, 1, [&](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i) {
            try {
                got[std::size_t(i)] = readAt(fd, bytes.data() + i * kSliceBytes, sliceSize(i), i * kSliceBytes, path);
            } catch (...) {
                failures[std::size_t(i)] = std::current_exception();
            }
        }
    });
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
    for (qsizetype i = 0; i < slices; ++i)
        if (got[std::size_t(i)] != sliceSize(i))
            return std::nullopt;
    char probe = 0;
    if (readAt(fd, &probe, 1, bytes.size(), path) != 0)
        return std::nullopt;
    return bytes;
}

// The whole file, or none when it does not exist, as files::readFileIfExists gives it.
std::optional<QByteArray> readWholeFile(const QString& path)
{
    const int fd = retryOnEintr([&] { return ::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC); });
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw FileError(FileErrorCode::readFailed, path, errno);
    }
    std::optional<QByteArray> bytes;
    try {
        bytes = readSlices(fd, path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return bytes ? bytes : files::readFileIfExists(path);
}

// How much of a history a thread reads at a time when it reads the file itself: small enough
// to stay in the thread's cache and its allocator's reach, large enough for a few hundred lines.
constexpr qsizetype kWindowBytes = 64 * 1024;

} // namespace

JsonLinesHistory::OpenFile::OpenFile(int fd, qsizetype size, QString path)
    : m_fd(fd), m_size(size), m_path(std::move(path))
{
}

JsonLinesHistory::OpenFile::~OpenFile()
{
    ::close(m_fd);
}

std::unique_ptr<JsonLinesHistory::OpenFile> JsonLinesHistory::OpenFile::open(const QString& path)
{
    const int fd = retryOnEintr([&] { return ::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC); });
    if (fd < 0) {
        if (errno == ENOENT)
            return nullptr;
        throw FileError(FileErrorCode::readFailed, path, errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        throw FileError(FileErrorCode::readFailed, path, error);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<OpenFile>(new OpenFile(fd, qsizetype(info.st_size), path));
}

qsizetype JsonLinesHistory::OpenFile::readAt(char* out, qsizetype size, qsizetype offset) const
{
    return kestrow::readAt(m_fd, out, size, offset, m_path);
}

bool JsonLinesHistory::OpenFile::keptItsSize() const
{
    struct stat info {};
    if (::fstat(m_fd, &info) != 0 || qsizetype(info.st_size) != m_size)
        return false;
    char probe = 0;
    return readAt(&probe, 1, m_size) == 0;
}

bool JsonLinesHistory::OpenFile::split(std::vector<LinePiece>& pieces,
                                       std::vector<std::vector<JsonLineSpan>>& spans) const
{
    // Cut where linePieces() cuts the same bytes: after the line feed that ends the line each
    // share's end falls in.
    pieces.clear();
    const qsizetype count = std::clamp<qsizetype>(m_size / kPieceBytes, 1, kMaxPieces);
    QByteArray probe(4096, Qt::Uninitialized);
    qsizetype begin = 0;
    for (qsizetype p = 1; p <= count && begin < m_size; ++p) {
        qsizetype end = m_size;
        if (p < count) {
            qsizetype at = std::max(begin, m_size / count * p - 1);
            end = -1;
            while (end < 0 && at < m_size) {
                const qsizetype got = readAt(probe.data(), std::min(probe.size(), m_size - at), at);
                if (got <= 0)
                    return false;
                const auto* feed = static_cast<const char*>(std::memchr(probe.constData(), '\n', std::size_t(got)));
                if (feed)
                    end = at + (feed - probe.constData()) + 1;
                at += got;
            }
            if (end < 0)
                end = m_size;
        }
        pieces.push_back({begin, end});
        begin = end;
    }
    if (pieces.empty())
        pieces.push_back({0, 0});

    // The lines of each piece, as splitLines() finds them, read a window at a time.
    spans.assign(pieces.size(), {});
    std::atomic<bool> whole{true};
    forRanges(qsizetype(pieces.size()), 1, [&](qsizetype first, qsizetype last) {
        QByteArray window(kWindowBytes, Qt::Uninitialized);
        for (qsizetype p = first; p < last; ++p) {
            const LinePiece piece = pieces[std::size_t(p)];
            std::vector<JsonLineSpan>& out = spans[std::size_t(p)];
            qsizetype lineStart = piece.begin;
            bool blank = true;
            for (qsizetype at = piece.begin; at < piece.end;) {
                const qsizetype want = std::min(kWindowBytes, piece.end - at);
                qsizetype got = 0;
                try {
                    got = readAt(window.data(), want, at);
                } catch (const FileError&) {
                }
                if (got != want) {
                    whole = false;
                    return;
                }
                const char* bytes = window.constData();
                for (qsizetype pos = 0; pos < want;) {
                    const auto* feed = static_cast<const char*>(std::memchr(bytes + pos, '\n', std::size_t(want - pos)));
                    const qsizetype segmentEnd = feed ? feed - bytes : want;
                    // A line is blank while it holds nothing but blanks; nearly every line
                    // opens with "{".
                    for (qsizetype i = pos; blank && i < segmentEnd; ++i)
                        blank = bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r';
                    if (!feed)
                        break;
                    if (!blank)
                        out.push_back({lineStart, at + segmentEnd - lineStart});
                    lineStart = at + segmentEnd + 1;
                    blank = true;
                    pos = segmentEnd + 1;
                }
                at += want;
            }
            if (!blank)
                out.push_back({lineStart, piece.end - lineStart});
        }
    });
    return whole;
}

JsonLinesHistory::LineWindow::LineWindow(const OpenFile& file) : m_file(file) {}

std::optional<QByteArrayView> JsonLinesHistory::LineWindow::line(JsonLineSpan span)
{
    // The window holds the byte before the line and the one after it, to see that the line
    // still stands between two line feeds (or the file's start and end).
    const qsizetype from = std::max<qsizetype>(0, span.offset - 1);
    const qsizetype to = span.offset + span.length + 1;
    if (from < m_start || to > m_start + m_filled) {
        const qsizetype want = std::max(kWindowBytes, to - from);
        if (m_buffer.size() < want)
            m_buffer.resize(want);
        m_start = from;
        m_filled = m_file.readAt(m_buffer.data(), want, from);
    }
    // Offsets in the window.
    const char* bytes = m_buffer.constData();
    const qsizetype begin = span.offset - m_start;
    const qsizetype end = begin + span.length;
    if (end > m_filled)
        return std::nullopt;
    if (span.offset > 0 && bytes[begin - 1] != '\n')
        return std::nullopt;
    if (end < m_filled ? bytes[end] != '\n' : m_start + end != m_file.size())
        return std::nullopt;
    const QByteArrayView line(bytes + begin, span.length);
    if (std::memchr(line.data(), '\n', std::size_t(line.size())))
        return std::nullopt;
    return line;
}

JsonLinesHistory::JsonLinesHistory(QString path) : m_path(std::move(path)) {}

void JsonLinesHistory::prepare() const
{
    files::ensurePrivateDirectory(QFileInfo(m_path).absolutePath());
}

std::optional<QByteArray> JsonLinesHistory::read() const
{
    std::optional<QByteArray> bytes;
    underSharedLock([&] { bytes = readWholeFile(m_path); });
    return bytes;
}

bool JsonLinesHistory::underSharedLock(const std::function<void()>& readFile) const
{
    prepare();
    const QString lockPath = files::lockPathFor(m_path);
    files::FileLock lock(lockPath, files::FileLock::kDefaultTimeout, files::FileLock::Mode::shared);
    files::setFileMode(lockPath, files::kPrivateFileMode);
    if (!QFileInfo::exists(m_path))
        return false;
    files::setFileMode(m_path, files::kPrivateFileMode);
    readFile();
    return true;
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

void JsonLinesHistory::appendLocked(const QByteArray& line,
                                    const std::function<bool(QByteArrayView)>& isWholeLine) const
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
    const std::vector<JsonLineSpan> spans = splitLines(bytes, LinePiece{0, bytes.size()});
    return QList<JsonLineSpan>(spans.begin(), spans.end());
}

std::vector<JsonLinesHistory::LinePiece> JsonLinesHistory::linePieces(QByteArrayView bytes)
{
    const qsizetype count = std::clamp<qsizetype>(bytes.size() / kPieceBytes, 1, kMaxPieces);
    std::vector<LinePiece> pieces;
    pieces.reserve(std::size_t(count));
    qsizetype begin = 0;
    for (qsizetype p = 1; p <= count && begin < bytes.size(); ++p) {
        qsizetype end = bytes.size();
        if (p < count) {
            // The piece ends after the line feed that ends the line its share's end falls in.
            const qsizetype share = std::max(begin, bytes.size() / count * p - 1);
            const qsizetype feed = bytes.indexOf('\n', share);
            end = feed < 0 ? bytes.size() : feed + 1;
        }
        pieces.push_back({begin, end});
        begin = end;
    }
    if (pieces.empty())
        pieces.push_back({0, 0});
    return pieces;
}

std::vector<JsonLineSpan> JsonLinesHistory::splitLines(QByteArrayView bytes, LinePiece piece)
{
    std::vector<JsonLineSpan> spans;
    qsizetype start = piece.begin;
    while (start < piece.end) {
        const auto* feed =
            static_cast<const char*>(std::memchr(bytes.data() + start, '\n', std::size_t(piece.end - start)));
        const qsizetype end = feed ? feed - bytes.data() : piece.end;
        const QByteArrayView line(bytes.data() + start, end - start);
        if (!line.isEmpty() && !isBlank(line))
            spans.push_back({start, end - start});
        start = end + 1;
    }
    return spans;
}

} // namespace kestrow
