#pragma once

#include "platform/Keychain.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/SecretService.h"
#include "platform/SecretServiceProbe.h"

#include <QHash>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_file;

namespace kestrow {

namespace crypto {
class AesGcmSealer;
}
class SqliteCheckpointer;

// The production keychain: one SQLite database, $XDG_DATA_HOME/Kestrow/keychain.sqlite3, shared
// by the application, the bridge host and the SSH agent at once.
//
// - WAL journal with synchronous=FULL: a write that returned survives a crash or a power loss,
//   and readers never wait for writers. A commit returns once it is synced in the log; the
//   copy of a long log back into the database runs after it on a thread of its own. Every write runs in a BEGIN IMMEDIATE
//   transaction, so a writer that has to wait for another process does so at the start, under the busy timeout.
// - Each value is sealed with AES-256-GCM under a 32-byte master key, with the item's identity as
//   associated data: a value copied into another row does not open.
// - The master key lives in the Secret Service when one exists while the store is created;
//   only when there is none at all (no session bus, no service on it) does it go to a 0600 key
//   file beside the database (<database>.key), with a warning. A service that exists but does
//   not take the key now (locked, a prompt unanswered, cancelled, no default collection) makes
//   the creation answer errSecInteractionNotAllowed, and it is tried again later. The database
//   records the source, and the store never moves on its own: moveMasterKeyToSecretService()
//   moves a key file's key there when asked. A Secret Service that stops answering makes calls
//   answer errSecInteractionNotAllowed; it is asked again after a backoff (one second, doubling
//   to a minute), and calls in between fail at once instead of waiting on it. The service is
//   only ever asked on a thread of its own: a caller waits for it at most secretServiceWait
//   (the store's first question at most secretServiceStartWait, when set), and an answer that
//   comes later is used by the next call (until then calls fail at once).
// - The key file is read only when it is a regular file of ours, 0600, holding the key's bytes,
//   alone or followed by what is kept beside the key (KeychainKeyFile).
// - The database is opened with SQLite's defensive settings (no writable schema, untrusted
//   schema functions), its file created 0600 and never through a symlink; a database found
//   wider, and its -wal and -shm files, are narrowed to 0600 when the store opens.
// - A key that cannot be found answers errSecNotAvailable, a key that does not fit
//   errSecAuthFailed, a value that does not open errSecDecode, a database failure errSecIO.
//   Nothing is ever answered as empty data.
class SqliteKeychain final : public Keychain {
public:
    enum class MasterKeySource { secretService, keyFile };

    // The first wait after the Secret Service failed to answer, and the longest.
    static constexpr std::chrono::milliseconds kFirstRetryDelay{1'000};
    static constexpr std::chrono::milliseconds kLongestRetryDelay{60'000};
    static constexpr std::chrono::milliseconds kSecretServiceWait{250};
    // A bound for a first question that may wait for the service to be started: long enough for
    // a keyring daemon started on demand on a loaded machine, short of a hang.
    static constexpr std::chrono::milliseconds kSecretServiceStartWait{5'000};

    struct Options {
        // Where the master key of a new store goes first. Null: no Secret Service is asked and a
        // new store uses the key file.
        std::shared_ptr<SecretService> secretService;
        // How long a write waits for another process's write to finish.
        std::chrono::milliseconds busyTimeout{10'000};
        // The time the Secret Service backoff is measured in; tests move it by hand.
        std::function<std::chrono::steady_clock::time_point()> clock = {};
        // How long a call waits for the Secret Service before it answers "not now" and leaves
        // the question running; short, since the repositories call from the main thread.
        std::chrono::milliseconds secretServiceWait{kSecretServiceWait};
        // How long the store's first question may wait instead: the session bus starts the
        // service on demand at that question (its D-Bus name gets an owner only then), and a
        // loaded machine may take seconds to bring it up. The answer is what is waited for, on
        // the question's own thread, never a sleep. Absent: secretServiceWait. For a process
        // whose first request may wait (the headless bridge host), not for a main thread that
        // draws a window.
        std::optional<std::chrono::milliseconds> secretServiceStartWait = std::nullopt;
        // The database lives in this process's memory under the given name instead of in a file,
        // and nothing touches the disk: a new store's key without a Secret Service stays in
        // memory too. Every connection that opens memoryDatabaseUri(name) sees the same rows;
        // the fuzzing of stored rows uses it, to reach many rows a second.
        bool inMemory = false;
        // The database is opened and its master key fetched by the first call instead of by the
        // constructor: a process that answers some requests without the store starts at once.
        bool opensAtFirstUse = false;
    };
    // The Secret Service on the session bus.
    static Options defaultOptions();

    static QString databasePath(const Paths& paths);
    static QString keyFilePath(const QString& databasePath);
    // The SQLite URI (to open with SQLITE_OPEN_URI) of the in-memory database of that name.
    static QByteArray memoryDatabaseUri(const QString& name);

    explicit SqliteKeychain(const Paths& paths, Options options = defaultOptions());
    SqliteKeychain(QString databasePath, Options options);
    ~SqliteKeychain() override;
    SqliteKeychain(const SqliteKeychain&) = delete;
    SqliteKeychain& operator=(const SqliteKeychain&) = delete;

    // The database file this store opens (its key file, when it has one, is keyFilePath of it).
    const QString& databaseFilePath() const { return m_path; }
    // The source the database records; nullopt while the store cannot be opened.
    std::optional<MasterKeySource> masterKeySource();
    // errSecSuccess when the store is open with its key, else the status every call answers now.
    OSStatus openStatus();
    // Moves the master key of a store that keeps it in the key file into the Secret Service,
    // records the new source and removes the key file. errSecSuccess when done (or when the
    // key is there already); errSecInteractionNotAllowed when the service does not take it now,
    // and then nothing has changed.
    OSStatus moveMasterKeyToSecretService();
    // Whether the connection runs with SQLite's defensive settings; false while not open.
    bool usesDefensiveSettings();

    OSStatus add(const KeychainItem& item) override;
    OSStatus update(const KeychainQuery& query, const KeychainUpdate& changes) override;
    KeychainCopyResult copyMatching(const KeychainQuery& query, KeychainReturn what, KeychainMatchLimit limit) override;
    // The same walk as copyMatching, each row's account handed over as SQLite holds it.
    OSStatus forEachValue(const KeychainQuery& query, const EachValue& each) override;
    OSStatus remove(const KeychainQuery& query) override;
    // One lookup of the accounts stored under the query, however many accounts are asked about.
    std::vector<OSStatus> presence(const KeychainQuery& query, const QStringList& accounts) override;
    std::vector<KeychainCopyResult> dataFor(const KeychainQuery& query, const QStringList& accounts) override;
    // The items in one write, each looked up, sealed and inserted as add does it, with no
    // savepoint of its own: a failure ends the batch and keeps the items before it.
    std::vector<OSStatus> addMany(std::span<const KeychainItem> items) override;
    OSStatus transaction(const std::function<void()>& body) override;
    // Moves on with every write through this instance and every commit by another connection
    // (SQLite's data_version); nullopt while the store cannot be opened.
    std::optional<std::uint64_t> changeCounter() override;
    // Moves with this instance's writes of the service's items and with every change it cannot
    // tie to one service: another connection's commit, a write of the store's own settings, or
    // an undone transaction.
    std::optional<std::uint64_t> serviceChangeCounter(const QString& service) override;
    // The commits `body` makes on this thread write their frames to the write-ahead log as every
    // commit does and leave its sync to the next commit or to syncDeferred(); nested calls join
    // the outer one.
    void deferringSync(const std::function<void()>& body) override;
    OSStatus syncDeferred() override;

    // Gives the heap back the pages SQLite keeps of earlier reads (up to its cache size, about
    // 2 MB a connection), in every store of this process whose connection is not in use at the
    // moment: one in use on another thread or inside a transaction is passed over, never waited
    // for. A later read takes its pages from the system's file cache again. For a process that
    // sits idle with its stores open (the window).
    static void releaseCachedPages();

private:
    // The write-ahead log of the open connection, once SQLite has opened it; null otherwise.
    sqlite3_file* writeAheadLog();
    OSStatus ensureReady();
    OSStatus openDatabase();
    // Creates the database file 0600 when missing and narrows an existing one and its side files.
    OSStatus preparePrivateFile();
    OSStatus initialiseStore();
    OSStatus loadMasterKey();
    OSStatus createMasterKey(const QString& storeId);
    OSStatus fail(OSStatus status, const QString& reason);
    std::chrono::steady_clock::time_point now() const;
    // After the Secret Service did not answer: when to ask it again.
    OSStatus secretServiceUnavailable(const QString& reason);
    // While a question to the Secret Service is still running; `waited` is how long this call
    // waited for it (none: the call did not wait, an earlier one left the question running).
    OSStatus waitingForSecretService(std::optional<std::chrono::milliseconds> waited = std::nullopt);
    // The Secret Service's answer to `call`: one that an earlier call left running and that has
    // come back since, or a new question's when it comes back within secretServiceWait (the
    // start wait for the store's first question); nullopt while it runs, and `waited` then says
    // how long this call waited.
    std::optional<SecretServiceProbe::Outcome> askSecretService(SecretServiceProbe::Call call,
                                                                SecretServiceProbe::Purpose purpose,
                                                                const QString& storeId, const QByteArray& secret,
                                                                std::chrono::milliseconds& waited);

    sqlite3_stmt* statement(const std::string& sql);
    OSStatus execute(const char* sql);
    // One statement, through the cache of prepared statements.
    OSStatus executeKept(const char* sql);
    OSStatus sqliteFailure(const char* what);
    std::optional<QByteArray> metaValue(const char* key, OSStatus& status);
    OSStatus setMetaValue(const char* key, const QByteArray& value);

    // What a batch of adds sets up once for all its items (defined beside addMany).
    struct BatchInsert;
    // Inserts an item not stored yet, inside a write: errSecDuplicateItem when its identity is
    // taken, and nothing sealed then (in a batch, at most that item's value sealed). A batch
    // passes what it set up once; a single add seals on its own.
    OSStatus insertNew(const KeychainItem& item, BatchInsert* batch = nullptr);
    // What keeps a call made inside a caller's transaction from leaving half of itself behind.
    enum class CallUndo {
        // A savepoint of its own: the call runs several changing statements (an update of many
        // rows), undone together when one fails.
        savepoint,
        // SQLite alone: each changing statement is undone whole when it fails, and the call
        // keeps what its earlier statements wrote by design (one insert or delete, or a batch
        // whose earlier rows stay). A savepoint would only copy every page such a call touches
        // into the statement journal, once per call.
        statementByStatement,
    };
    // Runs `write` inside BEGIN IMMEDIATE ... COMMIT unless a transaction is already open.
    // `services`: the services whose items the write may change; empty: any item.
    OSStatus writing(const std::function<OSStatus()>& write, CallUndo undo = CallUndo::savepoint,
                     std::span<const QString> services = {});
    // Inside a transaction: runs `write` as a level of its own, undone whole when it fails or
    // throws; what it throws is passed on.
    OSStatus undoableWrite(const std::function<OSStatus()>& write);
    // `write`, with a CryptoError answered as errSecIO.
    OSStatus guarded(const std::function<OSStatus()>& write);

    // The levels inside a transaction that may have to be undone on their own (a nested
    // transaction, a call of several changing statements). A level's savepoint is opened only
    // at the first write after it began: a level that writes nothing has nothing to undo, and
    // levels begun one inside another with no write between them start at the same point, so
    // one savepoint serves them all, held by the outermost of them.
    void beginLevel();
    // Before a write inside a transaction: the savepoint of every level that has none yet.
    OSStatus coverLevels();
    // Ends the innermost level, undoing what was written since it began when `undo`; a
    // savepoint that does not release answers its failure, and the level is then undone.
    OSStatus endLevel(bool undo);
    // Moves the counter for a change that may touch any item.
    void changedAnything();
    // Brings the counter up to other connections' commits; false while the store cannot tell.
    bool followOtherConnections();
    std::string selectSql(const KeychainQuery& query, bool withValue, KeychainMatchLimit limit) const;
    // The lookup selectSql makes for queries of this one's shape (the fields it names, the value,
    // the limit), or the delete of the rows it matches: prepared once per shape, so a call builds
    // and hashes no SQL text. Null when SQLite cannot prepare it.
    sqlite3_stmt* lookupStatement(const KeychainQuery& query, bool withValue, KeychainMatchLimit limit);
    sqlite3_stmt* deleteStatement(const KeychainQuery& query);
    // Steps through the rows `query` matches, calling `onRow(statement, value)` at each with its
    // opened value when `withValue` (else none); errSecSuccess once every row has been handed
    // over, else the failure that ended the walk. The caller holds the lock and has the store
    // ready. Defined beside copyMatching, its only callers.
    template <typename OnRow>
    OSStatus walkMatches(const KeychainQuery& query, bool withValue, KeychainMatchLimit limit, OnRow&& onRow);
    void bindQuery(sqlite3_stmt* statement, const KeychainQuery& query, std::vector<QByteArray>& keepAlive) const;

    // The value sealed under the master key, bound to the item's identity (its associated data),
    // as nonce, ciphertext and tag in one buffer.
    QByteArray seal(QByteArrayView associatedData, QByteArrayView plaintext);
    // Opens the sealed bytes where they lie; false (and the bytes wiped) when they do not open.
    bool openInPlace(const KeychainItemIdentity& identity, QByteArray& sealed) const;
    // Values above this many bytes are read by readLargeValue rather than as a result column.
    static constexpr qsizetype kLargeValueBytes = 64 * 1024;
    // The sealed bytes of one row's value, read into a buffer of their own size; nullopt when
    // SQLite fails.
    std::optional<QByteArray> readLargeValue(std::int64_t rowId);

    QString m_path;
    Options m_options;
    std::unique_ptr<SecretServiceProbe> m_probe;
    bool m_hasAskedSecretService = false; // the start wait is for the first question only
    Logger m_log;
    std::recursive_mutex m_mutex;
    sqlite3* m_db = nullptr;
    // Copies the write-ahead log into the database after long commits, off the caller's thread.
    std::unique_ptr<SqliteCheckpointer> m_checkpointer;
    std::unordered_map<std::string, sqlite3_stmt*> m_statements;
    // Of m_statements, the lookups and deletes by query shape (lookupStatement, deleteStatement).
    std::array<sqlite3_stmt*, 32> m_lookups{};
    std::array<sqlite3_stmt*, 8> m_deletes{};
    QByteArray m_key;
    // The master key expanded for sealing, made at the first seal and wiped with the store; and
    // the buffer a single add writes its item's associated data into.
    std::unique_ptr<crypto::AesGcmSealer> m_sealer;
    QByteArray m_associatedData;
    std::optional<MasterKeySource> m_source;
    int m_transactionDepth = 0;
    // One entry per open level, innermost last: whether it holds the savepoint its group opened.
    std::vector<bool> m_levels;
    // How many of the open levels, from the outermost, have a savepoint under them.
    std::size_t m_coveredLevels = 0;
    std::optional<std::chrono::steady_clock::time_point> m_retryAt;
    std::chrono::milliseconds m_retryDelay{0};
    OSStatus m_retryStatus = errSecInteractionNotAllowed;
    QString m_lastFailure;
    // changeCounter(): the count itself, and the data_version it last saw.
    std::uint64_t m_changes = 0;
    std::optional<std::int64_t> m_dataVersion;
    // Whether data_version was looked at inside the transaction under way.
    bool m_followedInTransaction = false;
    // serviceChangeCounter(): the count at the last change of each service's items, and at the
    // last change that may have touched any item.
    QHash<QString, std::uint64_t> m_serviceChanges;
    std::uint64_t m_anyChange = 0;
};

} // namespace kestrow
