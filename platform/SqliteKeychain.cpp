#include "platform/SqliteKeychain.h"

#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/KeychainKeyFile.h"
#include "platform/RpcBuffers.h"
#include "platform/SqliteCheckpointer.h"
#include "platform/SqliteGatheringVfs.h"
#include "platform/SystemSecretService.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QUrl>
#include <QUuid>

#include <sqlite3.h>

#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrow {

static_assert(KeychainKeyFile::kKeyLength == qsizetype(crypto::kSymmetricKeyLength));

namespace {

constexpr const char* kFormatVersion = "1";
constexpr const char* kSecretServiceSourceName = "secretService";

// The services whose items a query's write may change: its own, or none named (any item).
std::span<const QString> servicesOf(const KeychainQuery& query)
{
    return query.service ? std::span<const QString>(&*query.service, 1) : std::span<const QString>();
}

// How long a call waited for a question it left running; none when it did not wait at all.
std::optional<std::chrono::milliseconds> waitedFor(std::chrono::milliseconds waited)
{
    return waited.count() > 0 ? std::optional(waited) : std::nullopt;
}

constexpr const char* kKeyFileSourceName = "keyFile";

QByteArray keyCheckPlaintext()
{
    return QByteArrayLiteral("kestrow keychain master key check");
}

QByteArray keyCheckAssociatedData(const QByteArray& storeId)
{
    return QByteArrayLiteral("kestrow.keychain.key-check.v1:") + storeId;
}

// Length-prefixed fields, so that no two identities share a byte string. The texts are UTF-8.
// Written straight into `aad` at its final size, replacing what it held: a lookup builds one per
// row it opens, and a batch reuses one buffer for all of its rows.
void writeAssociatedData(QByteArray& aad, QByteArrayView service, QByteArrayView account, QByteArrayView accessGroup,
                         bool synchronizable, KeychainNamespace keychain)
{
    static constexpr QByteArrayView kPrefix = "kestrow.keychain.item.v1";
    aad.resize(kPrefix.size() + 12 + service.size() + account.size() + accessGroup.size() + 2);
    char* out = aad.data();
    const auto put = [&out](QByteArrayView bytes) {
        if (!bytes.isEmpty())
            std::memcpy(out, bytes.data(), std::size_t(bytes.size()));
        out += bytes.size();
    };
    const auto field = [&](QByteArrayView utf8) {
        const auto length = static_cast<quint32>(utf8.size());
        for (int shift = 24; shift >= 0; shift -= 8)
            *out++ = char((length >> shift) & 0xff);
        put(utf8);
    };
    put(kPrefix);
    field(service);
    field(account);
    field(accessGroup);
    *out++ = char(synchronizable ? 1 : 0);
    *out++ = char(keychain == KeychainNamespace::dataProtection ? 1 : 0);
}

QByteArray associatedData(QByteArrayView service, QByteArrayView account, QByteArrayView accessGroup,
                          bool synchronizable, KeychainNamespace keychain)
{
    QByteArray aad;
    writeAssociatedData(aad, service, account, accessGroup, synchronizable, keychain);
    return aad;
}

QByteArray associatedData(const KeychainItemIdentity& identity)
{
    return associatedData(identity.service.toUtf8(), identity.account.toUtf8(), identity.accessGroup.toUtf8(),
                          identity.synchronizable, identity.keychain);
}

int keychainCode(KeychainNamespace keychain)
{
    return keychain == KeychainNamespace::dataProtection ? 1 : 0;
}

std::optional<KeychainAccessibility> accessibilityFromCode(int code)
{
    if (code < 0 || code > static_cast<int>(KeychainAccessibility::afterFirstUnlockThisDeviceOnly))
        return std::nullopt;
    return static_cast<KeychainAccessibility>(code);
}

QByteArray blobColumn(sqlite3_stmt* statement, int column)
{
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
    return QByteArray(bytes, sqlite3_column_bytes(statement, column));
}

QString textColumn(sqlite3_stmt* statement, int column)
{
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return QString::fromUtf8(bytes, sqlite3_column_bytes(statement, column));
}

// Resets a cached statement when the call is done with it, so no read transaction stays open.
class StatementScope final {
public:
    explicit StatementScope(sqlite3_stmt* statement) : m_statement(statement) {}
    ~StatementScope()
    {
        if (m_statement) {
            sqlite3_reset(m_statement);
            sqlite3_clear_bindings(m_statement);
        }
    }
    StatementScope(const StatementScope&) = delete;
    StatementScope& operator=(const StatementScope&) = delete;

private:
    sqlite3_stmt* m_statement;
};

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY NOT NULL, value BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS items ("
    " id INTEGER PRIMARY KEY,"
    " service TEXT NOT NULL,"
    " account TEXT NOT NULL,"
    " access_group TEXT NOT NULL,"
    " synchronizable INTEGER NOT NULL,"
    " keychain INTEGER NOT NULL,"
    " accessible INTEGER NOT NULL,"
    " value BLOB NOT NULL,"
    " UNIQUE (service, account, keychain, synchronizable, access_group)) STRICT;"
    // Every item of one service in one keychain, in the order they were added: an index entry
    // ends with the row's id, so a list walks it in that order instead of copying every row
    // into a temporary B-tree to sort it. A store made before it gains it at its next opening;
    // an earlier version reads and writes the file as before.
    "CREATE INDEX IF NOT EXISTS items_by_copy ON items (service, synchronizable, keychain);";

constexpr const char* kIdentityColumns = "id, service, account, access_group, synchronizable, keychain, accessible";

struct StoredRow {
    sqlite3_int64 id = 0;
    KeychainAttributes attributes;
};

} // namespace

SqliteKeychain::Options SqliteKeychain::defaultOptions()
{
    return Options{std::make_shared<SystemSecretService>(), std::chrono::milliseconds{10'000}, {}, kSecretServiceWait};
}

QString SqliteKeychain::databasePath(const Paths& paths)
{
    return Paths::join(paths.dataDir(), QStringLiteral("keychain.sqlite3"));
}

QString SqliteKeychain::keyFilePath(const QString& databasePath)
{
    return databasePath + QStringLiteral(".key");
}

SqliteKeychain::SqliteKeychain(const Paths& paths, Options options)
    : SqliteKeychain(databasePath(paths), std::move(options))
{}

namespace {

// Every store of the process, for releaseCachedPages.
std::mutex g_storesMutex;
std::vector<SqliteKeychain*> g_stores;

} // namespace

SqliteKeychain::SqliteKeychain(QString databasePath, Options options)
    : m_path(std::move(databasePath)),
      m_options(std::move(options)),
      m_probe(m_options.secretService ? std::make_unique<SecretServiceProbe>(m_options.secretService) : nullptr),
      m_log("keychain", QStringLiteral("Keychain"))
{
    {
        std::lock_guard stores(g_storesMutex);
        g_stores.push_back(this);
    }
    if (m_options.opensAtFirstUse)
        return;
    std::lock_guard lock(m_mutex);
    ensureReady();
}

SqliteKeychain::~SqliteKeychain()
{
    {
        // First: a release running now holds the list, so it is done with this store after this.
        std::lock_guard stores(g_storesMutex);
        std::erase(g_stores, this);
    }
    // Before the writer's connection closes: a checkpoint under way finishes first.
    m_checkpointer.reset();
    for (auto& [sql, statement] : m_statements)
        sqlite3_finalize(statement);
    if (m_db)
        sqlite3_close_v2(m_db);
    m_sealer.reset();
    crypto::secureWipe(m_key);
}

void SqliteKeychain::releaseCachedPages()
{
    std::lock_guard stores(g_storesMutex);
    for (SqliteKeychain* store : g_stores) {
        std::unique_lock lock(store->m_mutex, std::try_to_lock);
        // The lock is recursive: this thread may hold it already, inside the store's own call.
        if (!lock || !store->m_db || store->m_transactionDepth > 0 || !sqlite3_get_autocommit(store->m_db))
            continue;
        sqlite3_db_release_memory(store->m_db);
    }
}

OSStatus SqliteKeychain::fail(OSStatus status, const QString& reason)
{
    // One line per new reason: a store that stays unavailable must not flood the log.
    if (reason != m_lastFailure) {
        m_log.error(reason + QStringLiteral(" (status %1)").arg(status));
        m_lastFailure = reason;
    }
    return status;
}

OSStatus SqliteKeychain::sqliteFailure(const char* what)
{
    const int code = m_db ? sqlite3_extended_errcode(m_db) : SQLITE_CANTOPEN;
    const QString reason =
        QStringLiteral("Keychain database failed to %1: %2")
            .arg(QString::fromLatin1(what), QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(code)));
    // Waiting out another process's write is "not now"; anything else is a database fault.
    const int primary = code & 0xff;
    return fail(primary == SQLITE_BUSY || primary == SQLITE_LOCKED ? errSecInteractionNotAllowed : errSecIO, reason);
}

OSStatus SqliteKeychain::execute(const char* sql)
{
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK ? errSecSuccess
                                                                           : sqliteFailure("run a statement");
}

OSStatus SqliteKeychain::executeKept(const char* sql)
{
    // The statements that open and close every write are prepared once, not parsed per call.
    sqlite3_stmt* prepared = statement(sql);
    if (!prepared)
        return sqliteFailure("prepare a statement");
    const int rc = sqlite3_step(prepared);
    sqlite3_reset(prepared);
    return rc == SQLITE_DONE ? errSecSuccess : sqliteFailure("run a statement");
}

sqlite3_stmt* SqliteKeychain::statement(const std::string& sql)
{
    if (const auto found = m_statements.find(sql); found != m_statements.end())
        return found->second;
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v3(m_db, sql.c_str(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &prepared, nullptr) !=
        SQLITE_OK)
        return nullptr;
    m_statements.emplace(sql, prepared);
    return prepared;
}

std::chrono::steady_clock::time_point SqliteKeychain::now() const
{
    return m_options.clock ? m_options.clock() : std::chrono::steady_clock::now();
}

OSStatus SqliteKeychain::secretServiceUnavailable(const QString& reason)
{
    m_retryDelay = m_retryDelay.count() == 0 ? kFirstRetryDelay : std::min(m_retryDelay * 2, kLongestRetryDelay);
    m_retryAt = now() + m_retryDelay;
    m_retryStatus = errSecInteractionNotAllowed;
    return fail(errSecInteractionNotAllowed, reason);
}

OSStatus SqliteKeychain::waitingForSecretService(std::optional<std::chrono::milliseconds> waited)
{
    if (!waited)
        return fail(errSecInteractionNotAllowed,
                    QStringLiteral("Keychain is waiting for the Secret Service to answer"));
    // Name what was waited for: the service's bus name (libsecret's override when one is set),
    // which the session bus starts on demand, and for how long.
    const QString busName = qEnvironmentVariableIsEmpty("SECRET_SERVICE_BUS_NAME")
                                ? QStringLiteral("org.freedesktop.secrets")
                                : qEnvironmentVariable("SECRET_SERVICE_BUS_NAME");
    return fail(errSecInteractionNotAllowed,
                QStringLiteral("Keychain waited %1 ms for the Secret Service (%2 on the session bus) to start and hand "
                               "over the master key; it has not answered yet, and its answer serves a later call")
                    .arg(waited->count())
                    .arg(busName));
}

std::optional<SecretServiceProbe::Outcome> SqliteKeychain::askSecretService(SecretServiceProbe::Call call,
                                                                            SecretServiceProbe::Purpose purpose,
                                                                            const QString& storeId,
                                                                            const QByteArray& secret,
                                                                            std::chrono::milliseconds& waited)
{
    waited = std::chrono::milliseconds{0};
    using Purpose = SecretServiceProbe::Purpose;
    if (auto earlier = m_probe->take(std::chrono::milliseconds{0})) {
        // A new store's key may have gone in under an id of its own; any other answer is only
        // good for the store it was asked about.
        if (earlier->call == call && earlier->purpose == purpose &&
            (purpose == Purpose::createKey || earlier->storeId == storeId))
            return earlier;
        // A key stored for a store that another process created in the meantime guards nothing.
        if (earlier->call == SecretServiceProbe::Call::store && earlier->purpose == Purpose::createKey &&
            !earlier->error)
            SecretServiceProbe::clearInBackground(m_options.secretService, earlier->storeId);
    }
    if (!m_probe->start(call, purpose, storeId, secret))
        return std::nullopt;
    waited = !m_hasAskedSecretService && m_options.secretServiceStartWait ? *m_options.secretServiceStartWait
                                                                          : m_options.secretServiceWait;
    m_hasAskedSecretService = true;
    return m_probe->take(waited);
}

OSStatus SqliteKeychain::ensureReady()
{
    if (!m_key.isEmpty())
        return errSecSuccess;
    // A question left running by an earlier call: answer at once until it comes back.
    if (m_probe && m_probe->running())
        return waitingForSecretService();
    // A Secret Service that did not answer is not asked again before its backoff ends: each
    // call would otherwise wait out the service's whole timeout, holding the store's lock.
    if (m_retryAt && now() < *m_retryAt)
        return m_retryStatus;
    m_retryAt.reset();
    OSStatus status = m_db ? errSecSuccess : openDatabase();
    if (status == errSecSuccess)
        status = initialiseStore();
    if (status == errSecSuccess && m_key.isEmpty())
        status = loadMasterKey();
    if (status == errSecSuccess)
        m_retryDelay = std::chrono::milliseconds{0};
    if (status == errSecSuccess && !m_lastFailure.isEmpty()) {
        m_log.info(QStringLiteral("Keychain is available again"));
        m_lastFailure.clear();
    }
    return status;
}

QByteArray SqliteKeychain::memoryDatabaseUri(const QString& name)
{
    // SQLite's memdb: a name that starts with "/" is shared by every connection of the process.
    return QByteArrayLiteral("file:/") + QUrl::toPercentEncoding(name) + QByteArrayLiteral("?vfs=memdb");
}

OSStatus SqliteKeychain::preparePrivateFile()
{
    try {
        files::ensurePrivateDirectory(QFileInfo(m_path).absolutePath());
    } catch (const FileError& error) {
        return fail(errSecIO, error.message());
    }
    // SQLite creates files 0644 less the umask, and gives the -wal and -shm files the database
    // file's mode; creating the file 0600 first keeps all three private. Only a file that does
    // not exist yet is created (never through a symlink), and an existing one is not opened
    // here at all: closing a descriptor of a file SQLite holds in this process would drop its
    // locks.
    const QByteArray native = QFile::encodeName(m_path);
    const mode_t previousMask = ::umask(077);
    const int fd =
        ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, files::kPrivateFileMode);
    const int createError = errno;
    ::umask(previousMask);
    if (fd >= 0) {
        ::close(fd);
    } else if (createError != EEXIST) {
        return fail(errSecIO, QStringLiteral("Could not create the keychain database %1").arg(m_path));
    }
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        return fail(errSecIO, QStringLiteral("Keychain database %1 is not a regular file of ours").arg(m_path));
    // A database left readable to others (by an older build, a copy, a restore) is narrowed
    // before it is read, with the write-ahead log and shared-memory index SQLite keeps beside it
    // in the database's mode. The mode is set without opening the files, so no lock that another
    // connection of this process holds on them is dropped.
    try {
        files::setFileMode(m_path, files::kPrivateFileMode);
    } catch (const FileError& error) {
        return fail(errSecIO, error.message());
    }
    for (const char* suffix : {"-wal", "-shm"}) {
        try {
            files::setFileMode(m_path + QLatin1String(suffix), files::kPrivateFileMode);
        } catch (const FileError& error) {
            if (error.osError() != ENOENT)
                m_log.warning(error.message());
        }
    }
    return errSecSuccess;
}

OSStatus SqliteKeychain::openDatabase()
{
    if (!m_options.inMemory) {
        if (const OSStatus status = preparePrivateFile(); status != errSecSuccess)
            return status;
    }
    const QByteArray native = m_options.inMemory ? memoryDatabaseUri(m_path) : QFile::encodeName(m_path);
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (m_options.inMemory ? SQLITE_OPEN_CREATE | SQLITE_OPEN_URI : 0);
    // A file's write-ahead log gathers each commit's frames into few writes (every frame would
    // otherwise be two); that holds only because every connection here runs synchronous=FULL.
    const char* vfs = m_options.inMemory ? nullptr : SqliteGatheringVfs::name();
    if (sqlite3_open_v2(native.constData(), &m_db, flags, vfs) != SQLITE_OK) {
        const OSStatus status = sqliteFailure("open");
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        return status;
    }
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, int(m_options.busyTimeout.count()));
    // The file is ours, but anything of our uid can write it: refuse schema tricks a tampered
    // file could carry (writable schema, functions with side effects in views and triggers).
    int defensive = 0;
    if (sqlite3_db_config(m_db, SQLITE_DBCONFIG_DEFENSIVE, 1, &defensive) != SQLITE_OK || defensive != 1 ||
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        return fail(errSecIO, QStringLiteral("Keychain database refused its defensive settings"));
    }
    if (m_options.inMemory)
        return errSecSuccess; // nothing to make durable

    // FULL before the log is used at all: the gathering VFS relies on each commit's sync.
    OSStatus status = execute("PRAGMA synchronous=FULL");
    if (status == errSecSuccess) {
        sqlite3_stmt* journal = nullptr;
        if (sqlite3_prepare_v2(m_db, "PRAGMA journal_mode=WAL", -1, &journal, nullptr) != SQLITE_OK ||
            sqlite3_step(journal) != SQLITE_ROW)
            status = sqliteFailure("switch to write-ahead logging");
        else if (textColumn(journal, 0).compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
            status = fail(errSecIO, QStringLiteral("Keychain database refused write-ahead logging"));
        sqlite3_finalize(journal);
    }
    // A commit that leaves the log long hands its copy into the database to a thread of its own
    // instead of making it part of the commit.
    if (status == errSecSuccess) {
        m_checkpointer = std::make_unique<SqliteCheckpointer>(native, vfs);
        sqlite3_wal_hook(m_db, &SqliteCheckpointer::afterCommit, m_checkpointer.get());
    }
    // A large write (an import of thousands of secrets) keeps the pages it changes in memory
    // until its commit rather than spilling them into the write-ahead log once the page cache is
    // full: a spilled page changed again is written again, and the commit then reads back and
    // checksums anew every frame after it. Only a write of more pages than this (32 MiB) spills.
    if (status == errSecSuccess)
        status = execute("PRAGMA cache_spill=8192");
    if (status != errSecSuccess) {
        m_checkpointer.reset();
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    return status;
}

std::optional<QByteArray> SqliteKeychain::metaValue(const char* key, OSStatus& status)
{
    sqlite3_stmt* select = statement("SELECT value FROM meta WHERE key = ?1");
    if (!select) {
        status = sqliteFailure("read its settings");
        return std::nullopt;
    }
    StatementScope scope(select);
    sqlite3_bind_text(select, 1, key, -1, SQLITE_STATIC);
    const int rc = sqlite3_step(select);
    if (rc == SQLITE_ROW)
        return blobColumn(select, 0);
    if (rc != SQLITE_DONE)
        status = sqliteFailure("read its settings");
    return std::nullopt;
}

OSStatus SqliteKeychain::setMetaValue(const char* key, const QByteArray& value)
{
    sqlite3_stmt* insert = statement("INSERT OR REPLACE INTO meta (key, value) VALUES (?1, ?2)");
    if (!insert)
        return sqliteFailure("store its settings");
    StatementScope scope(insert);
    sqlite3_bind_text(insert, 1, key, -1, SQLITE_STATIC);
    sqlite3_bind_blob(insert, 2, value.constData(), int(value.size()), SQLITE_STATIC);
    return sqlite3_step(insert) == SQLITE_DONE ? errSecSuccess : sqliteFailure("store its settings");
}

OSStatus SqliteKeychain::initialiseStore()
{
    // Under the write lock, so two processes creating the store at once agree on one key.
    if (const OSStatus status = execute("BEGIN IMMEDIATE"); status != errSecSuccess)
        return status;
    OSStatus status = execute(kSchema);
    std::optional<QByteArray> format;
    std::optional<QByteArray> storeId;
    if (status == errSecSuccess)
        format = metaValue("format", status);
    if (status == errSecSuccess && format && *format != kFormatVersion)
        status = fail(errSecIO,
                      QStringLiteral("Keychain database has an unknown format %1").arg(QString::fromUtf8(*format)));
    if (status == errSecSuccess)
        storeId = metaValue("storeId", status);
    if (status == errSecSuccess && !storeId)
        status = createMasterKey(QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (status != errSecSuccess) {
        execute("ROLLBACK");
        m_sealer.reset();
        crypto::secureWipe(m_key);
        m_key.clear();
        return status;
    }
    if (const OSStatus commit = execute("COMMIT"); commit != errSecSuccess) {
        execute("ROLLBACK");
        m_sealer.reset();
        crypto::secureWipe(m_key);
        m_key.clear();
        return commit;
    }
    return errSecSuccess;
}

OSStatus SqliteKeychain::createMasterKey(const QString& newStoreId)
{
    QString storeId = newStoreId;
    QByteArray key;
    try {
        key = crypto::randomBytes(crypto::kSymmetricKeyLength);
    } catch (const crypto::CryptoError& error) {
        return fail(errSecIO, error.message());
    }
    MasterKeySource source = MasterKeySource::keyFile;
    if (m_options.secretService) {
        std::chrono::milliseconds waited{0};
        auto answer = askSecretService(SecretServiceProbe::Call::store, SecretServiceProbe::Purpose::createKey, storeId,
                                       key, waited);
        crypto::secureWipe(key);
        key.clear();
        if (!answer)
            return waitingForSecretService(waitedFor(waited));
        if (!answer->error) {
            // The key the service took, also when an earlier call asked and this one finds the answer.
            storeId = answer->storeId;
            key = answer->secret;
            source = MasterKeySource::secretService;
        } else if (*answer->error != SecretServiceErrorCode::absent) {
            // Only a desktop with no Secret Service at all gets the key file. One that exists
            // but cannot take the key now (an unlock prompt not yet answered, a cancel, a
            // timeout) would otherwise send the key to a plaintext file for good.
            return secretServiceUnavailable(QStringLiteral("Keychain not created yet: %1").arg(answer->errorText));
        } else {
            m_log.warning(answer->errorText);
            try {
                key = crypto::randomBytes(crypto::kSymmetricKeyLength);
            } catch (const crypto::CryptoError& error) {
                return fail(errSecIO, error.message());
            }
        }
    }
    if (source == MasterKeySource::keyFile && !m_options.inMemory) {
        const QString keyFile = keyFilePath(m_path);
        try {
            files::writeFileAtomically(keyFile, key, files::kPrivateFileMode);
        } catch (const FileError& error) {
            crypto::secureWipe(key);
            return fail(errSecIO, error.message());
        }
        m_log.warning(QStringLiteral("No Secret Service exists, so the keychain master key is kept in %1 "
                                     "(mode 0600); anyone who can read that file can read the keychain")
                          .arg(keyFile));
    }

    const QByteArray id = storeId.toUtf8();
    QByteArray check;
    try {
        check = crypto::aesGcmSeal(key, keyCheckPlaintext(), keyCheckAssociatedData(id)).combined();
    } catch (const crypto::CryptoError& error) {
        crypto::secureWipe(key);
        return fail(errSecIO, error.message());
    }
    const QByteArray sourceName =
        source == MasterKeySource::secretService ? kSecretServiceSourceName : kKeyFileSourceName;
    for (const auto& [name, value] : {std::pair{"format", QByteArray(kFormatVersion)}, std::pair{"storeId", id},
                                      std::pair{"keySource", sourceName}, std::pair{"keyCheck", check}}) {
        if (const OSStatus status = setMetaValue(name, value); status != errSecSuccess) {
            crypto::secureWipe(key);
            return status;
        }
    }
    m_key = key;
    m_source = source;
    return errSecSuccess;
}

OSStatus SqliteKeychain::loadMasterKey()
{
    OSStatus status = errSecSuccess;
    const auto storeId = metaValue("storeId", status);
    const auto sourceName = metaValue("keySource", status);
    const auto check = metaValue("keyCheck", status);
    if (status != errSecSuccess)
        return status;
    if (!storeId || !sourceName || !check)
        return fail(errSecIO, QStringLiteral("Keychain database lacks its master key record"));

    std::optional<QByteArray> key;
    MasterKeySource source = MasterKeySource::keyFile;
    if (*sourceName == kSecretServiceSourceName) {
        source = MasterKeySource::secretService;
        if (!m_options.secretService)
            return fail(
                errSecInteractionNotAllowed,
                QStringLiteral("Keychain master key is in the Secret Service, which this process does not use"));
        std::chrono::milliseconds waited{0};
        auto answer = askSecretService(SecretServiceProbe::Call::lookup, SecretServiceProbe::Purpose::loadKey,
                                       QString::fromUtf8(*storeId), {}, waited);
        if (!answer)
            return waitingForSecretService(waitedFor(waited));
        // Locked or gone for now: answer "not now" and ask again after the backoff.
        if (answer->error)
            return secretServiceUnavailable(
                QStringLiteral("Keychain master key is unavailable: %1").arg(answer->errorText));
        if (answer->found)
            key = answer->secret;
        if (!key)
            return fail(errSecNotAvailable, QStringLiteral("The Secret Service holds no master key for the keychain"));
    } else if (*sourceName == kKeyFileSourceName) {
        const QString keyFile = keyFilePath(m_path);
        try {
            // A key's bytes, alone or with what is kept beside it, in a private regular file of
            // ours; anything else is refused.
            std::optional<KeychainKeyFile::Contents> contents = KeychainKeyFile::read(keyFile);
            if (contents) {
                key = contents->key;
                crypto::secureWipe(contents->key);
                for (auto& [name, value] : contents->entries)
                    crypto::secureWipe(value);
            }
        } catch (const FileError& error) {
            return fail(
                error.code() == FileErrorCode::unsafeFile ? errSecAuthFailed : errSecIO,
                QStringLiteral("%1 (it must be a regular file of this user with mode 0600)").arg(error.message()));
        }
        if (!key)
            return fail(errSecNotAvailable, QStringLiteral("Keychain key file %1 is missing").arg(keyFile));
    } else {
        return fail(errSecIO, QStringLiteral("Keychain database records an unknown master key source"));
    }

    bool fits = false;
    if (key->size() == qsizetype(crypto::kSymmetricKeyLength)) {
        if (const auto box = crypto::SealedBox::fromCombined(*check)) {
            try {
                QByteArray opened = crypto::aesGcmOpen(*key, *box, keyCheckAssociatedData(*storeId));
                fits = opened == keyCheckPlaintext();
            } catch (const crypto::CryptoError&) {
                fits = false;
            }
        }
    }
    if (!fits) {
        crypto::secureWipe(*key);
        return fail(errSecAuthFailed, QStringLiteral("The master key does not fit the keychain database"));
    }
    m_key = *key;
    m_source = source;
    return errSecSuccess;
}

OSStatus SqliteKeychain::moveMasterKeyToSecretService()
{
    std::lock_guard lock(m_mutex);
    if (const OSStatus status = ensureReady(); status != errSecSuccess)
        return status;
    if (m_source == MasterKeySource::secretService)
        return errSecSuccess;
    if (!m_options.secretService)
        return fail(errSecInteractionNotAllowed, QStringLiteral("This process uses no Secret Service"));
    OSStatus status = errSecSuccess;
    const auto storeId = metaValue("storeId", status);
    if (status != errSecSuccess || !storeId)
        return status != errSecSuccess ? status : errSecIO;
    std::chrono::milliseconds waited{0};
    const auto answer = askSecretService(SecretServiceProbe::Call::store, SecretServiceProbe::Purpose::moveKey,
                                         QString::fromUtf8(*storeId), m_key, waited);
    if (!answer)
        return fail(
            errSecInteractionNotAllowed,
            QStringLiteral("Keychain master key stays in its key file: the Secret Service has not answered yet"));
    if (answer->error)
        return fail(errSecInteractionNotAllowed,
                    QStringLiteral("Keychain master key stays in its key file: %1").arg(answer->errorText));
    status = writing([&] { return setMetaValue("keySource", kSecretServiceSourceName); });
    if (status != errSecSuccess)
        return status;
    m_source = MasterKeySource::secretService;
    try {
        // Under the key file's lock, so a head kept beside the key meanwhile does not put it back.
        KeychainKeyFile::remove(keyFilePath(m_path));
    } catch (const FileError& error) {
        m_log.warning(QStringLiteral("The key file was not removed under its lock: ") + error.message());
        QFile::remove(keyFilePath(m_path));
    }
    m_log.info(QStringLiteral("Keychain master key moved from its key file into the Secret Service"));
    return errSecSuccess;
}

bool SqliteKeychain::usesDefensiveSettings()
{
    std::lock_guard lock(m_mutex);
    if (!m_db)
        return false;
    int defensive = 0, trusted = 1;
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive);
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, -1, &trusted);
    return defensive == 1 && trusted == 0;
}

std::optional<SqliteKeychain::MasterKeySource> SqliteKeychain::masterKeySource()
{
    std::lock_guard lock(m_mutex);
    ensureReady();
    if (m_source || !m_db)
        return m_source;
    OSStatus status = errSecSuccess;
    const auto name = metaValue("keySource", status);
    if (name == kSecretServiceSourceName)
        return MasterKeySource::secretService;
    if (name == kKeyFileSourceName)
        return MasterKeySource::keyFile;
    return std::nullopt;
}

OSStatus SqliteKeychain::openStatus()
{
    std::lock_guard lock(m_mutex);
    return ensureReady();
}

QByteArray SqliteKeychain::seal(QByteArrayView associatedData, QByteArrayView plaintext)
{
    // The key is expanded once for the store's life, not at every seal; each value still gets a
    // nonce of its own, drawn as it is sealed.
    if (!m_sealer)
        m_sealer = std::make_unique<crypto::AesGcmSealer>(m_key, crypto::AesGcmSealer::Nonces::drawnEachSeal);
    return m_sealer->sealCombined(plaintext, associatedData);
}

bool SqliteKeychain::openInPlace(const KeychainItemIdentity& identity, QByteArray& sealed) const
{
    try {
        crypto::aesGcmOpenInPlace(m_key, sealed, associatedData(identity));
        return true;
    } catch (const crypto::CryptoError&) {
        return false;
    }
}

std::optional<QByteArray> SqliteKeychain::readLargeValue(std::int64_t rowId)
{
    sqlite3_blob* blob = nullptr;
    if (sqlite3_blob_open(m_db, "main", "items", "value", rowId, 0, &blob) != SQLITE_OK) {
        sqlite3_blob_close(blob);
        return std::nullopt;
    }
    QByteArray sealed(sqlite3_blob_bytes(blob), Qt::Uninitialized);
    // A fresh multi-megabyte buffer (every one at a cold start) is mapped in one call, not faulted
    // in page by page as the read fills it.
    RpcBuffers::makeResident(sealed.data(), sealed.size());
    const int rc = sqlite3_blob_read(blob, sealed.data(), int(sealed.size()), 0);
    sqlite3_blob_close(blob);
    if (rc != SQLITE_OK)
        return std::nullopt;
    return sealed;
}

void SqliteKeychain::changedAnything()
{
    m_anyChange = ++m_changes;
}

OSStatus SqliteKeychain::guarded(const std::function<OSStatus()>& write)
{
    try {
        return write();
    } catch (const crypto::CryptoError& error) {
        return fail(errSecIO, error.message());
    }
}

void SqliteKeychain::beginLevel()
{
    m_levels.push_back(false);
}

OSStatus SqliteKeychain::coverLevels()
{
    if (m_coveredLevels == m_levels.size())
        return errSecSuccess;
    // Nothing was written since the first uncovered level began, so every one of them starts here.
    if (const OSStatus opened = executeKept("SAVEPOINT nested_write"); opened != errSecSuccess)
        return opened;
    m_levels[m_coveredLevels] = true;
    m_coveredLevels = m_levels.size();
    return errSecSuccess;
}

OSStatus SqliteKeychain::endLevel(bool undo)
{
    const bool covered = m_coveredLevels == m_levels.size();
    const bool holds = m_levels.back();
    m_levels.pop_back();
    m_coveredLevels = std::min(m_coveredLevels, m_levels.size());
    // A level without a savepoint has written nothing since it began.
    if (!covered)
        return errSecSuccess;
    // The savepoint of a level that shares it stays for the outer level that holds it: undone
    // to, it is still open, at the point where both began.
    if (undo) {
        execute(holds ? "ROLLBACK TO nested_write; RELEASE nested_write" : "ROLLBACK TO nested_write");
        return errSecSuccess;
    }
    if (!holds)
        return errSecSuccess;
    if (const OSStatus released = executeKept("RELEASE nested_write"); released != errSecSuccess) {
        execute("ROLLBACK TO nested_write; RELEASE nested_write");
        return released;
    }
    return errSecSuccess;
}

OSStatus SqliteKeychain::undoableWrite(const std::function<OSStatus()>& write)
{
    beginLevel();
    if (const OSStatus covered = coverLevels(); covered != errSecSuccess) {
        endLevel(true);
        return covered;
    }
    OSStatus status = errSecSuccess;
    try {
        status = guarded(write);
    } catch (...) {
        endLevel(true);
        throw;
    }
    const OSStatus ended = endLevel(status != errSecSuccess);
    return status != errSecSuccess ? status : ended;
}

OSStatus SqliteKeychain::writing(const std::function<OSStatus()>& write, CallUndo undo,
                                 std::span<const QString> services)
{
    // A reader of this instance must not trust what it read before this write.
    if (services.empty()) {
        changedAnything();
    } else {
        ++m_changes;
        for (const QString& service : services)
            m_serviceChanges.insert(service, m_changes);
    }
    if (m_transactionDepth > 0) {
        // Inside a transaction a savepoint keeps one failed call from leaving half its rows changed.
        if (undo == CallUndo::savepoint)
            return undoableWrite(write);
        // The levels around the call may have to undo it.
        if (const OSStatus covered = coverLevels(); covered != errSecSuccess)
            return covered;
        return guarded(write);
    }
    if (const OSStatus begin = executeKept("BEGIN IMMEDIATE"); begin != errSecSuccess)
        return begin;
    OSStatus status = errSecSuccess;
    try {
        status = guarded(write);
    } catch (...) {
        execute("ROLLBACK");
        throw;
    }
    if (status != errSecSuccess) {
        execute("ROLLBACK");
        return status;
    }
    if (const OSStatus commit = executeKept("COMMIT"); commit != errSecSuccess) {
        execute("ROLLBACK");
        return commit;
    }
    return errSecSuccess;
}

std::string SqliteKeychain::selectSql(const KeychainQuery& query, bool withValue, KeychainMatchLimit limit) const
{
    // A large value is read apart, straight into the buffer it is opened in (readLargeValue):
    // as a result column SQLite would first copy it out of its overflow pages into a buffer of
    // its own. length() of a blob reads no overflow page.
    // Appended piece by piece: GCC 12 at -O3 warns falsely about the temporaries of a + chain.
    std::string sql = std::string("SELECT ") + kIdentityColumns;
    if (withValue) {
        sql += ", CASE WHEN length(value) <= ";
        sql += std::to_string(kLargeValueBytes);
        sql += " THEN value END, length(value)";
    }
    sql += " FROM items WHERE synchronizable = ?1 AND keychain = ?2";
    if (query.service)
        sql += " AND service = ?3";
    if (query.account)
        sql += " AND account = ?4";
    if (query.accessGroup)
        sql += " AND access_group = ?5";
    // A list answers in the order items were added, which callers show. A lookup by key names
    // its account, so only copies of one item in other access groups can match, and the unique
    // index already yields them in a fixed order; sorting would copy every value into a
    // temporary B-tree first.
    if (!query.account)
        sql += " ORDER BY id";
    if (limit == KeychainMatchLimit::one)
        sql += " LIMIT 1";
    return sql;
}

namespace {
// Which of the optional fields a query names, as bits.
std::size_t namedFields(const KeychainQuery& query)
{
    return (query.service ? 1u : 0u) | (query.account ? 2u : 0u) | (query.accessGroup ? 4u : 0u);
}
} // namespace

sqlite3_stmt* SqliteKeychain::lookupStatement(const KeychainQuery& query, bool withValue, KeychainMatchLimit limit)
{
    sqlite3_stmt*& kept =
        m_lookups[namedFields(query) | (withValue ? 8u : 0u) | (limit == KeychainMatchLimit::one ? 16u : 0u)];
    if (!kept)
        kept = statement(selectSql(query, withValue, limit));
    return kept;
}

sqlite3_stmt* SqliteKeychain::deleteStatement(const KeychainQuery& query)
{
    sqlite3_stmt*& kept = m_deletes[namedFields(query)];
    if (!kept) {
        std::string sql = selectSql(query, false, KeychainMatchLimit::all);
        // The same filter as a lookup, as a DELETE.
        sql = "DELETE FROM items" + sql.substr(sql.find(" WHERE "));
        if (const std::size_t order = sql.rfind(" ORDER BY id"); order != std::string::npos)
            sql.erase(order);
        kept = statement(sql);
    }
    return kept;
}

void SqliteKeychain::bindQuery(sqlite3_stmt* prepared, const KeychainQuery& query,
                               std::vector<QByteArray>& keepAlive) const
{
    sqlite3_bind_int(prepared, 1, query.synchronizable ? 1 : 0);
    sqlite3_bind_int(prepared, 2, keychainCode(query.keychain));
    const auto bindText = [&](int index, const std::optional<QString>& text) {
        if (!text)
            return;
        keepAlive.push_back(text->toUtf8());
        sqlite3_bind_text(prepared, index, keepAlive.back().constData(), int(keepAlive.back().size()), SQLITE_STATIC);
    };
    keepAlive.reserve(3);
    bindText(3, query.service);
    bindText(4, query.account);
    bindText(5, query.accessGroup);
}

namespace {
QByteArrayView textBytes(sqlite3_stmt* statement, int column)
{
    return {reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
            qsizetype(sqlite3_column_bytes(statement, column))};
}

// The texts a run of rows repeats (every row of one list shares its service and access group):
// the text of the row before is taken again, shared, when its bytes are the same.
struct RepeatedTexts {
    QByteArray serviceBytes, groupBytes;
    QString service, group;

    static void take(QByteArrayView bytes, QByteArray& seen, QString& text)
    {
        if (text.isNull() || QByteArrayView(seen) != bytes) {
            seen = bytes.toByteArray();
            text = QString::fromUtf8(bytes);
        }
    }
};

StoredRow readRow(sqlite3_stmt* statement, RepeatedTexts* repeated = nullptr)
{
    StoredRow row;
    row.id = sqlite3_column_int64(statement, 0);
    if (repeated) {
        RepeatedTexts::take(textBytes(statement, 1), repeated->serviceBytes, repeated->service);
        RepeatedTexts::take(textBytes(statement, 3), repeated->groupBytes, repeated->group);
        row.attributes.identity.service = repeated->service;
        row.attributes.identity.accessGroup = repeated->group;
    } else {
        row.attributes.identity.service = textColumn(statement, 1);
        row.attributes.identity.accessGroup = textColumn(statement, 3);
    }
    row.attributes.identity.account = textColumn(statement, 2);
    row.attributes.identity.synchronizable = sqlite3_column_int(statement, 4) != 0;
    row.attributes.identity.keychain =
        sqlite3_column_int(statement, 5) != 0 ? KeychainNamespace::dataProtection : KeychainNamespace::file;
    row.attributes.accessible =
        accessibilityFromCode(sqlite3_column_int(statement, 6)).value_or(KeychainAccessibility::whenUnlocked);
    return row;
}
} // namespace

template <typename OnRow>
OSStatus SqliteKeychain::walkMatches(const KeychainQuery& query, bool withValue, KeychainMatchLimit limit,
                                     OnRow&& onRow)
{
    sqlite3_stmt* select = lookupStatement(query, withValue, limit);
    if (!select)
        return sqliteFailure("prepare a lookup");
    StatementScope scope(select);
    std::vector<QByteArray> keepAlive;
    bindQuery(select, query, keepAlive);
    // Made at the first value opened: a list of thousands of rows expands the key once.
    std::optional<crypto::AesGcmOpener> opener;
    for (;;) {
        const int rc = sqlite3_step(select);
        if (rc == SQLITE_DONE)
            return errSecSuccess;
        if (rc != SQLITE_ROW)
            return sqliteFailure("look up an item");
        std::optional<QByteArray> value;
        if (withValue) {
            // The identity as stored is the UTF-8 it was sealed with, so it is bound as it stands.
            const bool synchronizable = sqlite3_column_int(select, 4) != 0;
            const KeychainNamespace keychain =
                sqlite3_column_int(select, 5) != 0 ? KeychainNamespace::dataProtection : KeychainNamespace::file;
            const QByteArray aad = associatedData(textBytes(select, 1), textBytes(select, 2), textBytes(select, 3),
                                                  synchronizable, keychain);
            // The sealed bytes are copied once, into the buffer they are then opened in.
            const qsizetype length = sqlite3_column_int64(select, 8);
            std::optional<QByteArray> sealed =
                length > kLargeValueBytes ? readLargeValue(sqlite3_column_int64(select, 0)) : blobColumn(select, 7);
            if (!sealed)
                return sqliteFailure("read a stored value");
            try {
                if (!opener)
                    opener.emplace(m_key);
                opener->openInPlace(*sealed, aad);
                value = std::move(sealed);
            } catch (const crypto::CryptoError&) {
                // Never answer a value that did not open as "no data": the caller would take it
                // for an empty secret.
                m_log.warning(
                    QStringLiteral("Keychain item %1/%2 failed to open: damaged or moved")
                        .arg(QString::fromUtf8(textBytes(select, 1)), QString::fromUtf8(textBytes(select, 2))));
                return errSecDecode;
            }
        }
        onRow(select, value);
    }
}

KeychainCopyResult SqliteKeychain::copyMatching(const KeychainQuery& query, KeychainReturn what,
                                                KeychainMatchLimit limit)
{
    std::lock_guard lock(m_mutex);
    KeychainCopyResult result;
    if (const OSStatus status = ensureReady(); status != errSecSuccess) {
        result.status = status;
        return result;
    }
    RepeatedTexts repeated;
    const OSStatus status =
        walkMatches(query, what.data, limit, [&](sqlite3_stmt* select, std::optional<QByteArray>& value) {
            KeychainMatch match;
            match.data = std::move(value);
            if (what.attributes)
                match.attributes = readRow(select, &repeated).attributes;
            result.matches.push_back(std::move(match));
        });
    if (status != errSecSuccess) {
        for (KeychainMatch& earlier : result.matches)
            if (earlier.data)
                crypto::secureWipe(*earlier.data);
        result.matches.clear();
        result.status = status;
        return result;
    }
    result.status = result.matches.empty() ? errSecItemNotFound : errSecSuccess;
    return result;
}

OSStatus SqliteKeychain::forEachValue(const KeychainQuery& query, const EachValue& each)
{
    std::lock_guard lock(m_mutex);
    if (const OSStatus status = ensureReady(); status != errSecSuccess)
        return status;
    bool any = false;
    const OSStatus status =
        walkMatches(query, true, KeychainMatchLimit::all, [&](sqlite3_stmt* select, std::optional<QByteArray>& value) {
            any = true;
            each(textBytes(select, 2), value);
            // What the caller left of an opened value is wiped, not left in freed memory.
            if (value)
                crypto::secureWipe(*value);
        });
    if (status != errSecSuccess)
        return status;
    return any ? errSecSuccess : errSecItemNotFound;
}

namespace {
// The accounts of one batch lookup: each one's UTF-8 and its (last) position. Accounts that share
// a prefix (one kind of item) are read as one range of the unique index instead of every account
// of the service. Text compares bytewise here, so the range [prefix, prefix with its last byte
// raised) holds exactly the accounts with that prefix; an empty prefix means no range.
struct AskedAccounts {
    std::vector<QByteArray> names;
    QHash<QByteArray, qsizetype> positions;
    QByteArray prefix;
    QByteArray beyond;

    explicit AskedAccounts(const QStringList& accounts)
    {
        names.reserve(std::size_t(accounts.size()));
        positions.reserve(accounts.size());
        for (qsizetype i = 0; i < accounts.size(); ++i) {
            names.push_back(accounts[i].toUtf8());
            positions.insert(names.back(), i);
        }
        prefix = names.front();
        for (const QByteArray& name : names) {
            qsizetype shared = 0;
            while (shared < prefix.size() && shared < name.size() && prefix[shared] == name[shared])
                ++shared;
            prefix.truncate(shared);
        }
        while (!prefix.isEmpty() && static_cast<unsigned char>(prefix.back()) >= 0x7F)
            prefix.chop(1);
        beyond = prefix;
        if (!beyond.isEmpty())
            beyond.back() = char(beyond.back() + 1);
    }
    const char* rangeSql() const { return prefix.isEmpty() ? "" : " AND account >= ?6 AND account < ?7"; }
    void bindRange(sqlite3_stmt* select) const
    {
        if (prefix.isEmpty())
            return;
        sqlite3_bind_text(select, 6, prefix.constData(), int(prefix.size()), SQLITE_STATIC);
        sqlite3_bind_text(select, 7, beyond.constData(), int(beyond.size()), SQLITE_STATIC);
    }
    // The position an account's answer was given at, when it is asked more than once.
    qsizetype answeredAt(qsizetype i) const { return positions.value(names[std::size_t(i)]); }
};
} // namespace

std::vector<OSStatus> SqliteKeychain::presence(const KeychainQuery& query, const QStringList& accounts)
{
    std::lock_guard lock(m_mutex);
    const auto every = [&](OSStatus status) { return std::vector<OSStatus>(std::size_t(accounts.size()), status); };
    if (accounts.isEmpty())
        return {};
    if (const OSStatus status = ensureReady(); status != errSecSuccess)
        return every(status);
    KeychainQuery all = query;
    all.account.reset();
    // The asked accounts are hashed once; each stored account is looked up in place.
    const AskedAccounts asked(accounts);

    std::string sql = "SELECT account FROM items WHERE synchronizable = ?1 AND keychain = ?2";
    if (all.service)
        sql += " AND service = ?3";
    if (all.accessGroup)
        sql += " AND access_group = ?5";
    sql += asked.rangeSql();
    sqlite3_stmt* select = statement(sql);
    if (!select)
        return every(sqliteFailure("prepare a lookup"));
    StatementScope scope(select);
    std::vector<QByteArray> keepAlive;
    bindQuery(select, all, keepAlive);
    asked.bindRange(select);
    std::vector<OSStatus> statuses(std::size_t(accounts.size()), errSecItemNotFound);
    for (;;) {
        const int rc = sqlite3_step(select);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            return every(sqliteFailure("look up items"));
        const auto* text = static_cast<const char*>(sqlite3_column_blob(select, 0));
        const auto found = asked.positions.constFind(QByteArray::fromRawData(text, sqlite3_column_bytes(select, 0)));
        if (found != asked.positions.constEnd())
            statuses[std::size_t(found.value())] = errSecSuccess;
    }
    // An account asked twice answers the same both times.
    if (asked.positions.size() != accounts.size())
        for (qsizetype i = 0; i < accounts.size(); ++i)
            statuses[std::size_t(i)] = statuses[std::size_t(asked.answeredAt(i))];
    return statuses;
}

std::vector<KeychainCopyResult> SqliteKeychain::dataFor(const KeychainQuery& query, const QStringList& accounts)
{
    std::lock_guard lock(m_mutex);
    std::vector<KeychainCopyResult> results(std::size_t(accounts.size()));
    const auto every = [&](OSStatus status) {
        for (KeychainCopyResult& result : results) {
            for (KeychainMatch& match : result.matches)
                if (match.data)
                    crypto::secureWipe(*match.data);
            result = KeychainCopyResult{status, {}};
        }
        return results;
    };
    if (accounts.isEmpty())
        return results;
    if (const OSStatus status = ensureReady(); status != errSecSuccess)
        return every(status);
    KeychainQuery all = query;
    all.account.reset();
    const AskedAccounts asked(accounts);

    // As a lookup of one account yields its rows: in the unique index's order, the first kept.
    std::string sql = selectSql(all, true, KeychainMatchLimit::all);
    const std::string ordered = " ORDER BY id";
    Q_ASSERT(sql.ends_with(ordered));
    sql.erase(sql.size() - ordered.size());
    sql += asked.rangeSql();
    sql += " ORDER BY account, keychain, synchronizable, access_group";
    sqlite3_stmt* select = statement(sql);
    if (!select)
        return every(sqliteFailure("prepare a lookup"));
    StatementScope scope(select);
    std::vector<QByteArray> keepAlive;
    bindQuery(select, all, keepAlive);
    asked.bindRange(select);
    std::vector<bool> answered(std::size_t(accounts.size()), false);
    for (;;) {
        const int rc = sqlite3_step(select);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            return every(sqliteFailure("look up items"));
        const auto* text = static_cast<const char*>(sqlite3_column_blob(select, 2));
        const auto found = asked.positions.constFind(QByteArray::fromRawData(text, sqlite3_column_bytes(select, 2)));
        if (found == asked.positions.constEnd() || answered[std::size_t(found.value())])
            continue;
        const std::size_t index = std::size_t(found.value());
        answered[index] = true;
        StoredRow row = readRow(select);
        const qsizetype length = sqlite3_column_int64(select, 8);
        std::optional<QByteArray> sealed = length > kLargeValueBytes ? readLargeValue(row.id) : blobColumn(select, 7);
        if (!sealed) {
            results[index].status = sqliteFailure("read a stored value");
            continue;
        }
        if (!openInPlace(row.attributes.identity, *sealed)) {
            // Never answer a value that did not open as "no data": the caller would take it for
            // an empty secret.
            m_log.warning(QStringLiteral("Keychain item %1/%2 failed to open: damaged or moved")
                              .arg(row.attributes.identity.service, row.attributes.identity.account));
            results[index].status = errSecDecode;
            continue;
        }
        results[index].status = errSecSuccess;
        results[index].matches.push_back(KeychainMatch{std::nullopt, std::move(sealed)});
    }
    // An account asked twice answers the same both times.
    if (asked.positions.size() != accounts.size())
        for (qsizetype i = 0; i < accounts.size(); ++i)
            if (const qsizetype at = asked.answeredAt(i); at != i)
                results[std::size_t(i)] = results[std::size_t(at)];
    return results;
}

namespace {
// The UTF-8 of a text that a run of items repeats, converted again only when the text changes.
struct RepeatedUtf8 {
    QString text;
    QByteArray utf8;

    const QByteArray& of(const QString& next)
    {
        if (utf8.isNull() || next != text) {
            text = next;
            utf8 = next.toUtf8();
        }
        return utf8;
    }
};
} // namespace

// The master key expanded once for sealing (every value still gets a nonce of its own), the
// service and access group the items of a batch share in UTF-8, and the buffer each item's
// associated data is written into.
struct SqliteKeychain::BatchInsert {
    explicit BatchInsert(QByteArrayView key) : sealer(key) {}

    crypto::AesGcmSealer sealer;
    RepeatedUtf8 service;
    RepeatedUtf8 group;
    QByteArray aad;
};

OSStatus SqliteKeychain::insertNew(const KeychainItem& item, BatchInsert* batch)
{
    const QByteArray ownService = batch ? QByteArray() : item.identity.service.toUtf8();
    const QByteArray ownGroup = batch ? QByteArray() : item.identity.accessGroup.toUtf8();
    const QByteArray& service = batch ? batch->service.of(item.identity.service) : ownService;
    const QByteArray& group = batch ? batch->group.of(item.identity.accessGroup) : ownGroup;
    const QByteArray account = item.identity.account.toUtf8();
    // The identity is the first five parameters of both statements below.
    const auto bindIdentity = [&](sqlite3_stmt* prepared) {
        sqlite3_bind_text(prepared, 1, service.constData(), int(service.size()), SQLITE_STATIC);
        sqlite3_bind_text(prepared, 2, account.constData(), int(account.size()), SQLITE_STATIC);
        sqlite3_bind_text(prepared, 3, group.constData(), int(group.size()), SQLITE_STATIC);
        sqlite3_bind_int(prepared, 4, item.identity.synchronizable ? 1 : 0);
        sqlite3_bind_int(prepared, 5, keychainCode(item.identity.keychain));
    };
    // Looked up before the value is sealed: callers that save a list add first and update on
    // a duplicate, so a large value would otherwise be sealed twice on every save. The write
    // holds the database, so the answer still holds at the insert. A batch leaves the lookup to
    // the unique index the insert checks anyway: a duplicate ends the batch, so at most one
    // value per batch is sealed in vain, against one index search saved for every item.
    if (!batch) {
        sqlite3_stmt* probe = statement("SELECT 1 FROM items WHERE service = ?1 AND account = ?2"
                                        " AND access_group = ?3 AND synchronizable = ?4 AND keychain = ?5");
        if (!probe)
            return sqliteFailure("prepare an add");
        StatementScope scope(probe);
        bindIdentity(probe);
        const int rc = sqlite3_step(probe);
        if (rc == SQLITE_ROW)
            return errSecDuplicateItem;
        if (rc != SQLITE_DONE)
            return sqliteFailure("look up an item to add");
    }
    QByteArray sealed;
    try {
        if (batch) {
            writeAssociatedData(batch->aad, service, account, group, item.identity.synchronizable,
                                item.identity.keychain);
            sealed = batch->sealer.sealCombined(item.data, batch->aad);
        } else {
            writeAssociatedData(m_associatedData, service, account, group, item.identity.synchronizable,
                                item.identity.keychain);
            sealed = seal(m_associatedData, item.data);
        }
    } catch (const crypto::CryptoError& error) {
        return fail(errSecIO, error.message());
    }
    sqlite3_stmt* insert =
        statement("INSERT INTO items (service, account, access_group, synchronizable, keychain, accessible, value)"
                  " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    if (!insert)
        return sqliteFailure("prepare an add");
    StatementScope scope(insert);
    bindIdentity(insert);
    sqlite3_bind_int(insert, 6, static_cast<int>(item.accessible));
    sqlite3_bind_blob(insert, 7, sealed.constData(), int(sealed.size()), SQLITE_STATIC);
    const int rc = sqlite3_step(insert);
    if (rc == SQLITE_DONE)
        return errSecSuccess;
    if (rc == SQLITE_CONSTRAINT_UNIQUE || rc == SQLITE_CONSTRAINT_PRIMARYKEY)
        return errSecDuplicateItem;
    return sqliteFailure("add an item");
}

OSStatus SqliteKeychain::add(const KeychainItem& item)
{
    std::lock_guard lock(m_mutex);
    if (const OSStatus status = ensureReady(); status != errSecSuccess)
        return status;
    return writing([&] { return insertNew(item); }, CallUndo::statementByStatement,
                   std::span<const QString>(&item.identity.service, 1));
}

std::vector<OSStatus> SqliteKeychain::addMany(std::span<const KeychainItem> items)
{
    std::lock_guard lock(m_mutex);
    if (const OSStatus status = ensureReady(); status != errSecSuccess)
        return {status};
    std::vector<OSStatus> statuses;
    statuses.reserve(items.size());
    QStringList services;
    for (const KeychainItem& item : items)
        if (!services.contains(item.identity.service))
            services.append(item.identity.service);
    // One item's failure is its status, and the rows before it stay.
    const OSStatus written = writing(
        [&]() -> OSStatus {
            if (items.empty())
                return errSecSuccess;
            BatchInsert batch(m_key);
            for (const KeychainItem& item : items) {
                statuses.push_back(insertNew(item, &batch));
                if (statuses.back() != errSecSuccess)
                    break;
            }
            return errSecSuccess;
        },
        CallUndo::statementByStatement, services);
    // A write that could not start or be stored added nothing: the first item answers for it.
    if (written != errSecSuccess)
        return {written};
    return statuses;
}

OSStatus SqliteKeychain::update(const KeychainQuery& query, const KeychainUpdate& changes)
{
    std::lock_guard lock(m_mutex);
    if (const OSStatus status = ensureReady(); status != errSecSuccess)
        return status;
    // Each row is sealed anew, with a fresh nonce, bound to its identity as stored: the UTF-8 it
    // was sealed with and is opened with.
    struct Row {
        sqlite3_int64 id = 0;
        int accessible = 0;
        QByteArray associatedData;
    };
    return writing(
        [&]() -> OSStatus {
            std::vector<Row> rows;
            {
                sqlite3_stmt* select = lookupStatement(query, false, KeychainMatchLimit::all);
                if (!select)
                    return sqliteFailure("prepare an update");
                StatementScope scope(select);
                std::vector<QByteArray> keepAlive;
                bindQuery(select, query, keepAlive);
                int rc = SQLITE_ROW;
                while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
                    Row& row = rows.emplace_back();
                    row.id = sqlite3_column_int64(select, 0);
                    row.accessible = static_cast<int>(accessibilityFromCode(sqlite3_column_int(select, 6))
                                                          .value_or(KeychainAccessibility::whenUnlocked));
                    if (changes.data)
                        writeAssociatedData(row.associatedData, textBytes(select, 1), textBytes(select, 2),
                                            textBytes(select, 3), sqlite3_column_int(select, 4) != 0,
                                            sqlite3_column_int(select, 5) != 0 ? KeychainNamespace::dataProtection
                                                                               : KeychainNamespace::file);
                }
                if (rc != SQLITE_DONE)
                    return sqliteFailure("find items to update");
            }
            if (rows.empty())
                return errSecItemNotFound;
            sqlite3_stmt* change =
                statement("UPDATE items SET value = COALESCE(?1, value), accessible = ?2 WHERE id = ?3");
            if (!change)
                return sqliteFailure("prepare an update");
            const auto changeRows = [&]() -> OSStatus {
                for (const Row& row : rows) {
                    StatementScope scope(change);
                    const QByteArray sealed = changes.data ? seal(row.associatedData, *changes.data) : QByteArray();
                    if (changes.data)
                        sqlite3_bind_blob(change, 1, sealed.constData(), int(sealed.size()), SQLITE_STATIC);
                    else
                        sqlite3_bind_null(change, 1);
                    sqlite3_bind_int(change, 2,
                                     changes.accessible ? static_cast<int>(*changes.accessible) : row.accessible);
                    sqlite3_bind_int64(change, 3, row.id);
                    if (sqlite3_step(change) != SQLITE_DONE)
                        return sqliteFailure("update an item");
                }
                return errSecSuccess;
            };
            // One row is one changing statement, which SQLite undoes whole when it fails (its
            // value is sealed before it runs); the rows of a wider update are undone together.
            return rows.size() > 1 && m_transactionDepth > 0 ? undoableWrite(changeRows) : changeRows();
        },
        CallUndo::statementByStatement, servicesOf(query));
}

OSStatus SqliteKeychain::remove(const KeychainQuery& query)
{
    std::lock_guard lock(m_mutex);
    if (const OSStatus status = ensureReady(); status != errSecSuccess)
        return status;
    return writing(
        [&]() -> OSStatus {
            sqlite3_stmt* erase = deleteStatement(query);
            if (!erase)
                return sqliteFailure("prepare a delete");
            StatementScope scope(erase);
            std::vector<QByteArray> keepAlive;
            bindQuery(erase, query, keepAlive);
            if (sqlite3_step(erase) != SQLITE_DONE)
                return sqliteFailure("delete an item");
            return sqlite3_changes(m_db) > 0 ? errSecSuccess : errSecItemNotFound;
        },
        CallUndo::statementByStatement, servicesOf(query));
}

bool SqliteKeychain::followOtherConnections()
{
    if (ensureReady() != errSecSuccess)
        return false;
    // No other connection commits while a transaction holds the write lock, so once looked at
    // inside it, data_version stays where it was until the transaction ends.
    if (m_transactionDepth > 0 && m_followedInTransaction)
        return true;
    // data_version moves only for commits of other connections, in this process or another;
    // this instance's own writes are counted where they are made.
    sqlite3_stmt* select = statement("PRAGMA data_version");
    if (!select)
        return false;
    const int rc = sqlite3_step(select);
    std::optional<std::int64_t> version;
    if (rc == SQLITE_ROW)
        version = sqlite3_column_int64(select, 0);
    sqlite3_reset(select);
    if (!version)
        return false;
    if (version != m_dataVersion) {
        m_dataVersion = version;
        // Another writer's commit may have changed any item.
        changedAnything();
    }
    m_followedInTransaction = m_transactionDepth > 0;
    return true;
}

std::optional<std::uint64_t> SqliteKeychain::changeCounter()
{
    std::lock_guard lock(m_mutex);
    if (!followOtherConnections())
        return std::nullopt;
    return m_changes;
}

std::optional<std::uint64_t> SqliteKeychain::serviceChangeCounter(const QString& service)
{
    std::lock_guard lock(m_mutex);
    if (!followOtherConnections())
        return std::nullopt;
    return std::max(m_anyChange, m_serviceChanges.value(service, 0));
}

OSStatus SqliteKeychain::transaction(const std::function<void()>& body)
{
    std::lock_guard lock(m_mutex);
    if (const OSStatus status = ensureReady(); status != errSecSuccess)
        return status;
    // A body that fails midway leaves nothing of itself behind: a nested one is undone to where
    // it began, the outer one rolled back whole, and the exception passed on.
    const bool nested = m_transactionDepth > 0;
    if (nested) {
        beginLevel();
    } else if (const OSStatus begin = executeKept("BEGIN IMMEDIATE"); begin != errSecSuccess) {
        return begin;
    }
    ++m_transactionDepth;
    // Other connections may commit again once the outermost transaction has ended.
    const auto leave = [this] {
        if (--m_transactionDepth == 0)
            m_followedInTransaction = false;
    };
    try {
        body();
    } catch (...) {
        leave();
        // What the undo puts back is not known service by service.
        changedAnything();
        if (nested)
            endLevel(true);
        else
            execute("ROLLBACK");
        throw;
    }
    leave();
    // Each write inside has moved the counter already; a commit that stores them adds nothing,
    // so a caller can read the counter inside and know its value after the commit.
    if (nested) {
        const OSStatus released = endLevel(false);
        if (released != errSecSuccess)
            changedAnything();
        return released;
    }
    if (const OSStatus commit = executeKept("COMMIT"); commit != errSecSuccess) {
        changedAnything();
        execute("ROLLBACK");
        return commit;
    }
    return errSecSuccess;
}

sqlite3_file* SqliteKeychain::writeAheadLog()
{
    sqlite3_file* log = nullptr;
    if (!m_db || m_options.inMemory ||
        sqlite3_file_control(m_db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK)
        return nullptr;
    return log;
}

void SqliteKeychain::deferringSync(const std::function<void()>& body)
{
    sqlite3_file* log = nullptr;
    {
        std::lock_guard lock(m_mutex);
        // Before the first read the log is not open yet, and the commits sync as they always do;
        // a store that did not open fails body's own calls.
        if (ensureReady() == errSecSuccess)
            log = writeAheadLog();
    }
    // Only this thread's commits wait: another's caller is answered on its own commit's sync.
    // Within an outer call, that call's caller syncs.
    if (!log || !SqliteGatheringVfs::deferSyncs(log, true)) {
        body();
        return;
    }
    const auto restore = qScopeGuard([log] { SqliteGatheringVfs::deferSyncs(log, false); });
    body();
}

OSStatus SqliteKeychain::syncDeferred()
{
    std::lock_guard lock(m_mutex);
    sqlite3_file* log = writeAheadLog();
    if (!log)
        return errSecSuccess;
    if (const int rc = SqliteGatheringVfs::syncOwed(log); rc != SQLITE_OK)
        return fail(errSecIO, QStringLiteral("Keychain database could not be synced: %1")
                                  .arg(QString::fromUtf8(sqlite3_errstr(rc))));
    return errSecSuccess;
}

} // namespace kestrow
