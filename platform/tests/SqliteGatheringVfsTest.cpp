// The VFS that gathers write-ahead log writes: what it holds back, what makes it write, and a
// database written through it as any other connection reads it.
#include "platform/SqliteGatheringVfs.h"

#include "testing/PeerProcess.h"
#include "testing/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using namespace kestrow;

namespace {

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A database opened through the VFS in WAL mode, and its log's file as SQLite holds it open;
// the calls on the log come straight from the test, between SQLite's own. The log is kept when
// the connection closes, so what closing wrote can be read.
class LoggedDatabase final {
public:
    explicit LoggedDatabase(const QString& databasePath)
    {
        const QByteArray path = QFile::encodeName(databasePath);
        if (sqlite3_open_v2(path.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            SqliteGatheringVfs::name()) != SQLITE_OK)
            return;
        int keep = 1;
        sqlite3_file_control(m_db, "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
        // A first table puts the log to use; the checkpoint then empties its file, which stays open.
        if (sqlite3_exec(m_db,
                         "PRAGMA synchronous=FULL; PRAGMA journal_mode=WAL; CREATE TABLE rows (value);"
                         "PRAGMA wal_checkpoint(TRUNCATE)",
                         nullptr, nullptr, nullptr) == SQLITE_OK)
            sqlite3_file_control(m_db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &m_log);
    }
    ~LoggedDatabase() { close(); }
    LoggedDatabase(const LoggedDatabase&) = delete;
    LoggedDatabase& operator=(const LoggedDatabase&) = delete;

    bool isOpen() const { return m_log && m_log->pMethods; }
    sqlite3_file* file() { return m_log; }
    const sqlite3_io_methods& methods() { return *m_log->pMethods; }
    int write(const QByteArray& bytes, sqlite3_int64 offset)
    {
        return methods().xWrite(m_log, bytes.constData(), int(bytes.size()), offset);
    }
    sqlite3_file* databaseFile()
    {
        sqlite3_file* file = nullptr;
        sqlite3_file_control(m_db, "main", SQLITE_FCNTL_FILE_POINTER, &file);
        return file;
    }
    int close()
    {
        const int rc = m_db ? sqlite3_close(m_db) : SQLITE_OK;
        m_db = nullptr;
        m_log = nullptr;
        return rc;
    }

private:
    sqlite3* m_db = nullptr;
    sqlite3_file* m_log = nullptr;
};

class SqliteGatheringVfsTest : public kestrow::testing::TempHomeTest {
protected:
    void SetUp() override { ASSERT_NE(sqlite3_vfs_find(SqliteGatheringVfs::name()), nullptr); }
    QString databasePath() const { return home.path() + "/store.db"; }
    QString logPath() const { return databasePath() + "-wal"; }
};

// Three appends and a rewrite inside them, as SQLite writes a log: frames in order, and a page
// changed again within the open transaction rewritten where its frame lies.
void writeFrames(LoggedDatabase& log)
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
        std::function<void(LoggedDatabase&)> call;
        QByteArray fileAfter;
    } cases[] = {
        {"sync", [](LoggedDatabase& log) { EXPECT_EQ(log.methods().xSync(log.file(), SQLITE_SYNC_FULL), SQLITE_OK); },
         "aaaabbXXbbbbcccc"},
        {"read",
         [](LoggedDatabase& log) {
             char bytes[8] = {};
             ASSERT_EQ(log.methods().xRead(log.file(), bytes, 8, 4), SQLITE_OK);
             EXPECT_EQ(QByteArray(bytes, 8), "bbXXbbbb");
         },
         "aaaabbXXbbbbcccc"},
        {"size",
         [](LoggedDatabase& log) {
             sqlite3_int64 size = 0;
             ASSERT_EQ(log.methods().xFileSize(log.file(), &size), SQLITE_OK);
             EXPECT_EQ(size, 16);
         },
         "aaaabbXXbbbbcccc"},
        {"truncate", [](LoggedDatabase& log) { EXPECT_EQ(log.methods().xTruncate(log.file(), 10), SQLITE_OK); },
         "aaaabbXXbb"},
        {"file control",
         [](LoggedDatabase& log) {
             sqlite3_int64 hint = 16;
             EXPECT_EQ(log.methods().xFileControl(log.file(), SQLITE_FCNTL_SIZE_HINT, &hint), SQLITE_OK);
         },
         "aaaabbXXbbbbcccc"},
        {"close", [](LoggedDatabase& log) { EXPECT_EQ(log.close(), SQLITE_OK); }, "aaaabbXXbbbbcccc"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        for (const QString& file : {databasePath(), logPath(), databasePath() + "-shm"})
            QFile::remove(file);
        LoggedDatabase log(databasePath());
        ASSERT_TRUE(log.isOpen());
        writeFrames(log);
        EXPECT_EQ(fileBytes(logPath()), "") << "the writes were not gathered";
        row.call(log);
        EXPECT_EQ(fileBytes(logPath()), row.fileAfter);
    }
}

TEST_F(SqliteGatheringVfsTest, AWriteAwayFromTheGatheredRunWritesTheRunFirst)
{
    LoggedDatabase log(databasePath());
    ASSERT_TRUE(log.isOpen());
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
    LoggedDatabase log(databasePath());
    ASSERT_TRUE(log.isOpen());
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
    LoggedDatabase log(databasePath());
    ASSERT_TRUE(log.isOpen());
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
    LoggedDatabase database(databasePath());
    ASSERT_TRUE(database.isOpen());
    sqlite3_file* file = database.databaseFile();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->pMethods->xWrite(file, "dddd", 4, 65536), SQLITE_OK);
    EXPECT_EQ(fileBytes(databasePath()).sliced(65536), "dddd");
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

// A write that spilled frames into the log and then rolled back must not leave them gathered:
// the next writer, another connection here, puts its committed frames where they lie, and a
// late write of the old ones would overwrite those.
TEST_F(SqliteGatheringVfsTest, FramesOfAWriteRolledBackNeverOverwriteTheNextWritersCommit)
{
    const QByteArray path = QFile::encodeName(databasePath());
    sqlite3* gathering = nullptr;
    sqlite3* plain = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.constData(), &gathering, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              SqliteGatheringVfs::name()),
              SQLITE_OK);
    const auto run = [](sqlite3* db, const char* sql) {
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
        sqlite3_free(message);
    };
    run(gathering, "PRAGMA synchronous=FULL; PRAGMA journal_mode=WAL; PRAGMA cache_size=8;"
                   "CREATE TABLE rows (id INTEGER PRIMARY KEY, value BLOB NOT NULL);"
                   "PRAGMA wal_checkpoint(TRUNCATE);");
    ASSERT_EQ(sqlite3_open_v2(path.constData(), &plain, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    run(plain, "PRAGMA synchronous=FULL");
    // Some twenty pages: more than the cache holds, so a few frames spill, fewer than one
    // gathered run takes.
    run(gathering, "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 80)"
                   " INSERT INTO rows (id, value) SELECT i, zeroblob(1000) FROM n; ROLLBACK;");
    run(plain, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30)"
               " INSERT INTO rows (id, value) SELECT i, randomblob(900) FROM n;");
    // The gathering connection reads the log now, and a write it held back would go out first.
    EXPECT_EQ(firstValue(gathering, "SELECT count(*) || ' ' || sum(length(value)) FROM rows"), "30 27000");
    EXPECT_EQ(firstValue(gathering, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(firstValue(plain, "SELECT count(*) || ' ' || sum(length(value)) FROM rows"), "30 27000");
    EXPECT_EQ(firstValue(plain, "PRAGMA integrity_check"), "ok");
    sqlite3_close(plain);
    sqlite3_close(gathering);
}

} // namespace

// --- Deferred syncs ---------------------------------------------------------------------------

namespace {

// One way of committing, three rounds of it, in a process of its own that strace watches; what
// happens before "begin" on its standard output (opening the log) is not counted.
int commitRounds(const QStringList& arguments)
{
    if (arguments.size() != 2)
        return 2;
    LoggedDatabase database(arguments[0]);
    if (!database.isOpen())
        return 3;
    sqlite3* db = nullptr;
    const QByteArray path = QFile::encodeName(arguments[0]);
    // A second connection of the same database, for the SQL; the log the calls defer is its own.
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, SqliteGatheringVfs::name()) != SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA synchronous=FULL; INSERT INTO rows VALUES ('open')", nullptr, nullptr, nullptr) !=
            SQLITE_OK)
        return 4;
    sqlite3_file* log = nullptr;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log);
    const auto insert = [&] { return sqlite3_exec(db, "INSERT INTO rows VALUES ('x')", nullptr, nullptr, nullptr); };
    const QString mode = arguments[1];
    if (::write(1, "begin\n", 6) != 6)
        return 5;
    for (int round = 0; round < 3; ++round) {
        if (mode == QLatin1String("plain")) {
            if (insert() != SQLITE_OK || insert() != SQLITE_OK)
                return 6;
            continue;
        }
        if (!SqliteGatheringVfs::deferSyncs(log, true) || insert() != SQLITE_OK)
            return 7;
        if (mode == QLatin1String("checkpoint")) {
            // Copies the deferred frames into the database while the syncs are still deferred.
            if (sqlite3_exec(db, "PRAGMA wal_checkpoint(PASSIVE)", nullptr, nullptr, nullptr) != SQLITE_OK)
                return 8;
        }
        if (!SqliteGatheringVfs::deferSyncs(log, false))
            return 9;
        if (mode == QLatin1String("deferred then commit") && insert() != SQLITE_OK)
            return 10;
        if (mode == QLatin1String("deferred then paid") && SqliteGatheringVfs::syncOwed(log) != SQLITE_OK)
            return 11;
        if (mode == QLatin1String("paid then commit") &&
            (SqliteGatheringVfs::syncOwed(log) != SQLITE_OK || insert() != SQLITE_OK ||
             SqliteGatheringVfs::syncOwed(log) != SQLITE_OK))
            return 12;
    }
    if (::write(1, "end\n", 4) != 4)
        return 13;
    sqlite3_close(db);
    return 0;
}
KESTROW_TEST_PEER("vfs-commit-rounds", commitRounds);

// The calls strace saw between "begin" and "end": "sync log", "write database", "write log".
QStringList tracedCalls(const QString& trace, const QString& databasePath)
{
    QFile file(trace);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("<no trace>")};
    QStringList calls;
    bool counting = false;
    const QByteArray database = QFile::encodeName(databasePath) + '>';
    const QByteArray log = QFile::encodeName(databasePath) + "-wal>";
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.contains("write(1") && line.contains("begin"))
            counting = true;
        else if (line.contains("write(1") && line.contains("end"))
            counting = false;
        else if (!counting)
            continue;
        else if ((line.contains("fdatasync(") || line.contains("fsync(")) && line.contains(log))
            calls.append(QStringLiteral("sync log"));
        else if (line.contains("pwrite64(") && line.contains(database))
            calls.append(QStringLiteral("write database"));
    }
    return calls;
}

} // namespace

// A deferred commit's frames go to the log at once and its sync waits for the log's next one:
// three rounds of a change and its record cost three syncs, not six, and a checkpoint copies
// deferred frames only once they are on disk.
TEST_F(SqliteGatheringVfsTest, ADeferredCommitsSyncIsMadeByTheNextSyncAndNeverAfterACheckpointCopiesIt)
{
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
        GTEST_SKIP() << "needs strace (scripts/install-deps)";
    const QStringList sync{QStringLiteral("sync log")};
    const struct {
        const char* mode;
        QStringList calls; // of one round
    } cases[] = {
        {"plain", sync + sync},
        {"deferred then commit", sync},
        {"deferred then paid", sync},
        {"paid then commit", sync + sync},
        {"checkpoint", sync + QStringList{QStringLiteral("write database")}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.mode);
        for (const QString& file : {databasePath(), logPath(), databasePath() + "-shm"})
            QFile::remove(file);
        const QString trace = home.path() + "/trace.txt";
        QProcess peer;
        peer.setProcessEnvironment(kestrow::testing::peerEnvironment(QStringLiteral("vfs-commit-rounds")));
        peer.start(QStringLiteral("strace"),
                   QStringList{"-f", "-y", "-o", trace, "-e", "trace=fdatasync,fsync,pwrite64,write",
                               kestrow::testing::peerProgram()} +
                       kestrow::testing::peerArguments(QStringLiteral("vfs-commit-rounds"),
                                                       {databasePath(), QString::fromLatin1(row.mode)}));
        ASSERT_TRUE(peer.waitForFinished(60'000));
        ASSERT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
        QStringList calls = tracedCalls(trace, databasePath());
        if (QLatin1String(row.mode) == QLatin1String("checkpoint")) {
            // The order is the point: the log is synced before the first page reaches the database.
            calls.removeDuplicates();
        }
        const QStringList expected = QLatin1String(row.mode) == QLatin1String("checkpoint")
                                         ? row.calls
                                         : row.calls + row.calls + row.calls;
        EXPECT_EQ(calls.join(QStringLiteral(", ")).toStdString(), expected.join(QStringLiteral(", ")).toStdString());
    }
}
