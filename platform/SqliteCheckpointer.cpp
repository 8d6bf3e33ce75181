#include "platform/SqliteCheckpointer.h"

#include <sqlite3.h>

namespace kestrow {

SqliteCheckpointer::SqliteCheckpointer(QByteArray path, const char* vfs)
    : m_path(std::move(path)), m_vfs(vfs), m_log("keychain", QStringLiteral("Keychain"))
{}

SqliteCheckpointer::~SqliteCheckpointer()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
    if (m_db)
        sqlite3_close_v2(m_db);
}

void SqliteCheckpointer::request()
{
    {
        std::lock_guard lock(m_mutex);
        m_requested = true;
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    m_wake.notify_one();
}

int SqliteCheckpointer::afterCommit(void* checkpointer, sqlite3* db, const char* schema, int frames)
{
    if (frames < kFramesBeforeCheckpoint)
        return SQLITE_OK;
    auto* self = static_cast<SqliteCheckpointer*>(checkpointer);
    // Without a connection of its own the writer copies the log itself, as SQLite would.
    if (self->m_unusable.load())
        sqlite3_wal_checkpoint(db, schema);
    else
        self->request();
    return SQLITE_OK;
}

bool SqliteCheckpointer::open()
{
    if (m_db)
        return true;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    // FULL, as the writers run: the database is synced before the log may start over.
    if (sqlite3_open_v2(m_path.constData(), &m_db, flags, m_vfs) != SQLITE_OK ||
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) != SQLITE_OK ||
        sqlite3_exec(m_db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr) != SQLITE_OK) {
        m_log.warning(QStringLiteral("Keychain checkpoints stay with the writers: %1")
                          .arg(QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : "out of memory")));
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        m_unusable = true;
        return false;
    }
    // A checkpoint of its own would be a second copy in the middle of this one.
    sqlite3_wal_autocheckpoint(m_db, 0);
    return true;
}

void SqliteCheckpointer::run()
{
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_requested || m_stopping; });
            if (m_stopping)
                return;
            m_requested = false;
        }
        if (!open())
            return;
        // Busy means another connection is checkpointing already, or a writer is restarting the
        // log: either way the frames get copied.
        const int rc = sqlite3_wal_checkpoint_v2(m_db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        if (rc != SQLITE_OK && (rc & 0xff) != SQLITE_BUSY && (rc & 0xff) != SQLITE_LOCKED)
            m_log.warning(
                QStringLiteral("Keychain checkpoint failed: %1").arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
    }
}

} // namespace kestrow
