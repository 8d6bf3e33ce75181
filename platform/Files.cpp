#include "platform/Files.h"

#include "platform/Crypto.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace kestrow {

namespace {

QString textFor(FileErrorCode code)
{
    switch (code) {
    case FileErrorCode::createDirectoryFailed:
        return QStringLiteral("Could not create directory");
    case FileErrorCode::openFailed:
        return QStringLiteral("Could not open file");
    case FileErrorCode::writeFailed:
        return QStringLiteral("Could not write file");
    case FileErrorCode::syncFailed:
        return QStringLiteral("Could not flush file to disk");
    case FileErrorCode::renameFailed:
        return QStringLiteral("Could not replace file");
    case FileErrorCode::readFailed:
        return QStringLiteral("Could not read file");
    case FileErrorCode::lockFailed:
        return QStringLiteral("Could not lock file");
    case FileErrorCode::lockTimedOut:
        return QStringLiteral("Timed out waiting for file lock");
    case FileErrorCode::unsafeFile:
        return QStringLiteral("Refused to read a file that is not a private regular file of ours");
    }
    return QStringLiteral("File error");
}

QString describe(FileErrorCode code, const QString& path, int osError)
{
    QString text = textFor(code) + QStringLiteral(": ") + path;
    if (osError != 0)
        text += QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(osError)) + QLatin1Char(')');
    return text;
}

QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

// Retries a system call interrupted by a signal.
template <typename F>
auto retryOnEintr(F call)
{
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

void writeAll(int fd, const QByteArray& data, const QString& path)
{
    const char* cursor = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = retryOnEintr([&] { return ::write(fd, cursor, size_t(left)); });
        if (written < 0)
            throw FileError(FileErrorCode::writeFailed, path, errno);
        cursor += written;
        left -= written;
    }
}

void syncDirectory(const QString& directory)
{
    const int fd =
        retryOnEintr([&] { return ::open(nativePath(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0)
        throw FileError(FileErrorCode::syncFailed, directory, errno);
    const int rc = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (rc != 0)
        throw FileError(FileErrorCode::syncFailed, directory, error);
}

// Closes a descriptor when the scope that opened it ends.
struct ClosedAtExit {
    int fd;
    ~ClosedAtExit() { ::close(fd); }
};

// Closes a descriptor and removes a temporary file unless released.
class TemporaryFile final {
public:
    TemporaryFile(int fd, QByteArray path) : m_fd(fd), m_path(std::move(path)) {}
    ~TemporaryFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_path.isEmpty())
            ::unlink(m_path.constData());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return m_fd; }
    const QByteArray& path() const { return m_path; }
    int close()
    {
        const int rc = ::close(m_fd);
        m_fd = -1;
        return rc;
    }
    void release() { m_path.clear(); }

private:
    int m_fd;
    QByteArray m_path;
};

} // namespace

FileError::FileError(FileErrorCode code, const QString& path, int osError)
    : CodedError(code, describe(code, path, osError)), m_osError(osError)
{}

namespace files {

void ensurePrivateDirectory(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    QFileInfo info(clean);
    if (!info.exists()) {
        const QString parent = info.absolutePath();
        if (parent != clean && !QFileInfo::exists(parent))
            ensurePrivateDirectory(parent);
        if (::mkdir(nativePath(clean).constData(), kPrivateDirectoryMode) != 0 && errno != EEXIST)
            throw FileError(FileErrorCode::createDirectoryFailed, clean, errno);
    } else if (!info.isDir()) {
        throw FileError(FileErrorCode::createDirectoryFailed, clean, ENOTDIR);
    }
    // mkdir honours the umask and an existing directory may be wider; either way tighten it,
    // through a descriptor of the directory itself so nothing swapped in meanwhile is changed.
    const int fd =
        retryOnEintr([&] { return ::open(nativePath(clean).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0)
        throw FileError(FileErrorCode::createDirectoryFailed, clean, errno);
    const int rc = ::fchmod(fd, kPrivateDirectoryMode);
    const int error = errno;
    ::close(fd);
    if (rc != 0)
        throw FileError(FileErrorCode::createDirectoryFailed, clean, error);
}

void writeFileAtomically(const QString& path, const QByteArray& data, mode_t mode)
{
    writeFileAtomically(path, data, mode, {});
}

namespace {

// Syncs every descriptor (at least one), a few side by side, this thread among them; the first
// error number, or 0.
int syncSideBySide(const std::vector<int>& descriptors)
{
    constexpr std::size_t kSyncThreads = 4;
    std::atomic<std::size_t> next{0};
    std::atomic<int> failure{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < descriptors.size(); i = next++) {
            if (::fsync(descriptors[i]) != 0) {
                int expected = 0;
                failure.compare_exchange_strong(expected, errno);
            }
        }
    };
    std::vector<std::thread> helpers;
    const std::size_t helperCount = std::min(kSyncThreads, descriptors.size()) - 1;
    helpers.reserve(helperCount);
    try {
        for (std::size_t i = 0; i < helperCount; ++i)
            helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // No thread to spare: this one syncs the rest alone.
    }
    work();
    for (std::thread& helper : helpers)
        helper.join();
    return failure.load();
}

} // namespace

void writeFileAtomically(const QString& path, const QByteArray& data, mode_t mode, const std::vector<int>& alsoSynced)
{
    writeFileAtomically(path, data, mode, alsoSynced, {});
}

namespace {

enum class Durability { synced, readersOnly };
enum class Sweep { abandoned, none };

void replaceFile(const QString& path, const QByteArray& data, mode_t mode, const std::vector<int>& alsoSynced,
                 const std::function<void()>& replaced, Durability durability, Sweep sweep = Sweep::abandoned)
{
    const QFileInfo target(path);
    const QString directory = target.absolutePath();
    // A writer killed between creating its temporary file and renaming it leaves the file
    // behind; the next writer of the same target sweeps those that are clearly abandoned.
    if (sweep == Sweep::abandoned)
        removeStaleTemporaryFiles(path);

    const QByteArray pattern =
        nativePath(directory + QStringLiteral("/.") + target.fileName() + QStringLiteral(".tmp-XXXXXX"));
    QByteArray name = pattern;
    int fd = ::mkostemp(name.data(), O_CLOEXEC); // created 0600
    // The directory is made only when it is missing, which the first attempt finds out.
    if (fd < 0 && errno == ENOENT) {
        ensurePrivateDirectory(directory);
        name = pattern;
        fd = ::mkostemp(name.data(), O_CLOEXEC);
    }
    if (fd < 0)
        throw FileError(FileErrorCode::openFailed, path, errno);
    TemporaryFile temporary(fd, name);

    if (mode != kPrivateFileMode && ::fchmod(fd, mode) != 0)
        throw FileError(FileErrorCode::openFailed, path, errno);
    writeAll(fd, data, path);
    if (durability == Durability::synced) {
        std::vector<int> synced = alsoSynced;
        synced.push_back(fd);
        if (const int error = syncSideBySide(synced); error != 0)
            throw FileError(FileErrorCode::syncFailed, path, error);
    }
    if (temporary.close() != 0)
        throw FileError(FileErrorCode::writeFailed, path, errno);
    const QByteArray targetPath = nativePath(target.absoluteFilePath());
    // A rename over a file has ext4 start writing the new file's blocks and free the old file's
    // before it returns, so a crash cannot leave the name empty. A file for readers only may come
    // back empty after a crash, so the two names are swapped instead, and the old bytes, now
    // under the temporary name, go once the new ones stand. A directory in the target's place is
    // never swapped in, so that replacement fails as a rename does.
    bool swapped = false;
    if (durability == Durability::readersOnly) {
        struct stat standing {};
        swapped =
            ::lstat(targetPath.constData(), &standing) == 0 && !S_ISDIR(standing.st_mode) &&
            ::renameat2(AT_FDCWD, temporary.path().constData(), AT_FDCWD, targetPath.constData(), RENAME_EXCHANGE) == 0;
    }
    if (!swapped) {
        if (::rename(temporary.path().constData(), targetPath.constData()) != 0)
            throw FileError(FileErrorCode::renameFailed, path, errno);
        temporary.release();
    }
    if (replaced)
        replaced();
    if (durability == Durability::synced)
        syncDirectory(directory);
}

} // namespace

void writeFileAtomically(const QString& path, const QByteArray& data, mode_t mode, const std::vector<int>& alsoSynced,
                         const std::function<void()>& replaced)
{
    replaceFile(path, data, mode, alsoSynced, replaced, Durability::synced);
}

void replaceFileForReaders(const QString& path, const QByteArray& data, mode_t mode,
                           const std::function<void()>& replaced, bool sweepAbandoned)
{
    replaceFile(path, data, mode, {}, replaced, Durability::readersOnly,
                sweepAbandoned ? Sweep::abandoned : Sweep::none);
}

std::optional<QByteArray> readFileIfExists(const QString& path)
{
    return readFileIfExists(path, -1);
}

std::optional<QByteArray> readFileIfExists(const QString& path, qint64 maxBytes)
{
    const int fd = retryOnEintr([&] { return ::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC); });
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw FileError(FileErrorCode::readFailed, path, errno);
    }
    QByteArray contents;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = retryOnEintr([&] { return ::read(fd, buffer, sizeof buffer); });
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            throw FileError(FileErrorCode::readFailed, path, error);
        }
        if (got == 0)
            break;
        contents.append(buffer, got);
        if (maxBytes >= 0 && contents.size() > maxBytes) {
            ::close(fd);
            throw FileError(FileErrorCode::readFailed, path, EFBIG);
        }
    }
    ::close(fd);
    return contents;
}

// The one reader of the files the roles share (the snapshot, grants, known roots, status, key and
// credential files): each kind names its own size bound, and a larger or sparse file is refused
// from its fstat, before a byte is read.
std::optional<QByteArray> readOwnedFile(const QString& path, qsizetype maxSize, bool ownerOnly)
{
    const int fd = retryOnEintr(
        [&] { return ::open(nativePath(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        // ELOOP: the path is a symlink.
        throw FileError(errno == ELOOP ? FileErrorCode::unsafeFile : FileErrorCode::readFailed, path, errno);
    }
    const ClosedAtExit closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw FileError(FileErrorCode::readFailed, path, errno);
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (ownerOnly && (info.st_mode & 077) != 0) ||
        info.st_size > maxSize)
        throw FileError(FileErrorCode::unsafeFile, path);
    // Sized once from fstat and never grown, so no copy of the bytes is left behind unwiped.
    QByteArray contents(qsizetype(info.st_size), Qt::Uninitialized);
    qsizetype filled = 0;
    for (;;) {
        char* at = contents.data() + filled;
        const qsizetype room = contents.size() - filled;
        char probe = 0;
        const ssize_t got =
            retryOnEintr([&] { return room > 0 ? ::read(fd, at, size_t(room)) : ::read(fd, &probe, 1); });
        if (got < 0 || (room == 0 && got > 0)) {
            const int error = got < 0 ? errno : EFBIG; // grown since fstat
            crypto::secureWipe(contents);
            throw FileError(got < 0 ? FileErrorCode::readFailed : FileErrorCode::unsafeFile, path, error);
        }
        if (got == 0)
            break;
        filled += got;
    }
    contents.truncate(filled);
    return contents;
}

void setFileMode(const QString& path, mode_t mode)
{
    // An O_PATH descriptor reads nothing and opens nothing (a FIFO is not waited on), and closing
    // it drops no POSIX lock this process holds on the file (SQLite's, on its database).
    const int fd = retryOnEintr([&] { return ::open(nativePath(path).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC); });
    if (fd < 0)
        throw FileError(FileErrorCode::openFailed, path, errno);
    const ClosedAtExit closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw FileError(FileErrorCode::openFailed, path, errno);
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        throw FileError(FileErrorCode::unsafeFile, path);
    if ((info.st_mode & 07777) == mode)
        return;
    // fchmod refuses an O_PATH descriptor; its /proc link names exactly the file it holds.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    if (::chmod(self.constData(), mode) != 0)
        throw FileError(FileErrorCode::writeFailed, path, errno);
}

void removeStaleTemporaryFiles(const QString& path, std::chrono::seconds age)
{
    // Read with readdir and a plain prefix test: every atomic write sweeps first, and a directory
    // of many files (the snapshot's pieces) must not cost a pattern compiled and matched per entry.
    const QFileInfo target(path);
    const QByteArray directory = nativePath(target.absolutePath());
    const QByteArray prefix = "." + nativePath(target.fileName()) + ".tmp-";
    DIR* listing = ::opendir(directory.constData());
    if (listing == nullptr)
        return;
    const std::time_t before = std::time(nullptr) - std::time_t(age.count());
    while (const dirent* entry = ::readdir(listing)) {
        // Only our own pattern, exactly: the prefix and mkostemp's six characters.
        const std::size_t length = std::strlen(entry->d_name);
        if (length != std::size_t(prefix.size()) + 6 ||
            std::memcmp(entry->d_name, prefix.constData(), prefix.size()) != 0)
            continue;
        struct stat info {};
        if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            info.st_mtime > before)
            continue;
        ::unlinkat(::dirfd(listing), entry->d_name, 0);
    }
    ::closedir(listing);
}

QString lockPathFor(const QString& path)
{
    return path + QStringLiteral(".lock");
}

namespace {

// The lock file at `lockPath`, opened (created 0600, with a 0700 parent) never through a symlink,
// and never a FIFO or device someone put in the lock's place: a regular file of ours, or the
// lock fails. `info` gets what fstat says of it.
int openLockFile(const QString& lockPath, struct stat& info)
{
    const QString directory = QFileInfo(lockPath).absolutePath();
    if (!QFileInfo::exists(directory))
        ensurePrivateDirectory(directory);
    const int fd = retryOnEintr([&] {
        return ::open(nativePath(lockPath).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                      kPrivateFileMode);
    });
    if (fd < 0)
        throw FileError(errno == ELOOP ? FileErrorCode::unsafeFile : FileErrorCode::lockFailed, lockPath, errno);
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        throw FileError(FileErrorCode::unsafeFile, lockPath);
    }
    return fd;
}

// Takes the lock (LOCK_EX or LOCK_SH) on `fd` within `timeout`. flock has no timed form: it is
// polled with a short, growing sleep so the wait stays bounded. The descriptor stays open either way.
void lockWithin(int fd, const QString& lockPath, std::chrono::milliseconds timeout, int operation = LOCK_EX)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::chrono::milliseconds pause{1};
    while (::flock(fd, operation | LOCK_NB) != 0) {
        const int error = errno;
        if (error != EWOULDBLOCK && error != EINTR)
            throw FileError(FileErrorCode::lockFailed, lockPath, error);
        if (std::chrono::steady_clock::now() >= deadline)
            throw FileError(FileErrorCode::lockTimedOut, lockPath);
        QThread::msleep(static_cast<unsigned long>(pause.count()));
        pause = std::min(pause * 2, std::chrono::milliseconds{20});
    }
}

} // namespace

FileLock::FileLock(const QString& lockPath, std::chrono::milliseconds timeout, Mode mode)
{
    struct stat info {};
    m_fd = openLockFile(lockPath, info);
    try {
        lockWithin(m_fd, lockPath, timeout, mode == Mode::shared ? LOCK_SH : LOCK_EX);
    } catch (...) {
        ::close(m_fd);
        m_fd = -1;
        throw;
    }
}

FileLock::~FileLock()
{
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }
}

KeptFileLock::KeptFileLock(QString lockPath) : m_path(std::move(lockPath)) {}

KeptFileLock::~KeptFileLock()
{
    closeFile();
}

void KeptFileLock::closeFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

KeptFileLock::Held KeptFileLock::acquire(std::chrono::milliseconds timeout)
{
    // A lock file removed or replaced since it was opened is opened again: a writer that opens
    // the path now locks the file it names, and so must this one. A few rounds always settle
    // unless something replaces the file without a pause.
    constexpr int kRounds = 4;
    for (int round = 1;; ++round) {
        if (m_fd < 0) {
            struct stat info {};
            m_fd = openLockFile(m_path, info);
            m_device = info.st_dev;
            m_inode = info.st_ino;
        }
        try {
            lockWithin(m_fd, m_path, timeout);
        } catch (...) {
            closeFile();
            throw;
        }
        struct stat named {};
        if (::lstat(nativePath(m_path).constData(), &named) == 0 && named.st_dev == m_device && named.st_ino == m_inode)
            return Held(m_fd);
        ::flock(m_fd, LOCK_UN);
        closeFile();
        if (round == kRounds)
            throw FileError(FileErrorCode::lockFailed, m_path);
    }
}

KeptFileLock::Held::Held(Held&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

KeptFileLock::Held& KeptFileLock::Held::operator=(Held&& other) noexcept
{
    if (this != &other) {
        release();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

KeptFileLock::Held::~Held()
{
    release();
}

void KeptFileLock::Held::release()
{
    if (m_fd >= 0)
        ::flock(m_fd, LOCK_UN);
    m_fd = -1;
}

std::optional<FileIdentity> identityOf(const QString& path)
{
    struct stat info {};
    if (::lstat(nativePath(path).constData(), &info) != 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw FileError(FileErrorCode::readFailed, path, errno);
    }
    return FileIdentity{std::uint64_t(info.st_dev),         std::uint64_t(info.st_ino),
                        std::int64_t(info.st_size),         std::int64_t(info.st_mtim.tv_sec),
                        std::int64_t(info.st_mtim.tv_nsec), std::int64_t(info.st_ctim.tv_sec),
                        std::int64_t(info.st_ctim.tv_nsec)};
}

void appendJsonLine(const QString& path, const QJsonObject& object)
{
    QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact);
    line.append('\n');

    FileLock lock(lockPathFor(path));
    const int fd = retryOnEintr([&] {
        return ::open(nativePath(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kPrivateFileMode);
    });
    if (fd < 0)
        throw FileError(FileErrorCode::openFailed, path, errno);
    try {
        writeAll(fd, line, path);
        if (::fsync(fd) != 0)
            throw FileError(FileErrorCode::syncFailed, path, errno);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

} // namespace files
} // namespace kestrow
