#pragma once

struct sqlite3_file;

namespace kestrow {

// A SQLite VFS over the default "unix" one that gathers the writes to a write-ahead log in
// memory and hands them to the file as one write. SQLite writes every WAL frame as two calls
// (its 24-byte header, then the page), so a commit of a few thousand pages costs twice as many
// system calls, each with its own trip through the page cache; gathered, a large commit writes
// some thirty frames at a time.
//
// Gathered bytes reach the file before anything can depend on them: before every sync, read,
// size, truncation, file control, mapping and close of the log. Under synchronous=FULL (or
// EXTRA) each commit syncs the log before it publishes the commit in the shared index, so
// another connection, in this process or another, never finds a committed frame that is not in
// the file, and a commit that returned is on disk. A process that dies with bytes still gathered
// loses only frames of a transaction that had not committed, which recovery ignores anyway. A
// write that ends without a commit writes what it gathered before it lets the log's write lock
// go, as "unix" would have, so no later writer's frames are overwritten by them.
// Under synchronous=NORMAL or OFF a commit is published without a sync, so this VFS is only for
// connections that run with FULL or EXTRA.
//
// A log can be told to defer the syncs of one thread's commits (deferSyncs): they still write every frame to the
// file before they publish, so every connection sees them, but the sync that makes them durable
// is left to the log's next sync, which covers them too, or to syncOwed(). A checkpoint never
// copies a frame into the database before it is durable, and a log closed pays what it owes.
//
// The database file itself, the shared-memory index and every other file go to "unix" as they
// are; the files stay in SQLite's format and any other connection opens them as usual.
class SqliteGatheringVfs final {
public:
    // The VFS's name, to pass to sqlite3_open_v2; registered (not as the default) at the first call.
    static const char* name();

    // Gathered bytes are written before they would pass this many: the most "unix" writes in one
    // call, as it keeps only the low 17 bits of a write's length.
    static constexpr int kMaxGatheredBytes = 0x1ffff;

    // Whether the commits made on the calling thread to `log` (a write-ahead log of this VFS, as
    // SQLITE_FCNTL_JOURNAL_POINTER gives it) leave their syncs to a later one. Commits on other
    // threads sync as ever. One log per thread: false, and nothing changed, when `log` is no log
    // of this VFS or this thread defers another's (or, for `defer` false, not this one's).
    static bool deferSyncs(sqlite3_file* log, bool defer);
    // Syncs `log` when a commit left its sync and nothing has synced the log since; an SQLite
    // result code (SQLITE_OK when nothing was owed or `log` is no log of this VFS).
    static int syncOwed(sqlite3_file* log);
};

} // namespace kestrow
