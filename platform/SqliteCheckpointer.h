#pragma once

#include "platform/Log.h"

#include <QByteArray>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

struct sqlite3;

namespace kestrow {

// Copies a database's write-ahead log back into the database on a thread and connection of its
// own, so that a commit returns once it is durable in the log instead of also copying every page
// it wrote a second time (an import of thousands of secrets writes megabytes). The copy is a
// passive checkpoint: it never waits for, or blocks, a reader or a writer of any process, and a
// crash in the middle of it loses nothing, since the log keeps every frame until it is done.
class SqliteCheckpointer final {
public:
    // How many frames in the log make a commit ask for a checkpoint: SQLite's own default.
    static constexpr int kFramesBeforeCheckpoint = 1000;

    // `path` in the file system's encoding, opened through `vfs` (null: the default).
    SqliteCheckpointer(QByteArray path, const char* vfs);
    // Waits for a checkpoint under way; one only asked for is left to the next connection.
    ~SqliteCheckpointer();
    SqliteCheckpointer(const SqliteCheckpointer&) = delete;
    SqliteCheckpointer& operator=(const SqliteCheckpointer&) = delete;

    // Asks for a checkpoint soon; asks while one runs make one more after it, not one each.
    void request();
    // For sqlite3_wal_hook with this checkpointer as its argument: asks once the log is long.
    static int afterCommit(void* checkpointer, sqlite3* db, const char* schema, int frames);

private:
    void run();
    // Opens the thread's own connection when it has none; false (and logged) when it cannot.
    bool open();

    QByteArray m_path;
    const char* m_vfs;
    Logger m_log;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_requested = false;
    bool m_stopping = false;
    // Started by the first request: most processes never write enough to need it.
    std::thread m_thread;
    sqlite3* m_db = nullptr; // the thread's alone
    // Its connection could not be opened: commits copy the log themselves from then on.
    std::atomic<bool> m_unusable = false;
};

} // namespace kestrow
