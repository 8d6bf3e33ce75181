#include "activity/AccessCenterAuditReader.h"

#include "core/JsonDecoding.h"
#include "platform/Files.h"

#include <QDate>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTime>
#include <QTimeZone>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace kestrow::AccessCenterAuditReader {

namespace {

struct Line {
    qsizetype start = 0;
    qsizetype length = 0;
    qint64 seconds = 0; // the time read from the text
    qsizetype index = 0;
};

int digits(const char* text, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// A time as the log writes it ("2026-03-20T12:00:00Z", perhaps with a fraction) at `t`, in
// seconds since the epoch; none for any other form.
std::optional<qint64> secondsAt(QByteArrayView line, qsizetype at)
{
    if (line.size() - at < 20)
        return std::nullopt;
    const char* t = line.data() + at;
    if (t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':')
        return std::nullopt;
    const int year = digits(t, 4), month = digits(t + 5, 2), day = digits(t + 8, 2);
    const int hour = digits(t + 11, 2), minute = digits(t + 14, 2), second = digits(t + 17, 2);
    const QDate date(year, month, day);
    if (!date.isValid() || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    qsizetype end = 19;
    if (t[end] == '.') {
        ++end;
        while (at + end < line.size() && t[end] >= '0' && t[end] <= '9')
            ++end;
    }
    if (at + end >= line.size() || t[end] != 'Z')
        return std::nullopt;
    return (date.toJulianDay() - QDate(1970, 1, 1).toJulianDay()) * 86'400 + hour * 3600 + minute * 60 + second;
}

// The latest of the line's "timestamp" values. A quote inside a JSON string is escaped, so each
// match is a real "timestamp" key; the record's own is one of them, so this is never earlier
// than the record's time, and equal to it when no nested object carries a later one. None when
// the line has none, or one this reader does not read.
std::optional<qint64> peekSeconds(QByteArrayView line)
{
    static constexpr char key[] = "\"timestamp\":\"";
    constexpr qsizetype keySize = sizeof(key) - 1;
    // The C library's search is several times faster than Qt's matcher over log lines.
    const auto find = [line](qsizetype from) -> qsizetype {
        const void* hit = ::memmem(line.data() + from, std::size_t(line.size() - from), key, keySize);
        return hit ? static_cast<const char*>(hit) - line.data() : -1;
    };
    std::optional<qint64> latest;
    for (qsizetype at = find(0); at >= 0; at = find(at + keySize)) {
        const std::optional<qint64> seconds = secondsAt(line, at + keySize);
        if (!seconds)
            return std::nullopt;
        latest = std::max(latest.value_or(*seconds), *seconds);
    }
    return latest;
}

BridgeAuditRecord decode(QByteArrayView line)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw JsonDecodingError(JsonDecodingErrorCode::dataCorrupted, QStringLiteral("record"));
    return BridgeAuditRecord::fromJson(json::requireObject(document.object(), QStringLiteral("record")));
}

QList<BridgeAuditRecord> newestDecodingAll(const QByteArray& bytes, const std::vector<Line>& lines, int limit,
                                           const QDateTime& since)
{
    QList<BridgeAuditRecord> records;
    for (const Line& line : lines) {
        BridgeAuditRecord record = decode(QByteArrayView(bytes.constData() + line.start, line.length));
        if (record.timestamp >= since)
            records.append(std::move(record));
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
    if (records.size() > limit)
        records = records.mid(records.size() - limit);
    return records;
}

} // namespace

QList<BridgeAuditRecord> newestRecordsOf(const QByteArray& bytes, int limit, const QDateTime& since)
{
    if (limit <= 0)
        return {};
    std::vector<Line> lines;
    std::vector<Line> candidates;
    // About one line per 300 bytes, as the host writes them.
    lines.reserve(std::size_t(bytes.size() / 300) + 16);
    bool allPeeked = true;
    const qint64 sinceSeconds = since.toSecsSinceEpoch();
    for (qsizetype start = 0; start < bytes.size();) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        const QByteArrayView text(bytes.constData() + start, end - start);
        if (!text.trimmed().isEmpty()) {
            Line line{start, end - start, 0, qsizetype(lines.size())};
            if (const std::optional<qint64> seconds = peekSeconds(text)) {
                line.seconds = *seconds;
                if (line.seconds >= sinceSeconds)
                    candidates.push_back(line);
            } else {
                allPeeked = false;
            }
            lines.push_back(line);
        }
        start = end + 1;
    }
    if (!allPeeked)
        return newestDecodingAll(bytes, lines, limit, since);

    // The newest `limit`, ties broken by file order as a stable sort by time would keep them.
    const auto newer = [](const Line& a, const Line& b) {
        return a.seconds != b.seconds ? a.seconds > b.seconds : a.index > b.index;
    };
    if (candidates.size() > std::size_t(limit)) {
        std::nth_element(candidates.begin(), candidates.begin() + limit, candidates.end(), newer);
        candidates.resize(std::size_t(limit));
    }
    std::sort(candidates.begin(), candidates.end(), [&](const Line& a, const Line& b) { return newer(b, a); });
    QList<BridgeAuditRecord> records;
    records.reserve(qsizetype(candidates.size()));
    for (const Line& line : candidates) {
        try {
            BridgeAuditRecord record = decode(QByteArrayView(bytes.constData() + line.start, line.length));
            // The text gave an upper bound of each line's time; when the chosen lines decode to
            // exactly it, no other line can be newer. A nested later "timestamp" decodes otherwise.
            if (record.timestamp.toSecsSinceEpoch() != line.seconds || record.timestamp < since)
                return newestDecodingAll(bytes, lines, limit, since);
            records.append(std::move(record));
        } catch (const Error&) {
            return newestDecodingAll(bytes, lines, limit, since);
        }
    }
    // Whole seconds were compared; a fraction a hook wrote still orders as it reads.
    std::stable_sort(records.begin(), records.end(),
                     [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
    return records;
}

QList<BridgeAuditRecord> newestRecords(const QString& path, int limit, const QDateTime& since)
{
    if (limit <= 0)
        return {};
    QFile file(path);
    if (!file.exists())
        return {};
    // Read in one piece at the size the file has (the log only grows between two looks).
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(FileErrorCode::openFailed, path, errno);
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileError(FileErrorCode::readFailed, path, errno);
    return newestRecordsOf(bytes, limit, since);
}

} // namespace kestrow::AccessCenterAuditReader
