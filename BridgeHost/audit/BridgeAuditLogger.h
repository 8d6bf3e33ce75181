#pragma once

#include "bridge/BridgeAuditRecord.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/Keychain.h"
#include "platform/Paths.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrow {

class AuditChainHeadKeeper;

enum class BridgeAuditLoggerErrorCode {
    failedToOpen,           // errno: the log cannot be opened for appending
    failedToWrite,          // errno: a write or fsync failed
    failedToSetPermissions, // errno: the log's mode cannot be set to 0600
    keychainError,          // keychain status: the HMAC key or the anchor cannot be read or stored
    encodingFailed,         // a record cannot be written as a line; nothing is hashed or appended
    decodingFailed,         // a complete line of the log does not decode
    lockFailed,             // errno or timeout: the log's lock cannot be taken
};

class BridgeAuditLoggerError final : public CodedError<BridgeAuditLoggerErrorCode> {
public:
    // `value` is the errno or keychain status the case carries (0 when it carries none).
    BridgeAuditLoggerError(BridgeAuditLoggerErrorCode code, std::int32_t value);
    std::int32_t value() const noexcept { return m_value; }

private:
    std::int32_t m_value;
};

// One line of the audit log.
struct AuditEntry {
    static constexpr int kCurrentVersion = 10;

    int version = kCurrentVersion;
    BridgeAuditRecord record;
    std::optional<QString> previousHash; // absent on the first line of a chain
    QString entryHash;                   // 64 lower-case hex digits

    bool operator==(const AuditEntry&) const = default;

    // Compact JSON, keys in field order, "/" written "\/", without the line feed. Throws
    // BridgeAuditLoggerError(encodingFailed).
    QByteArray toLine() const;
    // Accepts any key order. Throws BridgeAuditLoggerError(decodingFailed).
    static AuditEntry fromLine(const QByteArray& line);
};

// Where the chain of the log file ended after the last append, kept in the keychain beside the
// HMAC key, so a truncated or deleted log, or lost last lines, are detected.
struct AuditChainAnchor {
    QString lastHash;
    qint64 lineCount = 0;
    qint64 fileSize = 0;
    // Set once an append met a log that did not end where the anchor said; only clearing the log
    // resets it, so verification keeps failing after later appends.
    bool mismatchRecorded = false;
    // The boot the last append ran in, and the bytes at the end of the log not yet known to be on
    // disk. The log is synced only when those would grow past a bound, and every append commits
    // the anchor durably, so a system crash can lose them from the log but never from here;
    // after a restart they are put back. Within one boot a written line cannot vanish by itself,
    // so there a missing line is reported, never restored.
    QString bootId;
    QByteArray pending;

    bool operator==(const AuditChainAnchor&) const = default;
};

// What a verification found: whether the chain holds, how many entries (lines) it checked, the
// number of the first line of the file that breaks the chain, and whether the log ends before the
// last entry recorded as appended (cut short, rolled back, deleted or cleared).
struct AuditVerification {
    bool valid = true;
    qint64 entriesChecked = 0;
    std::optional<qint64> firstBrokenLine;
    bool tailMissing = false;

    bool operator==(const AuditVerification&) const = default;
};

// The points of an append that a crash can fall between, for tests that stop a writer there.
enum class AuditAppendStep {
    lineWritten,  // the lines are in the log, not yet on disk, and the anchor is not yet stored
    anchorStored, // the anchor is stored: the append is complete and durable
};

// The text every recovery line that records a break starts with.
inline constexpr QLatin1String kAuditBreakRecoveryPrefix{"The log did not end where it ended after the last append"};

// The HMAC-chained audit log of every access the bridge grants: one JSON line per record, each
// carrying HMAC-SHA256 over its record and the previous line's hash. Several loggers in several
// processes (the host, the SSH agent, the application) append to one file: each append holds an
// exclusive flock on the log's lock file around reading the last line and writing, so the chain
// never forks. Operations of one logger never overlap.
//
// Between appends a logger keeps the key, the anchor it stored and the log's identity as its
// append left them, and the next append uses them only while the keychain's change counter of
// their service and the log's identity (device, inode, size, change times) show nothing else has
// touched either: another writer's append, a clear, a new key or an edited log all send it back
// to the keychain and the log's tail.
class BridgeAuditLogger final {
public:
    using HMACKeyProvider = std::function<QByteArray()>;

    static inline const QString hmacKeyService = QStringLiteral("com.kestrow.audit.hmac-key");
    static inline const QString hmacKeyAccount = QStringLiteral("audit-chain");
    static inline const QString anchorAccount = QStringLiteral("audit-chain-anchor");
    // The most the anchor holds of the log's unsynced end before an append syncs the log. Small
    // enough that the anchor's row stays within one database page, so each append's commit
    // writes one page; a few typical lines fit between two syncs of the log.
    static constexpr qsizetype kMaxUnsyncedBytes = 3 * 1024;

    struct Options {
        // This boot's identity; empty when unknown, which restores nothing. Defaults to the
        // kernel's boot id.
        std::function<QString()> bootId;
        // Called on the appending thread at each step of every append.
        std::function<void(AuditAppendStep)> stepObserver;
        // How long an append or a verification waits for another writer's lock on the log.
        std::chrono::milliseconds lockTimeout{10'000};
        // Where a copy of the chain's head is kept beside the keychain's master key; none: only
        // the head file keeps it.
        std::shared_ptr<AuditChainHeadKeeper> headKeeper;
    };

    // The key and the anchor live in `keychain`, which must outlive the logger.
    BridgeAuditLogger(QString filePath, Keychain& keychain);
    BridgeAuditLogger(QString filePath, Keychain& keychain, Options options);
    ~BridgeAuditLogger();
    BridgeAuditLogger(const BridgeAuditLogger&) = delete;
    BridgeAuditLogger& operator=(const BridgeAuditLogger&) = delete;

    // The kernel's id of the running boot, or empty when it cannot be read.
    static QString systemBootId();

    // <data dir>/bridge_audit.log.
    static QString defaultFilePath(const Paths& paths);
    const QString& filePath() const { return m_filePath; }

    // Appends one entry and returns once the line is written and durable: in the log once synced,
    // until then in the anchor, committed durably before this returns. A torn last line (an
    // append cut off) is truncated and a recovery record appended before it; the last append's
    // lines, lost from the log in a system crash, are restored from the anchor first, also with
    // a recovery record. Throws BridgeAuditLoggerError or FileError.
    void record(const BridgeAuditRecord& record);

    // True when every line decodes, links to the one before, carries a valid HMAC, and the file
    // ends where the anchor says, or, after a restart, where it said before the last append whose
    // lines the anchor holds (the next append restores them), and reaches the head kept outside
    // the keychain, which has seen no break. Throws when the key or the file cannot be read.
    bool verify() { return verifyChain().valid; }
    // The same, with what was found.
    AuditVerification verifyChain();

    // Records at or after `since`, oldest first (stable), the newest `limit` of them.
    QList<BridgeAuditRecord> readRecords(std::optional<int> limit, std::optional<QDateTime> since);
    static QList<BridgeAuditRecord> readRecordsFromFile(const QString& filePath, std::optional<int> limit,
                                                        std::optional<QDateTime> since);

    // Deletes the log on the user's request and resets the anchor, under the log's lock. The head
    // kept outside the keychain stays, so the clearing shows in every later verification.
    void clear();

    // The file that keeps the chain's head outside the keychain database.
    QString headFilePath() const;

    // The key from the keychain, or a new random 256-bit key stored there first.
    static QByteArray loadOrCreateHMACKey(Keychain& keychain);

    // The canonical JSON of {record, previousHash}: sorted keys, compact, "/" written "\/".
    static QByteArray canonicalHashInput(const BridgeAuditRecord& record, const std::optional<QString>& previousHash);
    // Lower-case hex HMAC-SHA256 of the canonical hash input.
    static QString computeEntryHash(const BridgeAuditRecord& record, const std::optional<QString>& previousHash,
                                    const QByteArray& key);

    std::optional<AuditChainAnchor> readAnchor() const;

    // The keychain account of a log file's anchor.
    static QString anchorAccountFor(const QString& filePath);

private:
    struct Kept;
    // The lock file every writer of this log takes for an append, opened once and kept.
    files::KeptFileLock& appendLock();

    void writeAnchor(const AuditChainAnchor& anchor);
    // anchorAccountFor(the log's path), worked out once when that path is absolute.
    QString ownAnchorAccount() const;
    // Makes the log's directory, or sets its mode back to 0700.
    void prepareLogDirectory();

    void reached(AuditAppendStep step) const;

    QString m_filePath;
    QString m_anchorAccount;
    // The log's directory, and its name as the system takes it.
    QString m_directory;
    QByteArray m_nativeDirectory;
    Keychain& m_keychain;
    Options m_options;
    std::mutex m_mutex;
    // What the last append left, while it can still be trusted; the key in it is wiped when it goes.
    std::unique_ptr<Kept> m_kept;
    std::unique_ptr<files::KeptFileLock> m_appendLock;
};

} // namespace kestrow
