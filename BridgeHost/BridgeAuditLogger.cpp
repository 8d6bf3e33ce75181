/*
 * Ties an audit log path to a keychain and passes record reads on to a reader that takes the path
 * as an argument. The default log lies in the data directory, and failures travel as a coded error
 * with a number attached.
 */
#include "BridgeHost/BridgeAuditLogger.h"

namespace kestrow {

// The message is the same for every code, so a handler has to look at the code and the value to
// tell errors apart.
BridgeAuditLoggerError::BridgeAuditLoggerError(BridgeAuditLoggerErrorCode code, std::int32_t value)
    : CodedError(code, QStringLiteral("Audit log error")), m_value(value)
{
}

QByteArray AuditEntry::toLine() const { return {}; }

AuditEntry AuditEntry::fromLine(const QByteArray&)
{
    throw BridgeAuditLoggerError(BridgeAuditLoggerErrorCode::decodingFailed, 0);
}

// Stores its two arguments and does nothing else, so constructing a logger touches neither the log
// file nor a key.
BridgeAuditLogger::BridgeAuditLogger(QString filePath, Keychain& keychain)
    : m_filePath(std::move(filePath)), m_keychain(keychain)
{
}

QString BridgeAuditLogger::defaultFilePath(const Paths& paths)
{
    return Paths::join(paths.dataDir(), QStringLiteral("bridge_audit.log"));
}

void BridgeAuditLogger::record(const BridgeAuditRecord&) {}
bool BridgeAuditLogger::verify() { return false; }

QList<BridgeAuditRecord> BridgeAuditLogger::readRecords(std::optional<int> limit, std::optional<QDateTime> since)
{
    // The limit and the start time go through unchanged, absent values included, so any filtering
    // is up to the file reader.
    return readRecordsFromFile(m_filePath, limit, since);
}

QList<BridgeAuditRecord> BridgeAuditLogger::readRecordsFromFile(const QString&, std::optional<int>,
                                                                std::optional<QDateTime>)
{
    return {};
}

void BridgeAuditLogger::clear() {}

QByteArray BridgeAuditLogger::loadOrCreateHMACKey(Keychain&) { return {}; }

QByteArray BridgeAuditLogger::canonicalHashInput(const BridgeAuditRecord&, const std::optional<QString>&) { return {}; }

QString BridgeAuditLogger::computeEntryHash(const BridgeAuditRecord&, const std::optional<QString>&, const QByteArray&)
{
    return {};
}

std::optional<AuditChainAnchor> BridgeAuditLogger::readAnchor() const { return std::nullopt; }

void BridgeAuditLogger::writeAnchor(const AuditChainAnchor&) {}

} // namespace kestrow
