#pragma once

#include "platform/Paths.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace kestrow {

// The records of one audit log line as the audit viewer shows them: mirrors of the host's records
// that keep the request and the approval as plain text, so a line with a value this build does
// not know still shows.
struct AuditProcessRef {
    std::int32_t pid = 0;
    QString name;
    std::optional<QString> path;
    bool operator==(const AuditProcessRef&) const = default;
};

struct AuditParentProcessInfo {
    std::int32_t pid = 0;
    QString processName;
    std::optional<QString> bundleIdentifier;
    bool operator==(const AuditParentProcessInfo&) const = default;
};

struct AuditCallerInfo {
    std::int32_t pid = 0;
    QString processName;
    std::optional<QString> bundleIdentifier;
    std::optional<AuditParentProcessInfo> parentProcess;
    bool operator==(const AuditCallerInfo&) const = default;
};

struct AuditSSHAgentInfo {
    std::optional<AuditProcessRef> peer;
    std::optional<AuditProcessRef> instigator;
    QList<AuditProcessRef> ancestry; // as stored: the nearest parent first
    std::optional<QString> targetHost;
    bool operator==(const AuditSSHAgentInfo&) const = default;
};

struct AuditRecordInfo {
    QString command;
    QString itemId;
    std::optional<QString> itemName;
    QString approvedBy;
    QDateTime timestamp;
    std::optional<AuditCallerInfo> caller;
    std::optional<AuditSSHAgentInfo> sshAgent;
    std::optional<QString> agentJITGrantID;
    bool operator==(const AuditRecordInfo&) const = default;
};

struct AuditEntryInfo {
    qint64 version = 0;
    AuditRecordInfo record;
    std::optional<QString> previousHash;
    QString entryHash;
    bool operator==(const AuditEntryInfo&) const = default;
};

// What a read found: the entries, and how many non-empty lines did not decode (a torn append,
// an edited line), so a screen never passes over them in silence.
struct AuditLogRead {
    QList<AuditEntryInfo> entries;
    qint64 undecodedLines = 0;
};

// One file's bytes and its non-empty lines, not yet decoded, so a screen can decode the newest
// lines first. The lines point into `bytes`, which every copy shares: keep a copy while they are
// used.
struct AuditLogLines {
    QByteArray bytes;
    QList<QByteArrayView> lines;
};

// One access the bridge host recorded, as a screen shows it: no hashes, no secret (the log holds
// none).
struct AuditLogAccess {
    QString command; // the bridge request's raw name, such as "getPassword"
    QString itemId;
    std::optional<QString> itemName;
    QString approvedBy; // "session", "biometric", ...
    QDateTime timestamp;
    std::optional<QString> callerName; // the calling process's name, when recorded

    bool operator==(const AuditLogAccess&) const = default;
};

// Reads the host's audit log (JSON Lines, one {version, record, previousHash, entryHash} object a
// line) for the window, under the appenders' lock so a line being written is never read half-way.
// It only reads: checking the chain is the host's. A line that does not decode is skipped, so a
// damaged line never hides the rest. Never throws; an unreadable log reads as empty.
class AuditLogReader final {
public:
    // <data dir>/bridge_audit.log, the file the host appends to.
    static QString defaultFilePath(const Paths& paths);

    explicit AuditLogReader(QString filePath) : m_filePath(std::move(filePath)) {}

    // The newest `limit` accesses of one item (its id compared as text, ignoring letter case),
    // newest first.
    QList<AuditLogAccess> recentAccess(const QString& itemId, int limit) const;

    // One line's access; none when the line is not an audit entry.
    static std::optional<AuditLogAccess> parseLine(const QByteArray& line);

    // One whole line, strictly: a missing required key or a value of the wrong type anywhere
    // makes the line undecodable. Unknown keys are ignored.
    static std::optional<AuditEntryInfo> parseEntry(QByteArrayView line);

    // Where the viewer looks for the log, in order, without duplicates: the file the host writes
    // and the default data directory's, which differ only when XDG_DATA_HOME moves the first.
    static QStringList logFilePaths(const Paths& paths);
    // The paths without later duplicates (compared cleaned, as given otherwise).
    static QStringList uniquePaths(const QStringList& paths);
    // One file's entries in file order; a missing file reads as empty. Throws FileError when the
    // file exists but cannot be read.
    static AuditLogRead readLogFile(const QString& path);
    // One file's lines, undecoded; a missing file has none. Throws FileError when the file exists
    // but cannot be read.
    static AuditLogLines readLogLines(const QString& path);
    // The lines' entries in order, and the count of those that did not decode.
    static AuditLogRead decodeLines(const AuditLogLines& file);
    // The files' reads merged as `loadEntries` merges them: an entry an earlier file already gave
    // dropped, oldest first (stable).
    static AuditLogRead mergeReads(QList<AuditLogRead> reads);
    // Every candidate's entries, an entry an earlier file already gave dropped, oldest first
    // (stable). A read failure is thrown only when no entry at all was read.
    static AuditLogRead loadEntries(const QStringList& paths);
    // The entries of one item (its id compared ignoring letter case), in their order.
    static QList<AuditEntryInfo> filterEntries(const QList<AuditEntryInfo>& entries, const QString& itemId);

private:
    QString m_filePath;
};

} // namespace kestrow
