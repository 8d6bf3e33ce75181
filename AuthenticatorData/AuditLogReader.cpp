/*
 * Turns a JSON Lines audit log into records for display, along two separate paths. The strict path
 * runs from readLogLines through decodeLines to parseEntry; loadEntries follows it for several
 * files, merges the results and keeps count of the lines that did not decode. The lenient path,
 * recentAccess with parseLine, asks for just a few fields and returns the latest accesses to one
 * item. Both take the whole file into memory under the lock and decode after the lock is released,
 * so parsing does not hold up the appenders.
 */
#include "AuthenticatorData/AuditLogReader.h"

#include "core/JsonDates.h"
#include "platform/Files.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUuid>

#include <algorithm>

namespace kestrow {

namespace {

// A log far beyond what years of use write is not read into the window at all.
constexpr qint64 kMaxLogBytes = 256LL * 1024 * 1024;
constexpr std::chrono::milliseconds kLockTimeout{2'000};

// A missing key and a value of the wrong type both come back as none, which keeps parseLine
// lenient: an itemName of 5 just leaves the name out there, while optionalTextStrict makes
// parseEntry refuse the same line.
std::optional<QString> optionalText(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// The log read whole under the appenders' lock, so a line being written is never read half-way;
// none when there is no file. Throws FileError.
std::optional<QByteArray> readLocked(const QString& path)
{
    // The lock lives until the function returns, so it covers the whole read and is gone before a
    // caller starts parsing.
    files::FileLock lock(files::lockPathFor(path), kLockTimeout);
    return files::readFileIfExists(path, kMaxLogBytes);
}

// Calls `each` with every non-empty line, split at line feeds, nothing else trimmed.
template <typename Each>
void forEachLine(const QByteArray& bytes, Each each)
{
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        // A last line without a line feed ends at the end of the buffer; start then passes the
        // size and the loop stops. The bytes "a\n\nb" give "a" and "b".
        if (end < 0)
            end = bytes.size();
        const QByteArrayView line(bytes.constData() + start, end - start);
        start = end + 1;
        if (!line.isEmpty())
            each(line);
    }
}

// Strict field readers for the viewer's records: each returns false when the key is missing (for a
// required field) or holds a value of the wrong type.
bool requiredText(const QJsonObject& object, QLatin1String key, QString& out)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

// A missing or null value succeeds and leaves `out` as it was, so callers must pass a freshly
// built record for the field to read as none.
bool optionalTextStrict(const QJsonObject& object, QLatin1String key, std::optional<QString>& out)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

// Accepts 3 and 3.0 but refuses 3.5. The range test comes before the casts because converting a
// double outside the qint64 range is undefined; the bounds a caller passes must therefore lie
// inside that range.
bool wholeNumber(const QJsonValue& value, double low, double high, qint64& out)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    if (!(number >= low && number <= high) || number != static_cast<double>(static_cast<qint64>(number)))
        return false;
    out = static_cast<qint64>(number);
    return true;
}

// The bounds are exactly those of a 32-bit signed integer, so the narrowing cast loses nothing:
// 2147483647 passes and 2147483648 makes the record fail.
bool pid32(const QJsonObject& object, std::int32_t& out)
{
    qint64 value = 0;
    if (!wholeNumber(object.value(QLatin1String("pid")), -2147483648.0, 2147483647.0, value))
        return false;
    out = static_cast<std::int32_t>(value);
    return true;
}

// Decodes into a local value, so `out` is set only after the whole object was read. An object that
// is present but malformed is a failure, not an absent value, and this carries up through the
// nested decoders until parseEntry refuses the line.
template <typename T, typename Decode>
bool optionalObject(const QJsonObject& object, QLatin1String key, std::optional<T>& out, Decode decode)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isObject())
        return false;
    T decoded;
    if (!decode(value.toObject(), decoded))
        return false;
    out = std::move(decoded);
    return true;
}

bool decodeProcessRef(const QJsonObject& object, AuditProcessRef& out)
{
    return pid32(object, out.pid) && requiredText(object, QLatin1String("name"), out.name) &&
           optionalTextStrict(object, QLatin1String("path"), out.path);
}

bool decodeParent(const QJsonObject& object, AuditParentProcessInfo& out)
{
    return pid32(object, out.pid) && requiredText(object, QLatin1String("processName"), out.processName) &&
           optionalTextStrict(object, QLatin1String("bundleIdentifier"), out.bundleIdentifier);
}

bool decodeCaller(const QJsonObject& object, AuditCallerInfo& out)
{
    return pid32(object, out.pid) && requiredText(object, QLatin1String("processName"), out.processName) &&
           optionalTextStrict(object, QLatin1String("bundleIdentifier"), out.bundleIdentifier) &&
           optionalObject(object, QLatin1String("parentProcess"), out.parentProcess, decodeParent);
}

bool decodeSSHAgent(const QJsonObject& object, AuditSSHAgentInfo& out)
{
    if (!optionalObject(object, QLatin1String("peer"), out.peer, decodeProcessRef) ||
        !optionalObject(object, QLatin1String("instigator"), out.instigator, decodeProcessRef) ||
        !optionalTextStrict(object, QLatin1String("targetHost"), out.targetHost))
        return false;
    // Unlike the other fields here, ancestry is required: an empty array is fine, but a missing or
    // null one fails, and so does a single malformed element.
    const QJsonValue ancestry = object.value(QLatin1String("ancestry"));
    if (!ancestry.isArray())
        return false;
    for (const QJsonValue& element : ancestry.toArray()) {
        AuditProcessRef ref;
        if (!element.isObject() || !decodeProcessRef(element.toObject(), ref))
            return false;
        out.ancestry.append(std::move(ref));
    }
    return true;
}

// The checks stop at the first failure and may leave `out` partly filled, so a caller must discard
// it when this returns false, as parseEntry does.
bool decodeRecord(const QJsonObject& object, AuditRecordInfo& out)
{
    QString stamp;
    if (!requiredText(object, QLatin1String("command"), out.command) ||
        !requiredText(object, QLatin1String("itemId"), out.itemId) ||
        !optionalTextStrict(object, QLatin1String("itemName"), out.itemName) ||
        !requiredText(object, QLatin1String("approvedBy"), out.approvedBy) ||
        !requiredText(object, QLatin1String("timestamp"), stamp) ||
        !optionalObject(object, QLatin1String("caller"), out.caller, decodeCaller) ||
        !optionalObject(object, QLatin1String("sshAgent"), out.sshAgent, decodeSSHAgent) ||
        !optionalTextStrict(object, QLatin1String("agentJITGrantID"), out.agentJITGrantID))
        return false;
    const std::optional<QDateTime> timestamp = json::decodeDate(stamp);
    if (!timestamp)
        return false;
    out.timestamp = *timestamp;
    // QUuid also reads the form in braces, which has 38 characters; the length test admits just
    // the plain hyphenated form of 36. A nil UUID is refused as well, since it cannot be told from
    // a failed parse.
    if (out.agentJITGrantID && (out.agentJITGrantID->size() != 36 || QUuid::fromString(*out.agentJITGrantID).isNull()))
        return false;
    return true;
}

} // namespace

std::optional<AuditEntryInfo> AuditLogReader::parseEntry(QByteArrayView line)
{
    QJsonParseError error{};
    // The parser copies what it keeps, so the line is lent to it, not copied.
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromRawData(line.data(), line.size()), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    AuditEntryInfo entry;
    const QJsonValue record = object.value(QLatin1String("record"));
    // The version bounds sit just inside the qint64 limit of about 9.22e18, which keeps the cast
    // in wholeNumber defined. A missing version is not a number and fails too.
    if (!wholeNumber(object.value(QLatin1String("version")), -9.2e18, 9.2e18, entry.version) || !record.isObject() ||
        !decodeRecord(record.toObject(), entry.record) ||
        !optionalTextStrict(object, QLatin1String("previousHash"), entry.previousHash) ||
        !requiredText(object, QLatin1String("entryHash"), entry.entryHash))
        return std::nullopt;
    return entry;
}

QStringList AuditLogReader::logFilePaths(const Paths& paths)
{
    // With no override both calls name the same file, and uniquePaths keeps it from being read
    // twice. The order counts, because mergeReads keeps the copy of an entry from the earlier
    // file.
    return uniquePaths({defaultFilePath(paths), defaultFilePath(Paths::forHome(paths.home()))});
}

QStringList AuditLogReader::uniquePaths(const QStringList& paths)
{
    QStringList unique;
    QSet<QString> seen;
    for (const QString& path : paths) {
        // Cleaning works on the text alone: "/a/./x.log" after "/a/x.log" is dropped, but two
        // links to one file both stay. Their shared entries are then dropped by hash in
        // mergeReads.
        const QString cleaned = QDir::cleanPath(path);
        if (seen.contains(cleaned))
            continue;
        seen.insert(cleaned);
        unique.append(path);
    }
    return unique;
}

AuditLogLines AuditLogReader::readLogLines(const QString& path)
{
    AuditLogLines file;
    if (!QFileInfo::exists(path))
        return file;
    std::optional<QByteArray> bytes = readLocked(path);
    if (!bytes)
        return file;
    // The bytes must be in their final place before the lines are cut, because each view points
    // into this buffer.
    file.bytes = std::move(*bytes);
    forEachLine(file.bytes, [&file](QByteArrayView line) { file.lines.append(line); });
    return file;
}

AuditLogRead AuditLogReader::decodeLines(const AuditLogLines& file)
{
    AuditLogRead read;
    read.entries.reserve(file.lines.size());
    for (const QByteArrayView line : file.lines) {
        if (std::optional<AuditEntryInfo> entry = parseEntry(line))
            read.entries.append(std::move(*entry));
        else
            ++read.undecodedLines;
    }
    return read;
}

AuditLogRead AuditLogReader::readLogFile(const QString& path)
{
    // The temporary holding the bytes lives until decodeLines returns, and the entries own their
    // text, so no view outlasts its buffer.
    return decodeLines(readLogLines(path));
}

AuditLogRead AuditLogReader::mergeReads(QList<AuditLogRead> reads)
{
    AuditLogRead merged;
    for (AuditLogRead& read : reads) {
        merged.undecodedLines += read.undecodedLines;
        if (merged.entries.isEmpty()) {
            merged.entries = std::move(read.entries);
            continue;
        }
        // The set holds the hashes gathered before this read and is not extended while appending,
        // so a repeat inside one file stays visible. Files with h1, h2 and then h2, h3, h3 merge
        // to h1, h2, h3, h3.
        QSet<QString> known;
        for (const AuditEntryInfo& entry : merged.entries)
            known.insert(entry.entryHash);
        for (AuditEntryInfo& entry : read.entries) {
            if (!known.contains(entry.entryHash))
                merged.entries.append(std::move(entry));
        }
    }
    const auto older = [](const AuditEntryInfo& a, const AuditEntryInfo& b) {
        return a.record.timestamp < b.record.timestamp;
    };
    // The host appends in time order, so a log is nearly always sorted already.
    if (!std::is_sorted(merged.entries.cbegin(), merged.entries.cend(), older))
        std::stable_sort(merged.entries.begin(), merged.entries.end(), older);
    return merged;
}

AuditLogRead AuditLogReader::loadEntries(const QStringList& paths)
{
    QList<AuditLogRead> reads;
    std::exception_ptr firstFailure;
    for (const QString& path : paths) {
        try {
            reads.append(readLogFile(path));
        } catch (...) {
            // One unreadable file does not stop the others from being read; the first error is
            // kept until it is known whether any entry was found.
            if (!firstFailure)
                firstFailure = std::current_exception();
        }
    }
    AuditLogRead merged = mergeReads(std::move(reads));
    // If the first file fails and the second gives one entry, that entry is returned and the error
    // dropped. If the second gives none, the error is thrown, even when it had undecoded lines.
    if (merged.entries.isEmpty() && firstFailure)
        std::rethrow_exception(firstFailure);
    return merged;
}

QList<AuditEntryInfo> AuditLogReader::filterEntries(const QList<AuditEntryInfo>& entries, const QString& itemId)
{
    QList<AuditEntryInfo> kept;
    for (const AuditEntryInfo& entry : entries) {
        if (entry.record.itemId.compare(itemId, Qt::CaseInsensitive) == 0)
            kept.append(entry);
    }
    return kept;
}

QString AuditLogReader::defaultFilePath(const Paths& paths)
{
    return Paths::join(paths.dataDir(), QStringLiteral("bridge_audit.log"));
}

std::optional<AuditLogAccess> AuditLogReader::parseLine(const QByteArray& line)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue recordValue = document.object().value(QStringLiteral("record"));
    if (!recordValue.isObject())
        return std::nullopt;
    const QJsonObject record = recordValue.toObject();
    const std::optional<QString> command = optionalText(record, QStringLiteral("command"));
    const std::optional<QString> itemId = optionalText(record, QStringLiteral("itemId"));
    const std::optional<QString> approvedBy = optionalText(record, QStringLiteral("approvedBy"));
    const std::optional<QString> stamp = optionalText(record, QStringLiteral("timestamp"));
    if (!command || !itemId || !approvedBy || !stamp)
        return std::nullopt;
    const std::optional<QDateTime> timestamp = json::decodeDate(*stamp);
    if (!timestamp)
        return std::nullopt;
    // The item and caller names are extras: when either is absent or of the wrong type the access
    // is still returned without it.
    AuditLogAccess access{*command,    *itemId,    optionalText(record, QStringLiteral("itemName")),
                          *approvedBy, *timestamp, {}};
    const QJsonValue caller = record.value(QStringLiteral("caller"));
    if (caller.isObject())
        access.callerName = optionalText(caller.toObject(), QStringLiteral("processName"));
    return access;
}

QList<AuditLogAccess> AuditLogReader::recentAccess(const QString& itemId, int limit) const
{
    if (limit <= 0 || itemId.isEmpty() || !QFileInfo::exists(m_filePath))
        return {};
    std::optional<QByteArray> bytes;
    try {
        bytes = readLocked(m_filePath);
    } catch (...) {
        // A log that cannot be read now shows no recent access; the host keeps writing it.
        return {};
    }
    // The file can vanish between the existence check and the read, so a missing result is handled
    // here as well.
    if (!bytes)
        return {};
    const QByteArray needle = itemId.toLatin1().toLower();
    QList<AuditLogAccess> found;
    forEachLine(*bytes, [&](QByteArrayView line) {
        // Most lines name other items: a cheap look for the id before any JSON is parsed.
        if (!line.toByteArray().toLower().contains(needle))
            return;
        std::optional<AuditLogAccess> access = parseLine(line.toByteArray());
        // The text search also hits lines that mention the id elsewhere, such as in a name, so the
        // parsed itemId decides.
        if (access && access->itemId.compare(itemId, Qt::CaseInsensitive) == 0)
            found.append(std::move(*access));
    });
    // Later lines first, so entries of one second keep the order the host wrote them in, reversed.
    std::reverse(found.begin(), found.end());
    // The sort must be stable to keep the reversal for equal times. Lines A 10:00, B 10:00, C
    // 10:01 are reversed to C, B, A and stay so; a limit of 2 returns C and B. Cutting comes after
    // sorting, so the newest survive even when the log is out of time order.
    std::stable_sort(found.begin(), found.end(),
                     [](const AuditLogAccess& a, const AuditLogAccess& b) { return a.timestamp > b.timestamp; });
    if (found.size() > limit)
        found.resize(limit);
    return found;
}

} // namespace kestrow
