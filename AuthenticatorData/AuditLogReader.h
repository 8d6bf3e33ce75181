#pragma once

#include "platform/Paths.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace kestrow {

// One access the bridge host recorded, as a screen shows it: no hashes, no secret (the log holds
// none).
struct AuditLogAccess {
    QString command;     // the bridge request's raw name, such as "getPassword"
    QString itemId;
    std::optional<QString> itemName;
    QString approvedBy;  // "session", "biometric", ...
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

private:
    QString m_filePath;
};

} // namespace kestrow
