#include "platform/SqliteGatheringVfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>

namespace kestrow {

namespace {

// One open file: ours in front, the "unix" file behind it in the same allocation. Plain data
// only, since SQLite allocates and frees the bytes itself.
struct GatheringFile {
    sqlite3_file base; // first: SQLite sees only this
    sqlite3_file* real;
    bool gathers; // a write-ahead log
    // sqlite3_malloc'd, `capacity` bytes, kept while the file is open. It never grows past
    // kMaxGatheredBytes; given back after a large commit, it would be grown again by doubling,
    // with a copy of what is gathered at every step, by every large commit after it.
    char* buffer;
    sqlite3_int64 capacity;
    sqlite3_int64 start; // the file offset of buffer[0]
    sqlite3_int64 used;
    // A gathered run the file refused, from `lostFrom` on: SQLite took those writes as done.
    int lostError;
    sqlite3_int64 lostFrom;
    // A log's database file and a database file's log, while both are open.
    GatheringFile* partner;
    // Whether a sync a commit left (SqliteGatheringVfs::deferSyncs) is still owed, with the
    // flags it was asked with.
    bool syncOwed;
    int owedFlags;
};

constexpr std::size_t kRealFileOffset =
    (sizeof(GatheringFile) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
// The log whose commits on this thread leave their syncs to a later one; compared, never used.
thread_local const sqlite3_file* t_deferredLog = nullptr;

GatheringFile* of(sqlite3_file* file)
{
    return reinterpret_cast<GatheringFile*>(file);
}
sqlite3_file* realOf(sqlite3_file* file)
{
    return of(file)->real;
}
const sqlite3_io_methods* realMethods(sqlite3_file* file)
{
    return realOf(file)->pMethods;
}

// The sync a commit left, when one is owed: one sync of the log makes every frame before it
// durable.
int payOwedSync(GatheringFile* log)
{
    if (!log->syncOwed)
        return SQLITE_OK;
    const int rc = log->real->pMethods->xSync(log->real, log->owedFlags);
    if (rc == SQLITE_OK)
        log->syncOwed = false;
    return rc;
}

// Writes what is gathered. A run the file refuses is remembered as lost: SQLite may already have
// indexed its frames, and a transaction that went on to commit after them would commit pages
// that are not in the log. So everything that would rely on those bytes fails with the write's
// error (see `lostBeyond`) until SQLite writes its frames anew from there or before, as it does
// after rolling the transaction or a savepoint back.
int flush(GatheringFile* file)
{
    if (file->used == 0)
        return SQLITE_OK;
    const int rc = file->real->pMethods->xWrite(file->real, file->buffer, int(file->used), file->start);
    if (rc != SQLITE_OK && (file->lostError == SQLITE_OK || file->start < file->lostFrom)) {
        file->lostError = rc;
        file->lostFrom = file->start;
    }
    file->used = 0;
    return rc;
}

// The error of a lost run when [offset, end) reaches into it, else SQLITE_OK.
int lostBeyond(const GatheringFile* file, sqlite3_int64 end)
{
    return file->lostError != SQLITE_OK && end > file->lostFrom ? file->lostError : SQLITE_OK;
}

void releaseBuffer(GatheringFile* file)
{
    sqlite3_free(file->buffer);
    file->buffer = nullptr;
    file->capacity = 0;
}

// What must hold before the file is used as a whole (synced, sized, mapped, controlled): every
// gathered byte written and none lost.
int settle(sqlite3_file* handle)
{
    GatheringFile* file = of(handle);
    if (!file->gathers)
        return SQLITE_OK;
    if (const int rc = flush(file); rc != SQLITE_OK)
        return rc;
    return file->lostError;
}

// Room for `bytes` gathered bytes in all; false when the buffer cannot grow.
bool reserve(GatheringFile* file, sqlite3_int64 bytes)
{
    if (bytes <= file->capacity)
        return true;
    const sqlite3_int64 grown =
        std::min<sqlite3_int64>(std::max(bytes, file->capacity * 2), SqliteGatheringVfs::kMaxGatheredBytes);
    void* buffer = sqlite3_realloc64(file->buffer, sqlite3_uint64(grown));
    if (!buffer)
        return false;
    file->buffer = static_cast<char*>(buffer);
    file->capacity = grown;
    return true;
}

int fileWrite(sqlite3_file* handle, const void* data, int amount, sqlite3_int64 offset)
{
    GatheringFile* file = of(handle);
    if (!file->gathers) {
        // Only a checkpoint writes the database file of a log: the frames it copies must be on
        // disk first, or a crash in the middle of the copy leaves a page torn with nothing to
        // repair it from.
        if (file->partner)
            if (const int rc = payOwedSync(file->partner); rc != SQLITE_OK)
                return rc;
        return realMethods(handle)->xWrite(file->real, data, amount, offset);
    }
    // Frames written anew from where the lost run began (or before) replace it.
    if (file->lostError != SQLITE_OK) {
        if (offset > file->lostFrom)
            return file->lostError;
        file->lostError = SQLITE_OK;
    }
    const sqlite3_int64 end = file->start + file->used;
    // SQLite appends frames in order, and rewrites a frame of the open transaction in place when
    // the same page changes again: both land inside or at the end of what is gathered. Any
    // other write begins a run of its own.
    const bool joins = file->used > 0 && offset >= file->start && offset <= end;
    const sqlite3_int64 needed = joins ? std::max(end, offset + amount) - file->start : amount;
    if (!joins || needed > SqliteGatheringVfs::kMaxGatheredBytes) {
        if (const int rc = flush(file); rc != SQLITE_OK)
            return rc;
        file->start = offset;
    }
    const sqlite3_int64 at = offset - file->start;
    if (!reserve(file, at + amount)) {
        // Too large to gather, or no memory to gather into: the write goes straight through.
        if (const int rc = flush(file); rc != SQLITE_OK)
            return rc;
        return realMethods(handle)->xWrite(file->real, data, amount, offset);
    }
    std::memcpy(file->buffer + at, data, std::size_t(amount));
    file->used = std::max(file->used, at + amount);
    return SQLITE_OK;
}

int fileClose(sqlite3_file* handle)
{
    GatheringFile* file = of(handle);
    if (file->partner)
        file->partner->partner = nullptr;
    int settled = settle(handle);
    if (settled == SQLITE_OK && file->gathers)
        settled = payOwedSync(file);
    releaseBuffer(file);
    const int closed = realMethods(handle)->xClose(file->real);
    return settled != SQLITE_OK ? settled : closed;
}

int fileRead(sqlite3_file* handle, void* data, int amount, sqlite3_int64 offset)
{
    GatheringFile* file = of(handle);
    if (file->gathers) {
        // Frames before a lost run are read as usual: rolling a savepoint back reads them.
        if (const int rc = flush(file); rc != SQLITE_OK)
            return rc;
        if (const int rc = lostBeyond(file, offset + amount); rc != SQLITE_OK)
            return rc;
    }
    return realMethods(handle)->xRead(file->real, data, amount, offset);
}

int fileTruncate(sqlite3_file* handle, sqlite3_int64 size)
{
    GatheringFile* file = of(handle);
    if (file->gathers) {
        if (const int rc = flush(file); rc != SQLITE_OK)
            return rc;
        // Cut off before it, a lost run no longer matters.
        if (size <= file->lostFrom)
            file->lostError = SQLITE_OK;
        if (const int rc = lostBeyond(file, size); rc != SQLITE_OK)
            return rc;
    }
    return realMethods(handle)->xTruncate(file->real, size);
}

int fileSync(sqlite3_file* handle, int flags)
{
    GatheringFile* file = of(handle);
    if (const int rc = settle(handle); rc != SQLITE_OK)
        return rc;
    // The frames are in the file, so every connection sees the commit; only their way to the
    // disk waits for the next sync.
    if (file->gathers && handle == t_deferredLog) {
        file->syncOwed = true;
        file->owedFlags = flags;
        return SQLITE_OK;
    }
    const int rc = realMethods(handle)->xSync(file->real, flags);
    if (rc == SQLITE_OK)
        file->syncOwed = false;
    return rc;
}

int fileSize(sqlite3_file* handle, sqlite3_int64* size)
{
    if (const int rc = settle(handle); rc != SQLITE_OK)
        return rc;
    return realMethods(handle)->xFileSize(realOf(handle), size);
}

int fileLock(sqlite3_file* handle, int level)
{
    return realMethods(handle)->xLock(realOf(handle), level);
}
int fileUnlock(sqlite3_file* handle, int level)
{
    return realMethods(handle)->xUnlock(realOf(handle), level);
}

int fileCheckReservedLock(sqlite3_file* handle, int* reserved)
{
    return realMethods(handle)->xCheckReservedLock(realOf(handle), reserved);
}

int fileControl(sqlite3_file* handle, int op, void* argument)
{
    // A size hint or chunk size acts on the file's size, which must count every byte written.
    if (const int rc = settle(handle); rc != SQLITE_OK)
        return rc;
    return realMethods(handle)->xFileControl(realOf(handle), op, argument);
}

int fileSectorSize(sqlite3_file* handle)
{
    return realMethods(handle)->xSectorSize(realOf(handle));
}

int fileDeviceCharacteristics(sqlite3_file* handle)
{
    return realMethods(handle)->xDeviceCharacteristics(realOf(handle));
}

int fileShmMap(sqlite3_file* handle, int region, int size, int extend, void volatile** memory)
{
    return realMethods(handle)->xShmMap(realOf(handle), region, size, extend, memory);
}

// The first of the shared-memory index's locks is the log's write lock.
constexpr int kWriteLock = 0;

int fileShmLock(sqlite3_file* handle, int offset, int count, int flags)
{
    // A write that ends without a commit (rolled back, or failed) leaves its frames gathered; they
    // go to the file while the lock is still held, as "unix" would have written them, since the
    // next writer, in any process, may put its own frames where they lie. What is lost then no
    // longer matters: the next transaction writes from the last commit on.
    GatheringFile* log = of(handle)->partner;
    if (log && offset == kWriteLock && (flags & SQLITE_SHM_UNLOCK) && (flags & SQLITE_SHM_EXCLUSIVE)) {
        flush(log);
        log->lostError = SQLITE_OK;
    }
    return realMethods(handle)->xShmLock(realOf(handle), offset, count, flags);
}

void fileShmBarrier(sqlite3_file* handle)
{
    realMethods(handle)->xShmBarrier(realOf(handle));
}

int fileShmUnmap(sqlite3_file* handle, int deleteFlag)
{
    return realMethods(handle)->xShmUnmap(realOf(handle), deleteFlag);
}

int fileFetch(sqlite3_file* handle, sqlite3_int64 offset, int amount, void** pages)
{
    *pages = nullptr;
    if (const int rc = settle(handle); rc != SQLITE_OK)
        return rc;
    return realMethods(handle)->xFetch(realOf(handle), offset, amount, pages);
}

int fileUnfetch(sqlite3_file* handle, sqlite3_int64 offset, void* pages)
{
    return realMethods(handle)->xUnfetch(realOf(handle), offset, pages);
}

// Version 3, as "unix" has: the shared-memory index and memory mapping go straight through.
constexpr sqlite3_io_methods kMethods = {
    .iVersion = 3,
    .xClose = fileClose,
    .xRead = fileRead,
    .xWrite = fileWrite,
    .xTruncate = fileTruncate,
    .xSync = fileSync,
    .xFileSize = fileSize,
    .xLock = fileLock,
    .xUnlock = fileUnlock,
    .xCheckReservedLock = fileCheckReservedLock,
    .xFileControl = fileControl,
    .xSectorSize = fileSectorSize,
    .xDeviceCharacteristics = fileDeviceCharacteristics,
    .xShmMap = fileShmMap,
    .xShmLock = fileShmLock,
    .xShmBarrier = fileShmBarrier,
    .xShmUnmap = fileShmUnmap,
    .xFetch = fileFetch,
    .xUnfetch = fileUnfetch,
};

int vfsOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* handle, int flags, int* outFlags)
{
    auto* below = static_cast<sqlite3_vfs*>(vfs->pAppData);
    GatheringFile* file = of(handle);
    std::memset(file, 0, sizeof *file);
    file->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(handle) + kRealFileOffset);
    const int rc = below->xOpen(below, name, file->real, flags, outFlags);
    // SQLite closes a file whose methods are set even when its opening failed.
    handle->pMethods = file->real->pMethods ? &kMethods : nullptr;
    file->gathers = (flags & SQLITE_OPEN_WAL) != 0;
    if (file->gathers && rc == SQLITE_OK) {
        // SQLite opens a log only for a database it has open, through the same VFS.
        sqlite3_file* database = sqlite3_database_file_object(name);
        if (database && database->pMethods == &kMethods) {
            file->partner = of(database);
            file->partner->partner = file;
        }
    }
    return rc;
}

// Everything but opening is the "unix" VFS's own.
sqlite3_vfs* below(sqlite3_vfs* vfs)
{
    return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

int vfsDelete(sqlite3_vfs* vfs, const char* name, int syncDirectory)
{
    return below(vfs)->xDelete(below(vfs), name, syncDirectory);
}
int vfsAccess(sqlite3_vfs* vfs, const char* name, int flags, int* result)
{
    return below(vfs)->xAccess(below(vfs), name, flags, result);
}
int vfsFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out)
{
    return below(vfs)->xFullPathname(below(vfs), name, size, out);
}
void* vfsDlOpen(sqlite3_vfs* vfs, const char* name)
{
    return below(vfs)->xDlOpen(below(vfs), name);
}
void vfsDlError(sqlite3_vfs* vfs, int size, char* message)
{
    below(vfs)->xDlError(below(vfs), size, message);
}
void (*vfsDlSym(sqlite3_vfs* vfs, void* library, const char* symbol))(void)
{
    return below(vfs)->xDlSym(below(vfs), library, symbol);
}
void vfsDlClose(sqlite3_vfs* vfs, void* library)
{
    below(vfs)->xDlClose(below(vfs), library);
}
int vfsRandomness(sqlite3_vfs* vfs, int size, char* out)
{
    return below(vfs)->xRandomness(below(vfs), size, out);
}
int vfsSleep(sqlite3_vfs* vfs, int microseconds)
{
    return below(vfs)->xSleep(below(vfs), microseconds);
}
int vfsCurrentTime(sqlite3_vfs* vfs, double* now)
{
    return below(vfs)->xCurrentTime(below(vfs), now);
}
int vfsLastError(sqlite3_vfs* vfs, int size, char* message)
{
    return below(vfs)->xGetLastError(below(vfs), size, message);
}
int vfsCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* now)
{
    return below(vfs)->xCurrentTimeInt64(below(vfs), now);
}

constexpr const char* kName = "kestrow-gathered-wal";

// The log behind `file`, when it is one of ours.
GatheringFile* logOf(sqlite3_file* file)
{
    if (!file || file->pMethods != &kMethods || !of(file)->gathers)
        return nullptr;
    return of(file);
}

} // namespace

bool SqliteGatheringVfs::deferSyncs(sqlite3_file* log, bool defer)
{
    if (!defer) {
        if (t_deferredLog != log)
            return false;
        t_deferredLog = nullptr;
        return true;
    }
    if (!logOf(log) || t_deferredLog)
        return false;
    t_deferredLog = log;
    return true;
}

int SqliteGatheringVfs::syncOwed(sqlite3_file* log)
{
    GatheringFile* file = logOf(log);
    return file ? payOwedSync(file) : SQLITE_OK;
}

const char* SqliteGatheringVfs::name()
{
    static std::once_flag once;
    static sqlite3_vfs vfs{};
    std::call_once(once, [] {
        sqlite3_vfs* base = sqlite3_vfs_find("unix");
        if (!base)
            return; // opening with the name then fails, and says so
        // Version 2: the system-call overrides of version 3 are for SQLite's own tests.
        vfs.iVersion = 2;
        vfs.szOsFile = int(kRealFileOffset) + base->szOsFile;
        vfs.mxPathname = base->mxPathname;
        vfs.zName = kName;
        vfs.pAppData = base;
        vfs.xOpen = vfsOpen;
        vfs.xDelete = vfsDelete;
        vfs.xAccess = vfsAccess;
        vfs.xFullPathname = vfsFullPathname;
        vfs.xDlOpen = vfsDlOpen;
        vfs.xDlError = vfsDlError;
        vfs.xDlSym = vfsDlSym;
        vfs.xDlClose = vfsDlClose;
        vfs.xRandomness = vfsRandomness;
        vfs.xSleep = vfsSleep;
        vfs.xCurrentTime = vfsCurrentTime;
        vfs.xGetLastError = vfsLastError;
        vfs.xCurrentTimeInt64 = vfsCurrentTimeInt64;
        sqlite3_vfs_register(&vfs, 0);
    });
    return kName;
}

} // namespace kestrow
