#include "BridgeHost/audit/BridgeAuditLogger.h"

#include "BridgeHost/audit/AuditChainHeadFile.h"
#include "BridgeHost/audit/AuditChainHeadKeeper.h"
#include "bridge/AuditCommandLine.h"
#include "core/JsonDates.h"
#include "core/JsonDecoding.h"
#include "platform/CanonicalJson.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/KeychainStatusSentence.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrow {

namespace {

using Code = BridgeAuditLoggerErrorCode;

QString systemText(std::int32_t error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString messageFor(Code code, std::int32_t value)
{
    switch (code) {
    case Code::failedToOpen:
        return QStringLiteral("The audit log could not be opened: %1 (errno %2).").arg(systemText(value)).arg(value);
    case Code::failedToWrite:
        return QStringLiteral("The audit log could not be written: %1 (errno %2).").arg(systemText(value)).arg(value);
    case Code::failedToSetPermissions:
        return QStringLiteral("The audit log's permissions could not be set: %1 (errno %2).")
            .arg(systemText(value))
            .arg(value);
    case Code::keychainError:
        return QStringLiteral("The audit key could not be read or stored: ") + keychainStatusSentence(value);
    case Code::encodingFailed:
        return QStringLiteral("The audit record could not be encoded.");
    case Code::decodingFailed:
        return QStringLiteral("A line of the audit log could not be decoded.");
    case Code::lockFailed:
        return QStringLiteral("The audit log could not be locked: %1 (errno %2).").arg(systemText(value)).arg(value);
    }
    return {};
}

[[noreturn]] void fail(Code code, std::int32_t value = 0)
{
    throw BridgeAuditLoggerError(code, value);
}

// The line form writes every "/" inside a string as "\/". The canonical writer leaves it bare,
// and a solidus can only occur inside a string there (numbers, literals and punctuation have
// none, and no UTF-8 sequence of another character contains the byte 0x2F), so replacing each
// byte gives exactly the escaped form.
QByteArray escapeSolidus(QByteArray bytes)
{
    return bytes.replace("/", "\\/");
}

QByteArray lineString(const QString& text)
{
    // Hashes are lower-case hex, which needs no escape: quoted as they stand.
    if (std::all_of(text.begin(), text.end(), [](QChar c) {
            return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
        })) {
        QByteArray quoted(text.size() + 2, '"');
        std::transform(text.begin(), text.end(), quoted.begin() + 1, [](QChar c) { return char(c.unicode()); });
        return quoted;
    }
    return escapeSolidus(canonicalJson::write(QJsonValue(text)));
}

QString hexString(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

// A decoded line with the record as it was stored, which is what its hash covers.
struct ParsedLine {
    AuditEntry entry;
    QJsonObject storedRecord;
};

ParsedLine parseLine(const QByteArray& line)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        fail(Code::decodingFailed);
    const QJsonObject object = document.object();
    try {
        ParsedLine parsed;
        const std::int64_t version = json::requireInteger(object, QStringLiteral("version"));
        if (version < INT_MIN || version > INT_MAX)
            fail(Code::decodingFailed);
        parsed.entry.version = int(version);
        parsed.storedRecord = json::requireObject(object, QStringLiteral("record"));
        parsed.entry.record = BridgeAuditRecord::fromJson(parsed.storedRecord);
        parsed.entry.previousHash = json::optionalString(object, QStringLiteral("previousHash"));
        parsed.entry.entryHash = json::requireString(object, QStringLiteral("entryHash"));
        return parsed;
    } catch (const BridgeAuditLoggerError&) {
        throw;
    } catch (const Error&) {
        fail(Code::decodingFailed);
    }
}

// A record's canonical JSON as the line and the hashed bytes both carry it.
QByteArray recordBytes(const QJsonObject& record)
{
    return escapeSolidus(canonicalJson::write(record));
}

// The canonical JSON of {record, previousHash}, put together from the record's bytes: the keys
// sort "previousHash" first, and escaping each piece is escaping the whole.
QByteArray hashInputFor(const QByteArray& record, const std::optional<QString>& previousHash)
{
    if (!previousHash)
        return "{\"record\":" + record + '}';
    return "{\"previousHash\":" + lineString(*previousHash) + ",\"record\":" + record + '}';
}

QString hashOf(const QByteArray& record, const std::optional<QString>& previousHash, const QByteArray& key)
{
    return hexString(crypto::hmac(crypto::HashAlgorithm::sha256, key, hashInputFor(record, previousHash)));
}

QString hashOf(const QByteArray& record, const std::optional<QString>& previousHash, const crypto::KeyedHmac& mac)
{
    return hexString(mac.mac(hashInputFor(record, previousHash)));
}

QString hashOf(const QJsonObject& record, const std::optional<QString>& previousHash, const QByteArray& key)
{
    return hashOf(recordBytes(record), previousHash, key);
}

// The record's JSON, refusing what would not read back as the same record.
QJsonObject encodableRecord(const BridgeAuditRecord& record)
{
    if (!record.timestamp.isValid())
        fail(Code::encodingFailed);
    QJsonObject object = record.toJson();
    try {
        BridgeAuditRecord::fromJson(object);
    } catch (const Error&) {
        fail(Code::encodingFailed);
    }
    return object;
}

// The record's bytes as the line and the hashed input carry them, refusing what would not read
// back as the same record. A record of plain texts and its date, the kind nearly every access
// records, is written straight in its sorted key order: building its JSON object, reading the
// record back from it and sorting its keys is most of an append's own work. It is written only
// when it reads back as itself: a command whose name names it, a date in the plain form the
// reader takes. Any other record goes through its JSON object.
QByteArray encodedRecord(const BridgeAuditRecord& record)
{
    char date[20];
    const QString command = rawValue(record.command);
    const bool plain = !record.caller && !record.agentJITGrantID && !record.agentRuntimeContext &&
                       !record.workspaceContext && !record.environmentScope && !record.sshAgent &&
                       json::encodeDateAscii(record.timestamp, date) && json::isPlainUtcDate(date) &&
                       bridgeRequestTypeFromRawValue(command) == record.command;
    if (!plain)
        return recordBytes(encodableRecord(record));
    QByteArray out;
    out.reserve(256);
    const auto text = [&out](const char* key, const QString& value) {
        out.append(key);
        canonicalJson::appendString(out, value);
    };
    text("{\"approvedBy\":", record.approvedBy);
    text(",\"command\":", command);
    if (record.fullCommand)
        text(",\"fullCommand\":", *record.fullCommand);
    text(",\"itemId\":", record.itemId);
    if (record.itemName)
        text(",\"itemName\":", *record.itemName);
    if (record.requestedCommand)
        text(",\"requestedCommand\":", *record.requestedCommand);
    out.append(",\"timestamp\":\"").append(date, sizeof date).append("\"}");
    return escapeSolidus(std::move(out));
}

QByteArray lineFor(int version, const QByteArray& record, const std::optional<QString>& previousHash,
                   const QString& entryHash)
{
    // Every append writes one: put together in one buffer, sized for two hashes and the record.
    QByteArray line;
    line.reserve(record.size() + 2 * entryHash.size() + 80);
    line += "{\"version\":";
    line += QByteArray::number(version);
    line += ",\"record\":";
    line += record;
    if (previousHash) {
        line += ",\"previousHash\":";
        line += lineString(*previousHash);
    }
    line += ",\"entryHash\":";
    line += lineString(entryHash);
    line += '}';
    return line;
}

// Non-empty lines with their numbers in the file (the first line is 1).
QList<std::pair<qint64, QByteArray>> numberedLines(const QByteArray& bytes)
{
    QList<std::pair<qint64, QByteArray>> lines;
    qsizetype start = 0;
    qint64 number = 1;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        if (end > start)
            lines.append({number, bytes.sliced(start, end - start)});
        start = end + 1;
        ++number;
    }
    return lines;
}

// Non-empty pieces between line feeds.
QList<QByteArray> splitLines(const QByteArray& bytes)
{
    QList<QByteArray> lines;
    for (auto& numbered : numberedLines(bytes))
        lines.append(std::move(numbered.second));
    return lines;
}

class FileDescriptor final {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

QByteArray readRange(int fd, qint64 from, qint64 to)
{
    QByteArray bytes(to - from, Qt::Uninitialized);
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::pread(fd, bytes.data() + done, size_t(bytes.size() - done), off_t(from + done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw FileError(FileErrorCode::readFailed, QString(), errno);
        if (count == 0)
            break;
        done += count;
    }
    bytes.truncate(done);
    return bytes;
}

// The index of the last line feed before `before`, reading backwards in blocks, or -1.
qint64 lastNewlineBefore(int fd, qint64 before)
{
    constexpr qint64 kBlock = 4096;
    qint64 end = before;
    while (end > 0) {
        const qint64 start = std::max<qint64>(0, end - kBlock);
        const QByteArray block = readRange(fd, start, end);
        const qsizetype index = block.lastIndexOf('\n');
        if (index >= 0)
            return start + index;
        end = start;
    }
    return -1;
}

// The end of a log as an append finds it.
struct LogTail {
    qint64 size = 0;      // after a torn line was cut off
    qint64 tornBytes = 0; // bytes after the last line feed
    std::optional<QByteArray> lastLine;
};

LogTail readTail(int fd, qint64 fileSize)
{
    LogTail tail;
    const qint64 lastNewline = lastNewlineBefore(fd, fileSize);
    tail.size = lastNewline + 1;
    tail.tornBytes = fileSize - tail.size;
    qint64 end = lastNewline; // exclusive end of the candidate line
    while (end > 0) {
        const qint64 newline = lastNewlineBefore(fd, end);
        if (end - newline - 1 > 0) {
            tail.lastLine = readRange(fd, newline + 1, end);
            break;
        }
        end = newline;
    }
    return tail;
}

void writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            fail(Code::failedToWrite, errno);
        done += count;
    }
}

void syncData(int fd)
{
    if (::fdatasync(fd) != 0)
        fail(Code::failedToWrite, errno);
}

void prepareDirectory(const QString& directory, const QByteArray& native)
{
    struct stat info {};
    if (::stat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode)) {
        if ((info.st_mode & 07777) != 0700)
            ::chmod(native.constData(), 0700); // an existing directory whose mode cannot be set is used as it is
        return;
    }
    files::ensurePrivateDirectory(directory);
}

KeychainQuery keyQuery(const QString& account)
{
    KeychainQuery query;
    query.service = BridgeAuditLogger::hmacKeyService;
    query.account = account;
    query.keychain = KeychainNamespace::dataProtection;
    return query;
}

std::optional<QByteArray> readItem(Keychain& keychain, const QString& account)
{
    const KeychainCopyResult result = keychain.copyMatching(keyQuery(account), {true, false}, KeychainMatchLimit::one);
    if (result.status == errSecItemNotFound)
        return std::nullopt;
    if (result.status != errSecSuccess)
        fail(Code::keychainError, result.status);
    if (result.matches.empty() || !result.matches.front().data)
        fail(Code::keychainError, errSecDecode);
    return result.matches.front().data;
}

KeychainItem itemFor(const QString& account, const QByteArray& data)
{
    KeychainItem item;
    item.identity = {BridgeAuditLogger::hmacKeyService, account, QString(), false, KeychainNamespace::dataProtection};
    item.accessible = KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
    item.data = data;
    return item;
}

// The anchor as stored: the canonical JSON of its fields, keys in sorted order, then a line feed
// and the pending bytes as they are. Raw bytes keep the row a third smaller than base64 would,
// so that with the unsynced bound below it stays within one database page. The JSON has no raw
// line feed (strings escape it), so the first one ends it.
QByteArray encodeAnchor(const AuditChainAnchor& anchor)
{
    QByteArray out;
    out.reserve(anchor.pending.size() + 256);
    out += "{\"bootId\":";
    canonicalJson::appendString(out, anchor.bootId);
    out += ",\"fileSize\":";
    canonicalJson::appendInteger(out, anchor.fileSize);
    out += ",\"lastHash\":";
    canonicalJson::appendString(out, anchor.lastHash);
    out += ",\"lineCount\":";
    canonicalJson::appendInteger(out, anchor.lineCount);
    out += anchor.mismatchRecorded ? ",\"mismatchRecorded\":true}\n" : ",\"mismatchRecorded\":false}\n";
    out += anchor.pending;
    return out;
}

AuditChainAnchor decodeAnchor(const QByteArray& bytes)
{
    try {
        // Anchors stored before the pending bytes followed the JSON are one JSON object, with the
        // pending bytes in base64 inside it (or, older still, without them).
        const qsizetype end = bytes.indexOf('\n');
        const bool trailingPending = end >= 0;
        const QJsonObject object = json::parseObject(trailingPending ? bytes.first(end) : bytes);
        AuditChainAnchor anchor;
        anchor.lastHash = json::requireString(object, QStringLiteral("lastHash"));
        anchor.lineCount = json::requireInteger(object, QStringLiteral("lineCount"));
        anchor.fileSize = json::requireInteger(object, QStringLiteral("fileSize"));
        anchor.mismatchRecorded = json::requireBool(object, QStringLiteral("mismatchRecorded"));
        // Anchors stored before appends kept their bytes have neither field, so restore nothing.
        anchor.bootId = json::optionalString(object, QStringLiteral("bootId")).value_or(QString());
        std::optional<QByteArray> pending;
        if (trailingPending) {
            if (!object.contains(QStringLiteral("pending")))
                pending = bytes.sliced(end + 1);
        } else if (const auto base64 = QByteArray::fromBase64Encoding(
                       json::optionalString(object, QStringLiteral("pending")).value_or(QString()).toLatin1(),
                       QByteArray::AbortOnBase64DecodingErrors)) {
            pending = *base64;
        }
        anchor.pending = pending.value_or(QByteArray());
        if (pending && anchor.lineCount >= 0 && anchor.fileSize >= anchor.pending.size())
            return anchor;
    } catch (const Error&) {}
    // An anchor we cannot read cannot vouch for the log.
    AuditChainAnchor unreadable;
    unreadable.mismatchRecorded = true;
    return unreadable;
}

// Whether the log's lines continue the chain the anchor recorded: at least as many lines, the
// anchored line carries the anchored hash, and every later line links on with a valid HMAC
// (an append whose anchor update was lost to a crash, never a line we did not sign).
bool extendsAnchor(const QList<QByteArray>& lines, const AuditChainAnchor& anchor, const QByteArray& key)
{
    if (anchor.mismatchRecorded || lines.size() < anchor.lineCount)
        return false;
    try {
        std::optional<QString> previous;
        if (anchor.lineCount > 0) {
            previous = parseLine(lines.at(anchor.lineCount - 1)).entry.entryHash;
            if (*previous != anchor.lastHash)
                return false;
        }
        for (qsizetype i = anchor.lineCount; i < lines.size(); ++i) {
            const ParsedLine parsed = parseLine(lines.at(i));
            if (parsed.entry.version != AuditEntry::kCurrentVersion || parsed.entry.previousHash != previous ||
                hashOf(parsed.storedRecord, previous, key) != parsed.entry.entryHash)
                return false;
            previous = parsed.entry.entryHash;
        }
    } catch (const BridgeAuditLoggerError&) {
        return false;
    }
    return true;
}

// What a system crash leaves of bytes written but not yet synced: a cut-off start of them, or,
// on some file systems, zeros where they were.
bool isCrashRemnantOf(const QByteArray& remnant, const QByteArray& written)
{
    if (remnant.size() > written.size())
        return false;
    if (std::all_of(remnant.begin(), remnant.end(), [](char c) { return c == 0; }))
        return true;
    return remnant.size() < written.size() && written.startsWith(remnant);
}

// Where the anchored unsynced bytes began, when a system crash lost them from the log after the
// anchor was stored: the anchor comes from another boot, the log holds every line before them,
// ending with the hash the first of them links to, and after that only a crash's remnant of them.
std::optional<qint64> lostAppendStart(const QByteArray& log, const AuditChainAnchor& anchor, const QString& bootId)
{
    if (anchor.mismatchRecorded || anchor.pending.isEmpty() || anchor.bootId.isEmpty() || bootId.isEmpty() ||
        bootId == anchor.bootId)
        return std::nullopt;
    const qint64 start = anchor.fileSize - anchor.pending.size();
    if (log.size() < start || (start > 0 && log.at(start - 1) != '\n') ||
        !isCrashRemnantOf(log.sliced(start), anchor.pending))
        return std::nullopt;
    const QList<QByteArray> durable = splitLines(log.first(start));
    const QList<QByteArray> pending = splitLines(anchor.pending);
    if (pending.isEmpty() || durable.size() + pending.size() != anchor.lineCount)
        return std::nullopt;
    try {
        std::optional<QString> durableEnd;
        if (!durable.isEmpty())
            durableEnd = parseLine(durable.back()).entry.entryHash;
        if (parseLine(pending.front()).entry.previousHash != durableEnd)
            return std::nullopt;
    } catch (const BridgeAuditLoggerError&) {
        return std::nullopt;
    }
    return start;
}

BridgeAuditRecord recoveryRecord(const QString& what)
{
    BridgeAuditRecord record;
    record.command = BridgeRequestType::auditVerify;
    record.itemId = QStringLiteral("bridge_audit.log");
    record.itemName = what;
    record.approvedBy = QStringLiteral("audit-recovery");
    record.timestamp = json::wholeSeconds(QDateTime::currentDateTimeUtc());
    return record;
}

// The recovery line of a log that does not reach where the chain last ended.
BridgeAuditRecord breakRecord(qint64 recorded, qint64 found)
{
    return recoveryRecord(QString(kAuditBreakRecoveryPrefix) +
                          QStringLiteral(" (%1 lines recorded, %2 found)").arg(recorded).arg(found));
}

bool isBreakRecord(const BridgeAuditRecord& record)
{
    return record.approvedBy == QLatin1String("audit-recovery") && record.itemName &&
           record.itemName->startsWith(kAuditBreakRecoveryPrefix);
}

// The parts of a line in the one form lineFor writes, found without decoding it:
// {"version":N,"record":{...}[,"previousHash":"<64 hex>"],"entryHash":"<64 hex>"}.
struct WrittenLine {
    int version = 0;
    QByteArrayView record;
    std::optional<QByteArrayView> previousHash;
    QByteArrayView entryHash;
};

bool isLowerHex(QByteArrayView text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<WrittenLine> splitWrittenLine(QByteArrayView line)
{
    constexpr QByteArrayView kStart = "{\"version\":";
    constexpr QByteArrayView kRecord = ",\"record\":";
    constexpr QByteArrayView kEntry = ",\"entryHash\":\"";
    constexpr QByteArrayView kPrevious = ",\"previousHash\":\"";
    constexpr qsizetype kHash = 64;
    if (!line.startsWith(kStart) || !line.endsWith("\"}"))
        return std::nullopt;
    WrittenLine parts;
    qsizetype at = kStart.size();
    const qsizetype digitsStart = at;
    while (at < line.size() && at - digitsStart < 4 && line[at] >= '0' && line[at] <= '9')
        parts.version = parts.version * 10 + (line[at++] - '0');
    if (at == digitsStart || line.sliced(at).startsWith(kRecord) == false)
        return std::nullopt;
    at += kRecord.size();
    qsizetype end = line.size() - 2 - kHash;
    if (end - kEntry.size() < at || line.sliced(end - kEntry.size(), kEntry.size()) != kEntry)
        return std::nullopt;
    parts.entryHash = line.sliced(end, kHash);
    end -= kEntry.size();
    const qsizetype previousStart = end - 1 - kHash;
    if (previousStart - kPrevious.size() > at && line[end - 1] == '"' &&
        line.sliced(previousStart - kPrevious.size(), kPrevious.size()) == kPrevious) {
        parts.previousHash = line.sliced(previousStart, kHash);
        end = previousStart - kPrevious.size();
    }
    parts.record = line.sliced(at, end - at);
    if (parts.record.size() < 2 || parts.record.front() != '{' || parts.record.back() != '}' ||
        !isLowerHex(parts.entryHash) || (parts.previousHash && !isLowerHex(*parts.previousHash)))
        return std::nullopt;
    return parts;
}

// Whether the line's own record bytes, linked to `previous`, carry its entry hash under `key`:
// true only for a line written as lineFor writes it, whose record bytes are the hashed ones. A
// line that fails here may still hold (a record written in another order); the full check
// decides it.
bool writtenLineHolds(const WrittenLine& parts, const std::optional<QByteArray>& previous, const QByteArray& key,
                      QByteArray& scratch)
{
    if (parts.previousHash.has_value() != previous.has_value() || (previous && *parts.previousHash != *previous))
        return false;
    scratch.clear();
    if (previous)
        scratch += "{\"previousHash\":\"" + *previous + "\",\"record\":";
    else
        scratch += "{\"record\":";
    scratch += parts.record;
    scratch += '}';
    unsigned char mac[32];
    if (crypto::hmacInto(crypto::HashAlgorithm::sha256, key, scratch, mac) != sizeof mac)
        return false;
    char hex[64];
    for (std::size_t i = 0; i < sizeof mac; ++i) {
        hex[2 * i] = "0123456789abcdef"[mac[i] >> 4];
        hex[2 * i + 1] = "0123456789abcdef"[mac[i] & 0xF];
    }
    return crypto::constantTimeEquals(QByteArrayView(hex, 64), parts.entryHash);
}

// The log, read as the roles read every file a program of the user's could put something else
// in place of: not through a link, never waiting on a FIFO, a regular file of ours below a bound
// far above any log this system writes (a million lines are half a gigabyte). Anything else there
// is refused with FileError(unsafeFile): a verification or a listing of it fails and says why.
std::optional<QByteArray> readLogFile(const QString& path)
{
    constexpr qsizetype kMaxLogBytes = qsizetype(2) * 1024 * 1024 * 1024;
    return files::readOwnedFile(path, kMaxLogBytes, false);
}

// Whether lines hold the head's last entry at its place.
bool reachesHead(const QList<QByteArray>& lines, const AuditChainHead& head)
{
    if (head.lineCount == 0)
        return true;
    if (lines.size() < head.lineCount)
        return false;
    try {
        return parseLine(lines.at(head.lineCount - 1)).entry.entryHash == head.lastHash;
    } catch (const BridgeAuditLoggerError&) {
        return false;
    }
}

// What an append writes, from where, after what it found at the end of the log.
struct AppendPlan {
    qint64 writeFrom = 0; // the log is cut back to here first
    QByteArray bytes;     // lines put back before this append's own
    std::optional<QString> previous;
    qint64 lineCount = 0;
    bool mismatch = false;
    QList<BridgeAuditRecord> recoveries;
    bool breakRecorded = false; // one of the recoveries records a break
    // The log's bytes before writeFrom that may not be on disk yet; none when the log must be
    // synced first (the anchor did not account for what is there).
    std::optional<QByteArray> unsynced;
};

AppendPlan planAppend(int fd, qint64 fileSize, const AuditChainAnchor& anchor, const QByteArray& key,
                      const QString& bootId)
{
    const LogTail tail = readTail(fd, fileSize);
    AppendPlan plan;
    plan.writeFrom = tail.size;
    std::exception_ptr undecodable;
    if (tail.lastLine) {
        try {
            plan.previous = parseLine(*tail.lastLine).entry.entryHash;
        } catch (const BridgeAuditLoggerError&) {
            undecodable = std::current_exception();
        }
    }
    plan.lineCount = anchor.lineCount;
    plan.mismatch = anchor.mismatchRecorded;
    const bool matchesAnchor = !undecodable && !anchor.mismatchRecorded && tail.size == anchor.fileSize &&
                               plan.previous.value_or(QString()) == anchor.lastHash;
    if (!matchesAnchor) {
        const QByteArray log = readRange(fd, 0, fileSize);
        if (const auto start = lostAppendStart(log, anchor, bootId)) {
            plan.writeFrom = *start;
            plan.bytes = anchor.pending;
            plan.unsynced = QByteArray();
            plan.previous = anchor.lastHash;
            plan.recoveries.append(recoveryRecord(
                QStringLiteral("Restored the log's last %1 bytes, not yet on disk when the system stopped")
                    .arg(anchor.pending.size())));
            return plan;
        }
    }
    if (undecodable)
        std::rethrow_exception(undecodable);
    if (tail.tornBytes > 0) {
        // An append cut off (a crash, a full disk) left part of a line that no one can verify;
        // drop it and say so in the chain instead of refusing every later append.
        plan.recoveries.append(
            recoveryRecord(QStringLiteral("Removed an incomplete last line of %1 bytes").arg(tail.tornBytes)));
    }
    bool accounted = matchesAnchor;
    if (!matchesAnchor) {
        const QList<QByteArray> lines = splitLines(readRange(fd, 0, tail.size));
        plan.lineCount = lines.size();
        accounted = extendsAnchor(lines, anchor, key);
        if (!accounted) {
            if (!anchor.mismatchRecorded) {
                plan.recoveries.append(breakRecord(anchor.lineCount, lines.size()));
                plan.breakRecorded = true;
            }
            plan.mismatch = true;
        }
    }
    // The anchor's unsynced bytes, and any lines a killed writer added after them.
    const qint64 unsyncedStart = anchor.fileSize - anchor.pending.size();
    if (accounted && unsyncedStart >= 0 && unsyncedStart <= plan.writeFrom)
        plan.unsynced = readRange(fd, unsyncedStart, plan.writeFrom);
    return plan;
}

class KeyHolder final {
public:
    explicit KeyHolder(QByteArray key) : m_key(std::move(key)) {}
    ~KeyHolder() { crypto::secureWipe(m_key); }
    KeyHolder(const KeyHolder&) = delete;
    KeyHolder& operator=(const KeyHolder&) = delete;
    const QByteArray& get() const { return m_key; }

private:
    QByteArray m_key;
};

// What tells one state of the log file from another: which file it is, its size, and the
// times the kernel sets on every write, truncation or mode change.
struct LogIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};
    timespec changed{};

    static LogIdentity of(const struct stat& info)
    {
        return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
    }
    friend bool operator==(const LogIdentity& a, const LogIdentity& b)
    {
        return a.device == b.device && a.inode == b.inode && a.size == b.size &&
               a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec &&
               a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
    }
};

} // namespace

// The key, the anchor this logger stored last, the keychain's change counter right after it was
// stored, and the log's identity after the append's write.
struct BridgeAuditLogger::Kept {
    QByteArray key;
    // The key's HMAC with its pads hashed, for the entries and the head of every append.
    std::unique_ptr<const crypto::KeyedHmac> mac;
    std::uint64_t keychainCounter = 0;
    AuditChainAnchor anchor;
    LogIdentity log;
    // The head file as that append left it.
    AuditChainHeadFile::Read head;
    // The slot that append handed the head keeper, and the head it holds.
    QByteArray keeperSlot;
    std::optional<AuditChainHead> keeperHead;

    Kept() = default;
    Kept(const Kept&) = delete;
    Kept& operator=(const Kept&) = delete;
    ~Kept() { crypto::secureWipe(key); }
};

BridgeAuditLoggerError::BridgeAuditLoggerError(BridgeAuditLoggerErrorCode code, std::int32_t value)
    : CodedError(code, messageFor(code, value)), m_value(value)
{}

QByteArray AuditEntry::toLine() const
{
    return lineFor(version, encodedRecord(record), previousHash, entryHash);
}

AuditEntry AuditEntry::fromLine(const QByteArray& line)
{
    return parseLine(line).entry;
}

BridgeAuditLogger::BridgeAuditLogger(QString filePath, Keychain& keychain)
    : BridgeAuditLogger(std::move(filePath), keychain, Options{})
{}

BridgeAuditLogger::BridgeAuditLogger(QString filePath, Keychain& keychain, Options options)
    : m_filePath(std::move(filePath)), m_keychain(keychain), m_options(std::move(options))
{
    if (!m_options.bootId)
        m_options.bootId = &BridgeAuditLogger::systemBootId;
    // An absolute path names the same account whatever the working directory; a relative one is
    // resolved at each use, as the log's own path is.
    if (QDir::isAbsolutePath(m_filePath))
        m_anchorAccount = anchorAccountFor(m_filePath);
}

BridgeAuditLogger::~BridgeAuditLogger() = default;

QString BridgeAuditLogger::systemBootId()
{
    static const QString id = [] {
        QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromLatin1(file.read(64).trimmed());
    }();
    return id;
}

void BridgeAuditLogger::reached(AuditAppendStep step) const
{
    if (m_options.stepObserver)
        m_options.stepObserver(step);
}

QString BridgeAuditLogger::defaultFilePath(const Paths& paths)
{
    return Paths::join(paths.dataDir(), QStringLiteral("bridge_audit.log"));
}

QString BridgeAuditLogger::anchorAccountFor(const QString& filePath)
{
    return anchorAccount + QLatin1Char(':') + QFileInfo(filePath).absoluteFilePath();
}

QString BridgeAuditLogger::ownAnchorAccount() const
{
    return m_anchorAccount.isEmpty() ? anchorAccountFor(m_filePath) : m_anchorAccount;
}

std::optional<AuditChainAnchor> BridgeAuditLogger::readAnchor() const
{
    const auto bytes = readItem(m_keychain, ownAnchorAccount());
    if (!bytes)
        return std::nullopt;
    return decodeAnchor(*bytes);
}

void BridgeAuditLogger::writeAnchor(const AuditChainAnchor& anchor)
{
    const QString account = ownAnchorAccount();
    const QByteArray bytes = encodeAnchor(anchor);
    // Every append but the first finds the item there.
    OSStatus status = m_keychain.update(keyQuery(account), KeychainUpdate{bytes, std::nullopt});
    if (status == errSecItemNotFound)
        status = m_keychain.add(itemFor(account, bytes));
    if (status != errSecSuccess)
        fail(Code::keychainError, status);
}

void BridgeAuditLogger::prepareLogDirectory()
{
    // An absolute path names the same directory on every append; a relative one is resolved
    // against the working directory of the moment, as each call would resolve it.
    if (m_directory.isEmpty() || !QDir::isAbsolutePath(m_filePath)) {
        m_directory = QFileInfo(m_filePath).absolutePath();
        m_nativeDirectory = QFile::encodeName(m_directory);
    }
    prepareDirectory(m_directory, m_nativeDirectory);
}

files::KeptFileLock& BridgeAuditLogger::appendLock()
{
    // Every append takes the lock: kept open, a turn costs a flock and a look at the path rather
    // than an open and a close. Another writer that replaces the file is followed to the new one.
    if (!m_appendLock)
        m_appendLock = std::make_unique<files::KeptFileLock>(files::lockPathFor(m_filePath));
    return *m_appendLock;
}

QString BridgeAuditLogger::headFilePath() const
{
    return AuditChainHeadFile::pathFor(m_filePath);
}

void BridgeAuditLogger::record(const BridgeAuditRecord& record)
{
    // The command line as typed may carry a password or a token; the log keeps it masked.
    BridgeAuditRecord stored = record;
    if (stored.fullCommand)
        stored.fullCommand = AuditCommandLine::masked(*stored.fullCommand);
    // Encoded first: a record that cannot be written is refused before anything is hashed.
    const QByteArray recordLine = encodedRecord(stored);
    std::lock_guard guard(m_mutex);
    // Taken out for this append: one that fails keeps nothing, and the next starts afresh.
    const std::unique_ptr<Kept> kept = std::move(m_kept);
    prepareLogDirectory();
    const files::KeptFileLock::Held lock = appendLock().acquire(m_options.lockTimeout);

    // Read under the log's lock, which every writer of the anchor holds: while it still shows
    // the value this logger's last anchor left, the key and the anchor are the ones kept.
    // The counter of the key's and the anchor's own service: the vault's changes between two
    // appends leave it where it was.
    const std::optional<std::uint64_t> counter = m_keychain.serviceChangeCounter(hmacKeyService);
    auto next = std::make_unique<Kept>();
    AuditChainAnchor anchor;
    const bool keptHolds = kept && counter && *counter == kept->keychainCounter;
    if (keptHolds) {
        next->key = std::move(kept->key);
        next->mac = std::move(kept->mac);
        anchor = kept->anchor;
    } else {
        next->key = loadOrCreateHMACKey(m_keychain);
        next->mac = std::make_unique<const crypto::KeyedHmac>(crypto::HashAlgorithm::sha256, next->key);
        anchor = readAnchor().value_or(AuditChainAnchor{});
    }
    const QByteArray& key = next->key;
    const crypto::KeyedHmac& mac = *next->mac;
    const QString bootId = m_options.bootId();

    const QByteArray native = QFile::encodeName(m_filePath);
    const FileDescriptor fd(::open(native.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0)
        fail(Code::failedToOpen, errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        fail(Code::failedToOpen, errno);

    // The log as this logger's last append left it, under the anchor it stored then: it ends
    // on that anchor's line, and its unsynced end is that anchor's pending bytes. Those are read
    // back all the same, since a file system with coarse times can miss an edit in place.
    AppendPlan plan;
    if (kept && !anchor.mismatchRecorded && anchor.lineCount > 0 && anchor == kept->anchor &&
        LogIdentity::of(info) == kept->log &&
        readRange(fd.get(), info.st_size - anchor.pending.size(), info.st_size) == anchor.pending) {
        plan.writeFrom = info.st_size;
        plan.previous = anchor.lastHash;
        plan.lineCount = anchor.lineCount;
        plan.unsynced = anchor.pending;
    } else {
        plan = planAppend(fd.get(), info.st_size, anchor, key, bootId);
    }
    // The head kept outside the keychain: a log that does not reach it was cut back, rolled back
    // or cleared since, whatever the anchor says now, and that is recorded once.
    const QString headPath = headFilePath();
    const AuditChainHeadFile::Read head = AuditChainHeadFile::read(headPath, key, keptHolds ? &kept->head : nullptr);
    bool headBroken = head.state == AuditChainHeadFile::State::present && head.head.broken;
    bool headLost = head.state == AuditChainHeadFile::State::unreadable ||
                    (head.state == AuditChainHeadFile::State::present &&
                     !(head.head.lineCount == plan.lineCount && plan.previous == head.head.lastHash) &&
                     (head.head.lineCount > plan.lineCount ||
                      !reachesHead(splitLines(readRange(fd.get(), 0, plan.writeFrom) + plan.bytes), head.head)));
    // The copy kept beside the master key outlives the head file, the log and the anchor going
    // together. It is looked at when it says more than the head file does.
    qint64 lastSequence = head.head.sequence;
    if (m_options.headKeeper) {
        const AuditChainHeadKeeper::Kept known = m_options.headKeeper->lastKnown();
        // The very bytes this logger handed over, under the same key, open to the head it wrote.
        const bool keeperHolds = keptHolds && known.state == AuditChainHeadKeeper::State::present &&
                                 kept->keeperHead && known.slot == kept->keeperSlot;
        const std::optional<AuditChainHead> keptHead =
            keeperHolds ? kept->keeperHead
            : known.state == AuditChainHeadKeeper::State::present ? AuditChainHeadFile::openSlot(known.slot, key)
                                                                  : std::nullopt;
        // A head file lost with the rest starts over from the kept copy's number, so the next
        // head replaces that copy instead of ranking below it.
        if (keptHead)
            lastSequence = std::max(lastSequence, keptHead->sequence);
        if (!headLost && known.state == AuditChainHeadKeeper::State::present) {
            const bool fileSaysMore = head.state == AuditChainHeadFile::State::present && keptHead &&
                                      keptHead->lineCount <= head.head.lineCount;
            if (!keptHead) {
                headLost = true;
            } else if (!fileSaysMore) {
                headBroken = headBroken || keptHead->broken;
                headLost = !(keptHead->lineCount == plan.lineCount && plan.previous == keptHead->lastHash) &&
                           (keptHead->lineCount > plan.lineCount ||
                            !reachesHead(splitLines(readRange(fd.get(), 0, plan.writeFrom) + plan.bytes), *keptHead));
            }
        }
    }
    if (headLost) {
        if (!plan.breakRecorded)
            plan.recoveries.append(head.state == AuditChainHeadFile::State::unreadable
                                       ? recoveryRecord(QString(kAuditBreakRecoveryPrefix) +
                                                        QStringLiteral(" (the chain's head could not be read)"))
                                       : breakRecord(head.head.lineCount, plan.lineCount));
        headBroken = true;
    }
    if (plan.writeFrom != info.st_size && ::ftruncate(fd.get(), off_t(plan.writeFrom)) != 0)
        fail(Code::failedToWrite, errno);
    const auto appendEntry = [&](const QByteArray& bytes) {
        const QString hash = hashOf(bytes, plan.previous, mac);
        plan.bytes += lineFor(AuditEntry::kCurrentVersion, bytes, plan.previous, hash) + '\n';
        plan.previous = hash;
        ++plan.lineCount;
    };
    for (const BridgeAuditRecord& recovery : std::as_const(plan.recoveries))
        appendEntry(recordBytes(recovery.toJson()));
    appendEntry(recordLine);

    // One sync per append: the anchor's commit. It holds every byte of the log not yet synced,
    // so a system crash that loses them from the log is repaired from it after the restart. The
    // log itself is synced, before this append's bytes go in, only when the anchor would hold
    // too much, or did not account for what the log holds.
    QByteArray unsynced = plan.unsynced.value_or(QByteArray());
    if (!plan.unsynced || unsynced.size() + plan.bytes.size() > kMaxUnsyncedBytes) {
        syncData(fd.get());
        unsynced.clear();
    }
    writeAll(fd.get(), plan.bytes);
    if ((info.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0)
        fail(Code::failedToSetPermissions, errno);
    reached(AuditAppendStep::lineWritten);
    struct stat written {};
    const bool identified = ::fstat(fd.get(), &written) == 0;
    anchor.lastHash = *plan.previous;
    anchor.lineCount = plan.lineCount;
    anchor.fileSize = plan.writeFrom + plan.bytes.size();
    anchor.mismatchRecorded = plan.mismatch;
    anchor.bootId = bootId;
    anchor.pending = unsynced + plan.bytes;
    // After the anchor, so the head never runs ahead of what the keychain holds; under the log's
    // lock, so heads are written in the chain's order.
    const auto storeHead = [&] {
        const AuditChainHead newest{anchor.lineCount, anchor.lastHash, headBroken || anchor.mismatchRecorded,
                                    lastSequence + 1};
        const QByteArray slot = AuditChainHeadFile::slotBytes(newest, mac);
        next->head = AuditChainHeadFile::write(headPath, newest, slot, head);
        if (m_options.headKeeper) {
            m_options.headKeeper->keep(slot);
            next->keeperSlot = slot;
            next->keeperHead = newest;
        }
    };
    if (!counter) {
        writeAnchor(anchor);
        reached(AuditAppendStep::anchorStored);
        storeHead();
        return;
    }
    // Stored in a transaction that reads the counter on both sides of the write: unmoved since
    // the read above, nothing but this write has changed the keychain since the key and the
    // anchor were taken, and the value after it is the one the next append must find.
    std::optional<std::uint64_t> before, after;
    const OSStatus status = m_keychain.transaction([&] {
        before = m_keychain.serviceChangeCounter(hmacKeyService);
        writeAnchor(anchor);
        after = m_keychain.serviceChangeCounter(hmacKeyService);
    });
    if (status != errSecSuccess)
        fail(Code::keychainError, status);
    reached(AuditAppendStep::anchorStored);
    storeHead();
    if (identified && before == counter && after && written.st_size == anchor.fileSize) {
        next->keychainCounter = *after;
        next->anchor = std::move(anchor);
        next->log = LogIdentity::of(written);
        m_kept = std::move(next);
    }
}

AuditVerification BridgeAuditLogger::verifyChain()
{
    std::lock_guard guard(m_mutex);
    std::optional<files::FileLock> lock;
    if (QFileInfo::exists(QFileInfo(m_filePath).absolutePath()))
        lock.emplace(files::lockPathFor(m_filePath), m_options.lockTimeout);
    const std::optional<AuditChainAnchor> anchor = readAnchor();
    auto bytes = readLogFile(m_filePath);
    if (anchor) {
        // The log as the next append leaves it when the last append's lines were lost in a crash.
        if (const auto start = lostAppendStart(bytes.value_or(QByteArray()), *anchor, m_options.bootId()))
            bytes = bytes.value_or(QByteArray()).first(*start) + anchor->pending;
    }
    const QList<std::pair<qint64, QByteArray>> numbered = numberedLines(bytes.value_or(QByteArray()));
    const QString headPath = headFilePath();
    AuditVerification report;
    report.entriesChecked = numbered.size();
    const AuditChainHeadKeeper::Kept kept =
        m_options.headKeeper ? m_options.headKeeper->kept() : AuditChainHeadKeeper::Kept{};
    if (numbered.isEmpty() && !AuditChainHeadFile::exists(headPath) &&
        kept.state == AuditChainHeadKeeper::State::absent) {
        // Deleted or empty: fine only when nothing was ever anchored. No key is needed to say so.
        report.valid = !anchor || (anchor->lineCount == 0 && !anchor->mismatchRecorded);
        report.tailMissing = !report.valid;
        return report;
    }
    const KeyHolder key(loadOrCreateHMACKey(m_keychain));
    const AuditChainHeadFile::Read head = AuditChainHeadFile::read(headPath, key.get());
    // The copy beside the master key, when one is kept: one that does not open was not ours.
    const std::optional<AuditChainHead> keptHead = kept.state == AuditChainHeadKeeper::State::present
                                                       ? AuditChainHeadFile::openSlot(kept.slot, key.get())
                                                       : std::nullopt;

    // Where the anchor and the heads say the chain ended: whether some line carries that hash.
    const QByteArray anchorEnd = anchor ? anchor->lastHash.toLatin1() : QByteArray();
    const QByteArray headEnd =
        head.state == AuditChainHeadFile::State::present ? head.head.lastHash.toLatin1() : QByteArray();
    const QByteArray keptEnd = keptHead ? keptHead->lastHash.toLatin1() : QByteArray();
    bool anchorEndSeen = false, headEndSeen = false, keptEndSeen = false;
    const auto seen = [&](QByteArrayView hash) {
        anchorEndSeen = anchorEndSeen || (!anchorEnd.isEmpty() && hash == anchorEnd);
        headEndSeen = headEndSeen || (!headEnd.isEmpty() && hash == headEnd);
        keptEndSeen = keptEndSeen || (!keptEnd.isEmpty() && hash == keptEnd);
    };

    QList<QByteArray> lines;
    lines.reserve(numbered.size());
    std::optional<QByteArray> expectedPrevious;
    std::optional<qint64> firstBroken, firstRecordedBreak;
    QByteArray scratch;
    for (const auto& [number, line] : numbered) {
        lines.append(line);
        // A line as this system writes it is checked from its own bytes; it is decoded only when
        // it may record a break, or when that check does not settle it.
        if (const std::optional<WrittenLine> parts = splitWrittenLine(line)) {
            if (!firstBroken && parts->version >= 3 && parts->version <= AuditEntry::kCurrentVersion &&
                writtenLineHolds(*parts, expectedPrevious, key.get(), scratch)) {
                seen(parts->entryHash);
                if (!firstRecordedBreak && parts->record.contains(QByteArrayView("audit-recovery")) &&
                    isBreakRecord(parseLine(line).entry.record))
                    firstRecordedBreak = number;
                expectedPrevious = parts->entryHash.toByteArray();
                continue;
            }
        }
        std::optional<ParsedLine> parsed;
        try {
            parsed = parseLine(line);
        } catch (const BridgeAuditLoggerError&) {}
        if (parsed) {
            seen(parsed->entry.entryHash.toLatin1());
            if (!firstRecordedBreak && isBreakRecord(parsed->entry.record))
                firstRecordedBreak = number;
        }
        if (firstBroken)
            continue;
        const std::optional<QString> previous =
            expectedPrevious ? std::optional<QString>(QString::fromLatin1(*expectedPrevious)) : std::nullopt;
        // Versions 3 to 9 carried the same HMAC; 1 and 2 carried none, so they never verify.
        if (!parsed || parsed->entry.previousHash != previous || parsed->entry.version < 3 ||
            parsed->entry.version > AuditEntry::kCurrentVersion ||
            !crypto::constantTimeEquals(hashOf(parsed->storedRecord, previous, key.get()).toLatin1(),
                                        parsed->entry.entryHash.toLatin1())) {
            firstBroken = number;
            continue;
        }
        expectedPrevious = parsed->entry.entryHash.toLatin1();
    }

    const bool anchorHolds = anchor ? extendsAnchor(lines, *anchor, key.get()) : lines.isEmpty();
    const bool headPresent = head.state == AuditChainHeadFile::State::present;
    const bool headHolds = head.state == AuditChainHeadFile::State::absent ||
                           (headPresent && !head.head.broken && reachesHead(lines, head.head));
    // A service that does not answer leaves the log unconfirmed: deleting the files and keeping
    // the service from answering must not pass.
    const bool keptHolds = kept.state == AuditChainHeadKeeper::State::absent ||
                           (keptHead && !keptHead->broken && reachesHead(lines, *keptHead));
    report.valid = !firstBroken && anchorHolds && headHolds && keptHolds;
    report.tailMissing = (anchor && (anchor->mismatchRecorded || (anchor->lineCount > 0 && !anchorEndSeen))) ||
                         (headPresent && (head.head.broken || (head.head.lineCount > 0 && !headEndSeen))) ||
                         (keptHead && (keptHead->broken || (keptHead->lineCount > 0 && !keptEndSeen)));
    if (!report.valid) {
        if (firstBroken && firstRecordedBreak)
            report.firstBrokenLine = std::min(*firstBroken, *firstRecordedBreak);
        else
            report.firstBrokenLine = firstBroken ? firstBroken : firstRecordedBreak;
    }
    return report;
}

QList<BridgeAuditRecord> BridgeAuditLogger::readRecords(std::optional<int> limit, std::optional<QDateTime> since)
{
    std::lock_guard guard(m_mutex);
    return readRecordsFromFile(m_filePath, limit, since);
}

QList<BridgeAuditRecord> BridgeAuditLogger::readRecordsFromFile(const QString& filePath, std::optional<int> limit,
                                                                std::optional<QDateTime> since)
{
    if (limit && *limit <= 0)
        return {};
    // Under the appenders' lock, so a line being written is never read half-way.
    std::optional<files::FileLock> lock;
    if (QFileInfo::exists(filePath))
        lock.emplace(files::lockPathFor(filePath));
    const auto bytes = readLogFile(filePath);
    if (!bytes)
        return {};
    QList<BridgeAuditRecord> records;
    for (const QByteArray& line : splitLines(*bytes)) {
        BridgeAuditRecord record = parseLine(line).entry.record;
        if (!since || record.timestamp >= *since)
            records.append(std::move(record));
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const BridgeAuditRecord& a, const BridgeAuditRecord& b) { return a.timestamp < b.timestamp; });
    if (limit && *limit < records.size())
        records.remove(0, records.size() - *limit);
    return records;
}

void BridgeAuditLogger::clear()
{
    std::lock_guard guard(m_mutex);
    m_kept.reset();
    prepareLogDirectory();
    files::FileLock lock(files::lockPathFor(m_filePath), m_options.lockTimeout);
    const QByteArray native = QFile::encodeName(m_filePath);
    if (::unlink(native.constData()) != 0 && errno != ENOENT)
        fail(Code::failedToWrite, errno);
    writeAnchor(AuditChainAnchor{});
}

QByteArray BridgeAuditLogger::loadOrCreateHMACKey(Keychain& keychain)
{
    if (auto key = readItem(keychain, hmacKeyAccount)) {
        if (key->size() != qsizetype(crypto::kSymmetricKeyLength))
            fail(Code::keychainError, errSecDecode);
        return *key;
    }
    QByteArray key = crypto::randomBytes(crypto::kSymmetricKeyLength);
    const OSStatus status = keychain.add(itemFor(hmacKeyAccount, key));
    if (status == errSecDuplicateItem) {
        // Another logger made the key between our read and our add: use its key. Replacing it
        // would leave every line it has signed unverifiable.
        crypto::secureWipe(key);
        auto existing = readItem(keychain, hmacKeyAccount);
        if (!existing || existing->size() != qsizetype(crypto::kSymmetricKeyLength))
            fail(Code::keychainError, errSecDecode);
        return *existing;
    }
    if (status != errSecSuccess) {
        crypto::secureWipe(key);
        fail(Code::keychainError, status);
    }
    return key;
}

QByteArray BridgeAuditLogger::canonicalHashInput(const BridgeAuditRecord& record,
                                                 const std::optional<QString>& previousHash)
{
    return hashInputFor(encodedRecord(record), previousHash);
}

QString BridgeAuditLogger::computeEntryHash(const BridgeAuditRecord& record, const std::optional<QString>& previousHash,
                                            const QByteArray& key)
{
    return hashOf(encodedRecord(record), previousHash, key);
}

} // namespace kestrow
