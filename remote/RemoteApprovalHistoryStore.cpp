/*
 * Keeps the approval history in a JSON file that is read afresh on each call, with no copy held in
 * memory. Both entries() and append() go through readStored(), which moves an undecodable file
 * away before it throws. That append() then writes nothing, while the next one finds no file and
 * starts a new list.
 */
#include "remote/RemoteApprovalHistoryStore.h"

#include "core/JsonDecoding.h"
#include "platform/Files.h"
#include "remote/RemoteApprovalHistoryError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>

namespace kestrow {

namespace {

// A free name beside the file: "<file>.damaged", then "<file>.damaged-2" and so on.
QString setAsideName(const QString& path)
{
    // With "h.json.damaged" and "h.json.damaged-2" both present, the loop ends at
    // "h.json.damaged-3", so earlier damaged files are kept.
    QString candidate = path + QStringLiteral(".damaged");
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = path + QStringLiteral(".damaged-%1").arg(n);
    return candidate;
}

QList<RemoteApprovalHistoryEntry> readStored(const QString& path)
{
    const std::optional<QByteArray> bytes = files::readFileIfExists(path);
    // No file yet means an empty history, not an error.
    if (!bytes)
        return {};
    try {
        return RemoteApprovalHistoryStore::decode(*bytes);
    } catch (const JsonDecodingError&) {
        // Kept for the user to look at, and out of the way of the next append.
        const QString aside = setAsideName(path);
        // QFile::rename does not overwrite, so it also fails if the name was taken since the
        // check. The decoding error then goes on unchanged and the file stays at its path.
        if (!QFile::rename(path, aside))
            throw;
        throw RemoteApprovalHistoryError(RemoteApprovalHistoryErrorCode::damagedFile, aside);
    }
}

} // namespace

// A count of -3 becomes 0, which keeps the resize in append() from getting a negative size.
RemoteApprovalHistoryStore::RemoteApprovalHistoryStore(QString filePath, int maximumEntryCount)
    : m_filePath(std::move(filePath)), m_maximumEntryCount(std::max(0, maximumEntryCount))
{}

QByteArray RemoteApprovalHistoryStore::encode(const QList<RemoteApprovalHistoryEntry>& entries)
{
    QJsonArray array;
    for (const RemoteApprovalHistoryEntry& entry : entries)
        array.append(entry.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QList<RemoteApprovalHistoryEntry> RemoteApprovalHistoryStore::decode(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Valid JSON with another top level, such as an object, is refused like broken text.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        throw JsonDecodingError(JsonDecodingErrorCode::invalidJson, QString());
    QList<RemoteApprovalHistoryEntry> entries;
    for (const QJsonValue& value : document.array()) {
        // One bad element fails the whole decode; no partial list is returned.
        if (!value.isObject())
            throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, QString());
        entries.append(RemoteApprovalHistoryEntry::fromJson(value.toObject()));
    }
    return entries;
}

QList<RemoteApprovalHistoryEntry> RemoteApprovalHistoryStore::entries()
{
    return readStored(m_filePath);
}

QList<RemoteApprovalHistoryEntry> RemoteApprovalHistoryStore::append(const RemoteApprovalHistoryEntry& entry)
{
    QList<RemoteApprovalHistoryEntry> list = readStored(m_filePath);
    list.prepend(entry);
    // The newest entry is at the front, so the cut drops the oldest: with a maximum of 3 and 3
    // stored, the prepend makes 4 and the last one goes.
    if (list.size() > m_maximumEntryCount)
        list.resize(m_maximumEntryCount);
    // The directory has to exist before the write, as on the first append.
    files::ensurePrivateDirectory(QFileInfo(m_filePath).absolutePath());
    files::writeFileAtomically(m_filePath, encode(list), files::kPrivateFileMode);
    return list;
}

} // namespace kestrow
