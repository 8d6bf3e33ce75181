#pragma once

#include "bridge/BridgeAuditRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The newest records of the audit log for the Access Center, decoding only those it returns: a
// refresh wants the newest 200 of 30 days out of a log that may hold a hundred thousand lines.
namespace kestrow::AccessCenterAuditReader {

// Records stamped at or after `since`, oldest first (file order among equal times), the newest
// `limit` of them; a missing file gives none. Each line's time is read from its text first and
// only the chosen lines are decoded; when a chosen line does not decode, or its decoded time is
// not the one read, every line is decoded and any that fails fails the read. Throws
// JsonDecodingError (or the record's own decoding errors) and FileError.
QList<BridgeAuditRecord> newestRecords(const QString& path, int limit, const QDateTime& since);
QList<BridgeAuditRecord> newestRecordsOf(const QByteArray& bytes, int limit, const QDateTime& since);

} // namespace kestrow::AccessCenterAuditReader
