/*
 * Builds findings, gives each a reproducible id, turns them to and from JSON and puts them in
 * order. make() asks makeID() for an id when none is given; makeID() picks the evidence, writes it
 * and the rounded time as text, and hands the parts to findingIDs::composed(). The detector also
 * calls composed() and writeRoundedSeconds() directly, so both routes must keep giving one text
 * for one finding. Reading JSON throws JsonDecodingError on bad input, so a caller gets a whole
 * finding or none. Sorting works on small keys and moves the findings only once their order is
 * known.
 */
#include "activity/AgentCommandFinding.h"

#include "activity/internal/ActivityJson.h"
#include "activity/internal/FindingIDs.h"
#include "core/JsonDates.h"
#include "core/JsonDecoding.h"

#include <QJsonArray>

#include <algorithm>
#include <charconv>
#include <vector>

namespace kestrow {

namespace {

QJsonArray uuidArray(const QList<QUuid>& ids)
{
    QJsonArray array;
    for (const QUuid& id : ids)
        array.append(json::uuidText(id));
    return array;
}

// One bad element rejects the whole list. An element that is not a string is a type mismatch, a
// string that is not a UUID is corrupted data, and both errors carry the key of the list rather
// than the element's position.
QList<QUuid> uuidList(const QJsonArray& array, const QString& key)
{
    QList<QUuid> ids;
    ids.reserve(array.size());
    for (const QJsonValue& value : array) {
        if (!value.isString())
            throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, key);
        const auto id = json::parseUuid(value.toString());
        if (!id)
            throw JsonDecodingError(JsonDecodingErrorCode::dataCorrupted, key);
        ids.append(*id);
    }
    return ids;
}

// Seconds since 1970 rounded half away from zero. A date is held in milliseconds of 64 bits, so
// its seconds always fit.
qint64 roundedSeconds(const QDateTime& date)
{
    const qint64 msecs = date.toMSecsSinceEpoch();
    // Division truncates toward zero and the remainder keeps the sign, hence the two tests below:
    // 1500 ms gives 1 and 500, so 2, while -1500 ms gives -1 and -500, so -2. 1499 ms stays at 1.
    const qint64 whole = msecs / 1000;
    const qint64 rest = msecs % 1000;
    if (rest >= 500)
        return whole + 1;
    if (rest <= -500)
        return whole - 1;
    return whole;
}

} // namespace

AgentCommandFinding AgentCommandFinding::make(std::optional<QString> id, AgentCommandFindingSeverity severity,
                                              AgentCommandFindingType type, std::optional<QUuid> agentJITGrantID,
                                              QList<QUuid> evidenceEventIDs, QList<QUuid> fileEvidenceEventIDs,
                                              QDateTime recordedAt, QString title, QString detail,
                                              QString recommendedAction)
{
    AgentCommandFinding finding;
    // The id must be worked out before the lists and the time are moved from below, since makeID
    // reads them. An id that is given but empty is kept as it is.
    finding.id = id ? *id : makeID(type, agentJITGrantID, evidenceEventIDs, fileEvidenceEventIDs, recordedAt);
    finding.severity = severity;
    finding.type = type;
    finding.agentJITGrantID = agentJITGrantID;
    finding.evidenceEventIDs = std::move(evidenceEventIDs);
    finding.fileEvidenceEventIDs = std::move(fileEvidenceEventIDs);
    finding.recordedAt = std::move(recordedAt);
    finding.title = std::move(title);
    finding.detail = std::move(detail);
    finding.recommendedAction = std::move(recommendedAction);
    return finding;
}

QString AgentCommandFinding::makeID(AgentCommandFindingType findingType, const std::optional<QUuid>& agentJITGrantID,
                                    const QList<QUuid>& evidenceEventIDs, const QList<QUuid>& fileEvidenceEventIDs,
                                    const QDateTime& recordedAt)
{
    // File evidence enters the id only when there is no command evidence. The ids are written in
    // list order, so the same evidence in another order gives a different id.
    const QList<QUuid>& evidence = evidenceEventIDs.isEmpty() ? fileEvidenceEventIDs : evidenceEventIDs;
    // Stays uninitialised without a grant; the call at the end reads it only when there is one,
    // and uses "no-grant" otherwise.
    char16_t grant[activityJson::kUuidTextLength];
    if (agentJITGrantID)
        activityJson::writeUuidText(grant, *agentJITGrantID);
    // Each id takes its text and a comma, less the comma the last one lacks, so two ids need twice
    // the text length plus one. Without evidence the formula would give -1, hence the separate
    // zero; that part of the id is then empty and two colons stand side by side.
    QString evidenceText(evidence.isEmpty() ? 0 : evidence.size() * (activityJson::kUuidTextLength + 1) - 1,
                         Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(evidenceText.data());
    for (qsizetype i = 0; i < evidence.size(); ++i) {
        if (i > 0)
            *out++ = u',';
        out = activityJson::writeUuidText(out, evidence.at(i));
    }
    // The size must match the 24 characters that writeRoundedSeconds assumes it may fill. No null
    // is written, so the returned end is what gives the length.
    char seconds[24];
    const char* secondsEnd = findingIDs::writeRoundedSeconds(seconds, recordedAt);
    return findingIDs::composed(findingType,
                                agentJITGrantID ? QStringView(grant, activityJson::kUuidTextLength)
                                                : QStringView(u"no-grant"),
                                evidenceText, std::string_view(seconds, std::size_t(secondsEnd - seconds)));
}

namespace findingIDs {

QString composed(AgentCommandFindingType type, QStringView grant, QStringView evidence, std::string_view seconds)
{
    // Written straight into the id's one allocation: the detector makes ids by the ten thousand.
    const QString typeName = rawValue(type);
    // Through a view: QString::utf16() copies a literal to end it with a null.
    const QStringView typeText(typeName);
    // The size must equal exactly what is written below: four parts and three colons. A part added
    // to one and not the other would overrun the string or leave characters uninitialised.
    QString id(typeText.size() + 1 + grant.size() + 1 + evidence.size() + 1 + qsizetype(seconds.size()),
               Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(id.data());
    const auto copy = [&](QStringView text) { out = std::copy(text.utf16(), text.utf16() + text.size(), out); };
    copy(typeText);
    *out++ = u':';
    copy(grant);
    *out++ = u':';
    copy(evidence);
    *out++ = u':';
    // The seconds are only digits and perhaps a minus sign, so widening each char to a UTF-16 unit
    // keeps its meaning.
    std::copy(seconds.begin(), seconds.end(), out);
    return id;
}

// The caller must provide room for 24 characters. The longest 64-bit value takes 20, a minus sign
// and 19 digits.
char* writeRoundedSeconds(char* out, const QDateTime& date)
{
    const auto [end, error] = std::to_chars(out, out + 24, roundedSeconds(date));
    static_cast<void>(error); // 24 characters hold every 64-bit integer
    return end;
}

} // namespace findingIDs

QJsonObject AgentCommandFinding::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), id);
    object.insert(QStringLiteral("severity"), rawValue(severity));
    object.insert(QStringLiteral("type"), rawValue(type));
    json::insertOptional(object, QStringLiteral("agentJITGrantID"), agentJITGrantID);
    object.insert(QStringLiteral("evidenceEventIDs"), uuidArray(evidenceEventIDs));
    object.insert(QStringLiteral("fileEvidenceEventIDs"), uuidArray(fileEvidenceEventIDs));
    object.insert(QStringLiteral("recordedAt"), json::encodeDate(recordedAt));
    object.insert(QStringLiteral("title"), title);
    object.insert(QStringLiteral("detail"), detail);
    object.insert(QStringLiteral("recommendedAction"), recommendedAction);
    return object;
}

// The id is taken as stored, not worked out again from the evidence. The first key that fails ends
// the reading with an exception.
AgentCommandFinding AgentCommandFinding::fromJson(const QJsonObject& object)
{
    AgentCommandFinding finding;
    finding.id = json::requireString(object, QStringLiteral("id"));
    finding.severity = json::requireRawValue(object, QStringLiteral("severity"), [](const QString& raw) {
        return agentCommandFindingSeverityFromRawValue(raw);
    });
    finding.type = json::requireRawValue(object, QStringLiteral("type"),
                                         [](const QString& raw) { return agentCommandFindingTypeFromRawValue(raw); });
    finding.agentJITGrantID = json::optionalUuid(object, QStringLiteral("agentJITGrantID"));
    finding.evidenceEventIDs =
        uuidList(json::requireArray(object, QStringLiteral("evidenceEventIDs")), QStringLiteral("evidenceEventIDs"));
    // A null is read like a missing key and leaves the list empty; any other value that is not an
    // array is an error.
    const QJsonValue files = object.value(QStringLiteral("fileEvidenceEventIDs"));
    if (!files.isUndefined() && !files.isNull()) {
        if (!files.isArray())
            throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, QStringLiteral("fileEvidenceEventIDs"));
        finding.fileEvidenceEventIDs = uuidList(files.toArray(), QStringLiteral("fileEvidenceEventIDs"));
    }
    finding.recordedAt = json::requireDate(object, QStringLiteral("recordedAt"));
    finding.title = json::requireString(object, QStringLiteral("title"));
    finding.detail = json::requireString(object, QStringLiteral("detail"));
    finding.recommendedAction = json::requireString(object, QStringLiteral("recommendedAction"));
    return finding;
}

// Time is compared in milliseconds though the id holds only rounded seconds, so two findings of
// one second are still ordered by time before their ids are looked at.
bool findingComesFirst(const AgentCommandFinding& a, const AgentCommandFinding& b)
{
    const qint64 left = a.recordedAt.toMSecsSinceEpoch();
    const qint64 right = b.recordedAt.toMSecsSinceEpoch();
    if (left != right)
        return left < right;
    return a.id < b.id;
}

void sortFindingsByTimeAndID(QList<AgentCommandFinding>& findings)
{
    // The order of findingComesFirst, with each time read once rather than at every comparison:
    // a detection sorts tens of thousands of findings.
    struct Key {
        qint64 ms;
        qsizetype index;
    };
    std::vector<Key> keys;
    keys.reserve(std::size_t(findings.size()));
    for (qsizetype i = 0; i < findings.size(); ++i)
        keys.push_back({findings.at(i).recordedAt.toMSecsSinceEpoch(), i});
    // Must stay the same order as findingComesFirst and the detector's DetectionPlan::comesFirst,
    // because planGrant merges a list sorted here by that comparison.
    const auto earlier = [&](const Key& a, const Key& b) {
        if (a.ms != b.ms)
            return a.ms < b.ms;
        return findings.at(a.index).id < findings.at(b.index).id;
    };
    // A list already in order is left untouched, with nothing allocated for the result or moved.
    if (std::is_sorted(keys.begin(), keys.end(), earlier))
        return;
    std::stable_sort(keys.begin(), keys.end(), earlier);
    QList<AgentCommandFinding> sorted;
    sorted.reserve(findings.size());
    // Each index occurs once among the keys, so no finding is moved from twice. The moves must
    // wait until the sort is over, since the comparison reads the ids from the original list.
    for (const Key& key : keys)
        sorted.append(std::move(findings[key.index]));
    findings = std::move(sorted);
}

} // namespace kestrow
