/*
 * Converts history entries and their requested items to JSON objects and back. Writing and reading
 * share the key constants below, so the two directions cannot drift apart in spelling. An entry
 * delegates each requested item to the item's own conversion, and dates and decisions pass through
 * text forms that are checked on reading. Reading is all or nothing: the first field that fails
 * throws, and no partly filled entry is returned.
 */
#include "remote/RemoteApprovalHistoryEntry.h"

#include "core/JsonDecoding.h"

#include <QJsonArray>

namespace kestrow {

namespace {
const QString kKind = QStringLiteral("kind");
const QString kName = QStringLiteral("name");
const QString kFolderPath = QStringLiteral("folderPath");
const QString kId = QStringLiteral("id");
const QString kBridgeRequestID = QStringLiteral("bridgeRequestID");
const QString kDecision = QStringLiteral("decision");
const QString kRespondedAt = QStringLiteral("respondedAt");
const QString kMacName = QStringLiteral("macName");
const QString kCallerDisplayName = QStringLiteral("callerDisplayName");
const QString kWorkingDirectory = QStringLiteral("workingDirectory");
const QString kCapabilities = QStringLiteral("capabilities");
const QString kEnvironmentScope = QStringLiteral("environmentScope");
const QString kFolderScopes = QStringLiteral("folderScopes");
const QString kRequestedItems = QStringLiteral("requestedItems");

// Normalises to UTC with milliseconds, so 12:00:00.500 at two hours ahead of UTC is written as
// 10:00:00.500Z.
QString dateText(const QDateTime& date)
{
    return date.toUTC().toString(Qt::ISODateWithMs);
}

// Only the form dateText writes: any other text would not read back as it was.
QDateTime parseDate(const QString& text, const QString& key)
{
    const QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
    // Writing the date again and comparing catches valid but differing forms: a time ending in
    // 10:00:00Z parses, yet would be written as 10:00:00.000Z, so it is refused. The key is passed
    // along to name the field in the error.
    if (!date.isValid() || dateText(date) != text)
        throw JsonDecodingError(JsonDecodingErrorCode::dataCorrupted, key);
    return date.toUTC();
}
} // namespace

QString rawValue(RemoteApprovalHistoryDecision decision)
{
    switch (decision) {
    case RemoteApprovalHistoryDecision::approved:
        return QStringLiteral("approved");
    case RemoteApprovalHistoryDecision::denied:
        return QStringLiteral("denied");
    case RemoteApprovalHistoryDecision::expired:
        return QStringLiteral("expired");
    }
    // Only a value outside the enumeration gets here; it is written as a denial, never as an
    // approval.
    return QStringLiteral("denied");
}

std::optional<RemoteApprovalHistoryDecision> remoteApprovalHistoryDecisionFromRaw(QStringView raw)
{
    // A new decision must be added to this list too, or its written name would not be read back.
    for (const auto decision : {RemoteApprovalHistoryDecision::approved, RemoteApprovalHistoryDecision::denied,
                                RemoteApprovalHistoryDecision::expired})
        if (rawValue(decision) == raw)
            return decision;
    return std::nullopt;
}

QJsonObject RemoteApprovalHistoryItem::toJson() const
{
    QJsonObject object{{kKind, kind}, {kName, name}};
    // Added separately because the folder path may be absent, while kind and name are written for
    // each item.
    json::insertOptional(object, kFolderPath, folderPath);
    return object;
}

RemoteApprovalHistoryItem RemoteApprovalHistoryItem::fromJson(const QJsonObject& object)
{
    // The values fill the members by position, so this order has to match the order in which the
    // struct declares them.
    return {json::requireString(object, kKind), json::requireString(object, kName),
            json::optionalString(object, kFolderPath)};
}

QJsonObject RemoteApprovalHistoryEntry::toJson() const
{
    QJsonArray items;
    // Items keep their list order in the array, and fromJson appends them in that same order.
    for (const RemoteApprovalHistoryItem& item : requestedItems)
        items.append(item.toJson());
    QJsonObject object{{kId, json::uuidText(id)},
                       {kDecision, rawValue(decision)},
                       {kRespondedAt, dateText(respondedAt)},
                       {kMacName, macName},
                       {kCallerDisplayName, callerDisplayName},
                       {kWorkingDirectory, workingDirectory},
                       {kCapabilities, json::toJsonArray(capabilities)},
                       {kEnvironmentScope, environmentScope},
                       {kFolderScopes, json::toJsonArray(folderScopes)},
                       {kRequestedItems, items}};
    json::insertOptional(object, kBridgeRequestID, bridgeRequestID);
    return object;
}

RemoteApprovalHistoryEntry RemoteApprovalHistoryEntry::fromJson(const QJsonObject& object)
{
    RemoteApprovalHistoryEntry entry;
    entry.id = json::requireUuid(object, kId);
    entry.bridgeRequestID = json::optionalUuid(object, kBridgeRequestID);
    // The parser is handed over as a function from text to an optional decision; the lambda
    // bridges the QString given here and the QStringView it takes.
    entry.decision = json::requireRawValue(
        object, kDecision, [](const QString& raw) { return remoteApprovalHistoryDecisionFromRaw(raw); });
    entry.respondedAt = parseDate(json::requireString(object, kRespondedAt), kRespondedAt);
    entry.macName = json::requireString(object, kMacName);
    entry.callerDisplayName = json::requireString(object, kCallerDisplayName);
    entry.workingDirectory = json::requireString(object, kWorkingDirectory);
    entry.capabilities = json::requireStringList(object, kCapabilities);
    entry.environmentScope = json::requireString(object, kEnvironmentScope);
    entry.folderScopes = json::requireStringList(object, kFolderScopes);
    for (const QJsonValue& value : json::requireArray(object, kRequestedItems)) {
        // Checked first because toObject would turn a non-object into an empty object, hiding the
        // wrong type. The error names the array's key, not the position of the element.
        if (!value.isObject())
            throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, kRequestedItems);
        entry.requestedItems.append(RemoteApprovalHistoryItem::fromJson(value.toObject()));
    }
    return entry;
}

} // namespace kestrow
