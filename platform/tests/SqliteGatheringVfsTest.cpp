// The VFS that gathers write-ahead log writes: what it holds back, what makes it write, and a
// database written through it as any other connection reads it.
#include "platform/SqliteGatheringVfs.h"

#include "testing/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

using namespace kestrow;

namespace {

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// One file opened straight through the VFS, as SQLite opens it.
class OpenedFile final {
public:
    OpenedFile(const QString& databasePath, int kind)
        : m_vfs(sqlite3_vfs_find(SqliteGatheringVfs::name())),
          m_names(sqlite3_create_filename(QFile::encodeName(databasePath).constData(),
                                          QFile::encodeName(databasePath + "-journal").constData(),
                                          QFile::encodeName(databasePath + "-wal").constData(), 0, nullptr),
                  sqlite3_free_filename),
          m_storage(std::size_t(m_vfs->szOsFile) / sizeof(std::max_align_t) + 1)
    {
        sqlite3_filename name = kind == SQLITE_OPEN_WAL ? sqlite3_filename_wal(m_names.get()) : m_names.get();
        int outFlags = 0;
        m_openResult = m_vfs->xOpen(m_vfs, name, file(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | kind, &outFlags);
    }
    ~OpenedFile() { close(); }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    int openResult() const { return m_openResult; }
    sqlite3_file* file() { return reinterpret_cast<sqlite3_file*>(m_storage.data()); }
    const sqlite3_io_methods& methods() { return *file()->pMethods; }
    int write(const QByteArray& bytes, sqlite3_int64 offset)
    {
        return methods().xWrite(file(), bytes.constData(), int(bytes.size()), offset);
    }
    int close()
    {
        if (m_closed || !file()->pMethods)
            return SQLITE_OK;
        m_closed = true;
        return methods().xClose(file());
    }

private:
    sqlite3_vfs* m_vfs;
    std::unique_ptr<const char, void (*)(sqlite3_filename)> m_names;
    std::vector<std::max_align_t> m_storage;
    int m_openResult = SQLITE_ERROR;
    bool m_closed = false;
};

class SqliteGatheringVfsTest : public kestrow::testing::TempHomeTest {
protected:
    void SetUp() override
    {
        ASSERT_NE(sqlite3_vfs_find(SqliteGatheringVfs::name()), nullptr);
        // The "unix" VFS takes a log's mode from its database, which must exist.
        QFile database(databasePath());
        ASSERT_TRUE(database.open(QIODevice::WriteOnly));
    }
    QString databasePath() const { return home.path() + "/store.db"; }
    QString logPath() const { return databasePath() + "-wal"; }
};

// Three appends and a rewrite inside them, as SQLite writes a log: frames in order, and a page
// changed again within the open transaction rewritten where its frame lies.
void writeFrames(OpenedFile& log)
{
    ASSERT_EQ(log.write("aaaa", 0), SQLITE_OK);
    ASSERT_EQ(log.write("bbbbbbbb", 4), SQLITE_OK);
    ASSERT_EQ(log.write("cccc", 12), SQLITE_OK);
    ASSERT_EQ(log.write("XX", 6), SQLITE_OK);
}

TEST_F(SqliteGatheringVfsTest, GatheredLogBytesReachTheFileBeforeAnythingThatCanSeeThem)
{
    const struct {
        const char* name;
        // The call after the writes; it checks what the call itself answered.
        std::function<void(OpenedFile&)> call;
        QByteArray fileAfter;
    } cases[] = {
        {"sync",
         [](OpenedFile& log) { EXPECT_EQ(log.methods().xSync(log.file(), SQLITE_SYNC_FULL), SQLITE_OK); },
         "aaaabbXXbbbbcccc"},
        {"read",
         [](OpenedFile& log) {
             char bytes[8] = {};
             ASSERT_EQ(log.methods().xRead(log.file(), bytes, 8, 4), SQLITE_OK);
             EXPECT_EQ(QByteArray(bytes, 8), "bbXXbbbb");
         },
         "aaaabbXXbbbbcccc"},
        {"size",
         [](OpenedFile& log) {
             sqlite3_int64 size = 0;
             ASSERT_EQ(log.methods().xFileSize(log.file(), &size), SQLITE_OK);
             EXPECT_EQ(size, 16);
         },
         "aaaabbXXbbbbcccc"},
        {"truncate",
         [](OpenedFile& log) { EXPECT_EQ(log.methods().xTruncate(log.file(), 10), SQLITE_OK); },
         "aaaabbXXbb"},
        {"file control",
         [](OpenedFile& log) {
             sqlite3_int64 hint = 16;
             EXPECT_EQ(log.methods().xFileControl(log.file(), SQLITE_FCNTL_SIZE_HINT, &hint), SQLITE_OK);
         },
         "aaaabbXXbbbbcccc"},
        {"close", [](OpenedFile& log) { EXPECT_EQ(log.close(), SQLITE_OK); }, "aaaabbXXbbbbcccc"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        QFile::remove(logPath());
        OpenedFile log(databasePath(), SQLITE_OPEN_WAL);
        ASSERT_EQ(log.openResult(), SQLITE_OK);
        writeFrames(log);
        EXPECT_EQ(fileBytes(logPath()), "") << "the writes were not gathered";
        row.call(log);
        EXPECT_EQ(fileBytes(logPath()), row.fileAfter);
    }
}

TEST_F(SqliteGatheringVfsTest, AWriteAwayFromTheGatheredRunWritesTheRunFirst)
{
    OpenedFile log(databasePath(), SQLITE_OPEN_WAL);
    ASSERT_EQ(log.openResult(), SQLITE_OK);
    ASSERT_EQ(log.write("aaaa", 0), SQLITE_OK);
    ASSERT_EQ(log.write("zz", 10), SQLITE_OK); // past the end, leaving a gap
    EXPECT_EQ(fileBytes(logPath()), "aaaa");
    ASSERT_EQ(log.write("yy", 2), SQLITE_OK); // before the run now gathered
    EXPECT_EQ(fileBytes(logPath()), QByteArray("aaaa\0\0\0\0\0\0zz", 12));
    ASSERT_EQ(log.methods().xSync(log.file(), SQLITE_SYNC_NORMAL), SQLITE_OK);
    EXPECT_EQ(fileBytes(logPath()), QByteArray("aayy\0\0\0\0\0\0zz", 12));
}

TEST_F(SqliteGatheringVfsTest, ARunIsWrittenBeforeItWouldPassWhatOneWriteTakes)
{
    OpenedFile log(databasePath(), SQLITE_OPEN_WAL);
    ASSERT_EQ(log.openResult(), SQLITE_OK);
    // The log's 32-byte header, then frames of a 4,096-byte page: a 24-byte header, then the page.
    const QByteArray header(24, 'h');
    const QByteArray page(4096, 'p');
    ASSERT_EQ(log.write(QByteArray(32, 'w'), 0), SQLITE_OK);
    sqlite3_int64 offset = 32;
    for (int frame = 0; frame < 40; ++frame) {
        ASSERT_EQ(log.write(header, offset), SQLITE_OK);
        ASSERT_EQ(log.write(page, offset + 24), SQLITE_OK);
        offset += 24 + 4096;
    }
    // 32 + 31 * 4,120 + 24 = 127,776 bytes went in one write, as the next page would have taken
    // the run past 131,071; the nine frames after it wait.
    const QByteArray written = fileBytes(logPath());
    EXPECT_EQ(written.size(), 127'776);
    EXPECT_TRUE(written.startsWith(QByteArray(32, 'w') + header + page));
    EXPECT_TRUE(written.endsWith(page + header));
    sqlite3_int64 size = 0;
    ASSERT_EQ(log.methods().xFileSize(log.file(), &size), SQLITE_OK);
    EXPECT_EQ(size, 32 + 40 * 4120);
    EXPECT_TRUE(fileBytes(logPath()).endsWith(header + page));
}

// Files of this process may grow to `bytes` while it lives; a write past that fails with EFBIG.
class FileSizeLimit final {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, m_previous.rlim_max};
        m_set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool isSet() const { return m_set; }

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = nullptr;
    bool m_set = false;
};

// SQLite took the gathered writes as done, so once the file refuses them nothing that relies on
// them may succeed, until the frames are written anew from where the refused run began.
TEST_F(SqliteGatheringVfsTest, ARunTheFileRefusesFailsWhatReliesOnItUntilItIsWrittenAnew)
{
    OpenedFile log(databasePath(), SQLITE_OPEN_WAL);
    ASSERT_EQ(log.openResult(), SQLITE_OK);
    const auto sync = [&] { return log.methods().xSync(log.file(), SQLITE_SYNC_NORMAL); };
    const auto read = [&](sqlite3_int64 offset, int amount, QByteArray* bytes) {
        bytes->resize(amount);
        return log.methods().xRead(log.file(), bytes->data(), amount, offset);
    };
    {
        FileSizeLimit limit(8192);
        ASSERT_TRUE(limit.isSet());
        ASSERT_EQ(log.write(QByteArray(4096, 'a'), 0), SQLITE_OK);
        ASSERT_EQ(sync(), SQLITE_OK);
        // A run of 8,192 bytes from 4,096: the file takes its first half and refuses the rest.
        ASSERT_EQ(log.write(QByteArray(4096, 'b'), 4096), SQLITE_OK);
        ASSERT_EQ(log.write(QByteArray(4096, 'c'), 8192), SQLITE_OK);
        EXPECT_EQ(sync(), SQLITE_IOERR_WRITE);
        EXPECT_EQ(sync(), SQLITE_IOERR_WRITE) << "a second sync must not pass over the lost bytes";
        sqlite3_int64 size = 0;
        EXPECT_EQ(log.methods().xFileSize(log.file(), &size), SQLITE_IOERR_WRITE);
        EXPECT_EQ(log.write(QByteArray(24, 'e'), 12288), SQLITE_IOERR_WRITE) << "a frame after the lost ones";
        QByteArray bytes;
        EXPECT_EQ(read(0, 4096, &bytes), SQLITE_OK) << "the bytes before the lost run are good";
        EXPECT_EQ(bytes, QByteArray(4096, 'a'));
        EXPECT_EQ(read(4000, 200, &bytes), SQLITE_IOERR_WRITE);
        // Written anew from where the lost run began.
        ASSERT_EQ(log.write(QByteArray(100, 'd'), 4096), SQLITE_OK);
        EXPECT_EQ(sync(), SQLITE_OK);
    }
    EXPECT_EQ(fileBytes(logPath()), QByteArray(4096, 'a') + QByteArray(100, 'd') + QByteArray(3996, 'b'));
}

TEST_F(SqliteGatheringVfsTest, TheDatabaseFileItselfIsWrittenAtOnce)
{
    OpenedFile database(databasePath(), SQLITE_OPEN_MAIN_DB);
    ASSERT_EQ(database.openResult(), SQLITE_OK);
    ASSERT_EQ(database.write("dddd", 0), SQLITE_OK);
    EXPECT_EQ(fileBytes(databasePath()), "dddd");
}

// Runs SQL and returns the first column of the first row as text.
std::string firstValue(sqlite3* db, const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    std::string value = "<no row>";
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
        return std::string("<") + sqlite3_errmsg(db) + ">";
    if (const int rc = sqlite3_step(statement); rc == SQLITE_ROW)
        value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    else if (rc != SQLITE_DONE)
        value = std::string("<") + sqlite3_errmsg(db) + ">";
    sqlite3_finalize(statement);
    return value;
}

// A transaction larger than the page cache spills frames into the log and reads them back before
// its commit; the log restarts from its start after a checkpoint; and a plain connection that
// stays open beside the writer reads every commit the moment it returns.
TEST_F(SqliteGatheringVfsTest, ADatabaseWrittenThroughItReadsTheSameFromAnyConnection)
{
    QFile::remove(databasePath());
    const QByteArray path = QFile::encodeName(databasePath());
    sqlite3* writer = nullptr;
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.constData(), &writer, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              SqliteGatheringVfs::name()),
              SQLITE_OK);
    const auto run = [&](const char* sql) {
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(writer, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
        sqlite3_free(message);
    };
    run("PRAGMA synchronous=FULL; PRAGMA journal_mode=WAL; PRAGMA cache_size=16;"
        "CREATE TABLE rows (id INTEGER PRIMARY KEY, value BLOB NOT NULL);");
    ASSERT_EQ(sqlite3_open_v2(path.constData(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    EXPECT_EQ(firstValue(reader, "SELECT count(*) FROM rows"), "0");

    run("BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
        " INSERT INTO rows (id, value) SELECT i, randomblob(300) FROM n;"
        " UPDATE rows SET value = zeroblob(310) WHERE id % 7 = 0;");
    // Read back inside the transaction, from pages that went to the log.
    EXPECT_EQ(firstValue(writer, "SELECT sum(length(value)) FROM rows"), "904280");
    run("COMMIT");
    EXPECT_EQ(firstValue(reader, "SELECT count(*) || ' ' || sum(length(value)) FROM rows"), "3000 904280");

    run("PRAGMA wal_checkpoint(TRUNCATE)");
    EXPECT_EQ(QFileInfo(logPath()).size(), 0);
    run("DELETE FROM rows WHERE id > 1000");
    EXPECT_EQ(firstValue(reader, "SELECT count(*) FROM rows"), "1000");
    EXPECT_EQ(firstValue(reader, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(firstValue(reader, "PRAGMA journal_mode"), "wal");
    sqlite3_close(reader);
    sqlite3_close(writer);
}

} // namespace
