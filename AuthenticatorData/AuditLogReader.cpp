#include "AuthenticatorData/AuditLogReader.h"

#include "core/JsonDates.h"
#include "platform/Files.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace kestrow {

namespace {

// A log far beyond what years of use write is not read into the window at all.
constexpr qint64 kMaxLogBytes = 256LL * 1024 * 1024;
constexpr std::chrono::milliseconds kLockTimeout{2'000};

std::optional<QString> optionalText(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

} // namespace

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
    AuditLogAccess access{*command, *itemId, optionalText(record, QStringLiteral("itemName")), *approvedBy, *timestamp, {}};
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
        files::FileLock lock(files::lockPathFor(m_filePath), kLockTimeout);
        bytes = files::readFileIfExists(m_filePath, kMaxLogBytes);
    } catch (...) {
        // A log that cannot be read now shows no recent access; the host keeps writing it.
        return {};
    }
    if (!bytes)
        return {};
    const QByteArray needle = itemId.toLatin1().toLower();
    QList<AuditLogAccess> found;
    qsizetype start = 0;
    while (start < bytes->size()) {
        qsizetype end = bytes->indexOf('\n', start);
        if (end < 0)
            end = bytes->size();
        const QByteArrayView line(bytes->constData() + start, end - start);
        start = end + 1;
        // Most lines name other items: a cheap look for the id before any JSON is parsed.
        if (line.isEmpty() || !line.toByteArray().toLower().contains(needle))
            continue;
        std::optional<AuditLogAccess> access = parseLine(line.toByteArray());
        if (access && access->itemId.compare(itemId, Qt::CaseInsensitive) == 0)
            found.append(std::move(*access));
    }
    // Later lines first, so entries of one second keep the order the host wrote them in, reversed.
    std::reverse(found.begin(), found.end());
    std::stable_sort(found.begin(), found.end(),
                     [](const AuditLogAccess& a, const AuditLogAccess& b) { return a.timestamp > b.timestamp; });
    if (found.size() > limit)
        found.resize(limit);
    return found;
}

} // namespace kestrow
