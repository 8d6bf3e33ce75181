#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>
#include <sys/types.h>

namespace kestrow {

enum class FileErrorCode {
    createDirectoryFailed,
    openFailed,
    writeFailed,
    syncFailed,
    renameFailed,
    readFailed,
    lockFailed,
    lockTimedOut,
    unsafeFile, // a symlink, not a regular file, another owner, too wide a mode, or too large
};

class FileError final : public CodedError<FileErrorCode> {
public:
    // The path is part of the text; file contents never are.
    FileError(FileErrorCode code, const QString& path, int osError = 0);
    int osError() const noexcept { return m_osError; }

private:
    int m_osError;
};

namespace files {

inline constexpr mode_t kPrivateDirectoryMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;

// Creates the directory and any missing parents with mode 0700 and sets the leaf to 0700 if it
// already exists. Throws FileError(createDirectoryFailed).
void ensurePrivateDirectory(const QString& path);

// Replaces path with data so that a reader sees either the old or the new bytes, never a mix,
// and a crash right after the call returns keeps the new bytes: a temporary file created with
// `mode` in the same directory, written, fsynced, renamed over the target, then the directory
// fsynced. The parent directory is created 0700 when missing. Throws FileError.
void writeFileAtomically(const QString& path, const QByteArray& data, mode_t mode = kPrivateFileMode);

// The same, and the files open on `alsoSynced` (written, not yet synced: new files the data
// names) are synced alongside the temporary file, side by side, all before the rename: whoever
// reads the new bytes, even after a crash, finds those files whole. Syncs that wait side by side
// share the disk's flushes instead of queueing one after the other.
void writeFileAtomically(const QString& path, const QByteArray& data, mode_t mode, const std::vector<int>& alsoSynced);
// The same, and `replaced` is called once the new bytes stand in place of the old, before the
// directory is synced: readers already see them, and after a crash the file holds the old
// bytes or the new ones. An error after that is thrown as before, once `replaced` returned.
void writeFileAtomically(const QString& path, const QByteArray& data, mode_t mode, const std::vector<int>& alsoSynced,
                         const std::function<void()>& replaced);
// Replaces path with data for readers only: they see the old or the new bytes, never a mix, and
// a writer killed at any moment leaves one or the other, but nothing is synced, so after a crash
// of the machine the file may hold the old bytes, the new ones, or be empty. For files derived from
// durable data and written again from it, whose readers treat a file they cannot read as absent.
// `replaced` is called once the new bytes stand. Abandoned temporary files beside the target are
// swept first unless `sweepAbandoned` is false (a writer that replaces one file again and again
// sweeps now and then instead). Throws FileError.
void replaceFileForReaders(const QString& path, const QByteArray& data, mode_t mode = kPrivateFileMode,
                           const std::function<void()>& replaced = {}, bool sweepAbandoned = true);

// What tells one file from another at a path: the file found there with the same identity later
// is that very file, unchanged meanwhile. A rename over it gives another inode, and a write or a
// mode change moves its change time (so only a change within the file system's clock tick that
// also keeps the size could go unseen, which no writer of ours makes: they replace files whole).
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};
// The identity of what stands at `path` (a symlink's own, never its target's), or nullopt when
// nothing does. Throws FileError(readFailed) when it cannot be looked at.
std::optional<FileIdentity> identityOf(const QString& path);

// The whole file, or nullopt when it does not exist. Throws FileError(readFailed) otherwise.
std::optional<QByteArray> readFileIfExists(const QString& path);
// The same, for a file that may hold at most `maxBytes`: a larger one throws
// FileError(readFailed) with osError EFBIG after reading no more than maxBytes + 1 bytes.
std::optional<QByteArray> readFileIfExists(const QString& path, qint64 maxBytes);

// Reads a small file that only this user should control (a key file, a status file): opened
// without following a symlink and without blocking (a FIFO in its place cannot stall us), and
// refused with FileError(unsafeFile) unless it is a regular file owned by us, of at most
// `maxSize` bytes and, with `ownerOnly`, of a mode that grants nothing to group or others.
// nullopt when it does not exist. The caller wipes the bytes when they are secret; a read that
// fails midway wipes what it had.
std::optional<QByteArray> readOwnedFile(const QString& path, qsizetype maxSize, bool ownerOnly);

// Sets an existing file's mode through a descriptor opened without following a symlink, so the
// mode lands on the file the path named and never on what a symlink points at. Throws FileError.
void setFileMode(const QString& path, mode_t mode);

// Removes what killed writers left: temporary files of writeFileAtomically's own pattern for
// `path` (".<name>.tmp-XXXXXX" beside it) untouched for longer than `age`. Never fails.
void removeStaleTemporaryFiles(const QString& path, std::chrono::seconds age = std::chrono::seconds(60));

// An exclusive flock on a lock file, held for a read-modify-write of a file other processes
// share. The lock file is created 0600 (with a 0700 parent) and kept. Waiting is bounded:
// FileError(lockTimedOut) after `timeout`. The lock is released when the guard is destroyed.
// A reader that only needs whole lines, never a half-done rewrite, may take it shared: readers
// then run side by side and wait only for a writer.
class FileLock final {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{10'000};
    enum class Mode { exclusive, shared };

    explicit FileLock(const QString& lockPath, std::chrono::milliseconds timeout = kDefaultTimeout,
                      Mode mode = Mode::exclusive);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int m_fd = -1;
};

// The same lock for a writer that takes it again and again: the lock file is opened once and kept,
// so each turn costs a flock and a look at the path instead of an open and a close. A lock file
// removed or replaced meanwhile is opened again, so two writers never lock two files of one path.
// Turns are taken one at a time; a turn may end on another thread than the one that began it.
class KeptFileLock final {
public:
    // The lock held for one turn, until the guard goes or release().
    class Held {
    public:
        Held() = default;
        Held(Held&& other) noexcept;
        Held& operator=(Held&& other) noexcept;
        ~Held();
        void release();
        bool holds() const { return m_fd >= 0; }

    private:
        friend class KeptFileLock;
        explicit Held(int fd) : m_fd(fd) {}
        int m_fd = -1;
    };

    explicit KeptFileLock(QString lockPath);
    // Closes the file; a turn still held must have ended before.
    ~KeptFileLock();
    KeptFileLock(const KeptFileLock&) = delete;
    KeptFileLock& operator=(const KeptFileLock&) = delete;

    // Waits for the lock as FileLock does and throws as it does.
    Held acquire(std::chrono::milliseconds timeout = FileLock::kDefaultTimeout);

private:
    void closeFile();

    QString m_path;
    int m_fd = -1;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

// The lock file that guards `path`: the same path with ".lock" appended.
QString lockPathFor(const QString& path);

// Appends one compact JSON object and a newline to a JSON Lines file, under the file's lock, so
// lines from several processes never interleave. The file is created 0600. Throws FileError.
void appendJsonLine(const QString& path, const QJsonObject& object);

} // namespace files
} // namespace kestrow
