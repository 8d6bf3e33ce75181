/*
 * Builds file activity events, writes them as single JSON lines and reads them back. New events go
 * through make, which cleans and limits the texts and works out the workspace-relative path, while
 * fromLine fills an event directly from stored text and skips that step. Reading is driven by a
 * table of keys: the scanner matches a key to its entry, and the entry's index picks the member to
 * fill. Writing goes through a QJsonObject, so toJson, the key table and the reading switch have
 * to agree on key names and value forms.
 */
#include "activity/AgentFileActivityEvent.h"

#include "activity/internal/ActivityJson.h"
#include "activity/internal/ActivityPaths.h"
#include "activity/internal/ActivityText.h"
#include "core/JsonDates.h"
#include "core/JsonDecoding.h"
#include "core/Text.h"

#include <array>

namespace kestrow {

namespace {

// Each value links a kFields entry to its case in readField. A new key needs a value here, a table
// entry with the array size raised, a case in readField and an insert in toJson.
enum Key {
    kAction,
    kAgentID,
    kAgentJITGrantID,
    kAgentPlatform,
    kAgentType,
    kCaptureSource,
    kConfidence,
    kDetail,
    kId,
    kKind,
    kPath,
    kRecordedAt,
    kSessionID,
    kStatus,
    kTerminalSessionScope,
    kToolUseID,
    kTurnID,
    kWorkingDirectory,
    kWorkspaceRelativePath,
    kWorkspaceRoot,
};

// In the order the writer emits them (sorted keys).
constexpr std::array<activityJson::Field, 20> kFields{{
    {"action", true, kAction},
    {"agentID", false, kAgentID},
    {"agentJITGrantID", false, kAgentJITGrantID},
    {"agentPlatform", false, kAgentPlatform},
    {"agentType", false, kAgentType},
    {"captureSource", true, kCaptureSource},
    {"confidence", true, kConfidence},
    {"detail", false, kDetail},
    {"id", true, kId},
    {"kind", true, kKind},
    {"path", true, kPath},
    {"recordedAt", true, kRecordedAt},
    {"sessionID", false, kSessionID},
    {"status", true, kStatus},
    {"terminalSessionScope", false, kTerminalSessionScope},
    {"toolUseID", false, kToolUseID},
    {"turnID", false, kTurnID},
    {"workingDirectory", false, kWorkingDirectory},
    {"workspaceRelativePath", false, kWorkspaceRelativePath},
    {"workspaceRoot", false, kWorkspaceRoot},
}};

// Reads a string and turns it into an enumeration case through `parse`, which returns an empty
// optional for unknown text. With the action parser, "delete" gives `del`, while "Delete" or "del"
// fails the line.
template <typename Parse>
auto scanRaw(StrictJsonScanner& scanner, Parse parse)
{
    // The scanned text is a temporary that lives until this statement ends. That is long enough,
    // because the parsers return an enumeration value and keep no view of the text.
    const auto value = parse(activityJson::scanString(scanner));
    if (!value)
        StrictJsonScanner::fail();
    // Reached only with a value, because fail() leaves by throwing.
    return *value;
}

// Stores the value of one matched key in its member. It runs only for keys found in the line, so
// an absent optional key leaves its member at nullopt, while a key present with empty text gives a
// present, empty value.
void readField(AgentFileActivityEvent& event, const activityJson::Field& field, StrictJsonScanner& scanner)
{
    using namespace activityJson;
    switch (field.index) {
    case kAction:
        event.action = scanRaw(scanner, [](const QString& raw) { return agentFileActivityActionFromRawValue(raw); });
        break;
    case kAgentID:
        event.agentID = scanString(scanner);
        break;
    case kAgentJITGrantID:
        event.agentJITGrantID = scanUuid(scanner);
        break;
    case kAgentPlatform:
        event.agentPlatform = scanString(scanner);
        break;
    case kAgentType:
        event.agentType = scanString(scanner);
        break;
    case kCaptureSource:
        event.captureSource =
            scanRaw(scanner, [](const QString& raw) { return agentFileActivitySourceFromRawValue(raw); });
        break;
    case kConfidence:
        event.confidence =
            scanRaw(scanner, [](const QString& raw) { return agentFileActivityConfidenceFromRawValue(raw); });
        break;
    case kDetail:
        event.detail = scanString(scanner);
        break;
    case kId:
        event.id = scanUuid(scanner);
        break;
    case kKind:
        event.kind = scanRaw(scanner, [](const QString& raw) { return agentFileActivityKindFromRawValue(raw); });
        break;
    case kPath:
        event.path = scanString(scanner);
        break;
    case kRecordedAt:
        event.recordedAt = scanDate(scanner);
        break;
    case kSessionID:
        event.sessionID = scanString(scanner);
        break;
    case kStatus:
        event.status = scanRaw(scanner, [](const QString& raw) { return agentFileActivityStatusFromRawValue(raw); });
        break;
    case kTerminalSessionScope:
        event.terminalSessionScope = scanString(scanner);
        break;
    case kToolUseID:
        event.toolUseID = scanString(scanner);
        break;
    case kTurnID:
        event.turnID = scanString(scanner);
        break;
    case kWorkingDirectory:
        event.workingDirectory = scanString(scanner);
        break;
    case kWorkspaceRelativePath:
        // Taken from the line and not recomputed, since relativePath resolves symbolic links and
        // its answer could differ from the one at recording time.
        event.workspaceRelativePath = scanString(scanner);
        break;
    case kWorkspaceRoot:
        event.workspaceRoot = scanString(scanner);
        break;
    // No kFields entry leads here; a table entry added without a case above would fail on reading
    // instead of being dropped silently.
    default:
        StrictJsonScanner::fail();
    }
}

} // namespace

// Identifiers, paths, the terminal scope and the detail each have their own limit. Ids, the date
// and the enumeration values are stored unchanged.
AgentFileActivityEvent AgentFileActivityEvent::make(
    QUuid id, QDateTime recordedAt, std::optional<QString> agentPlatform, std::optional<QString> sessionID,
    std::optional<QString> turnID, std::optional<QString> agentID, std::optional<QString> agentType,
    std::optional<QString> toolUseID, std::optional<QUuid> agentJITGrantID, AgentFileActivitySource captureSource,
    std::optional<QString> workingDirectory, std::optional<QString> terminalSessionScope,
    std::optional<QString> workspaceRoot, const QString& path, AgentFileActivityKind kind,
    AgentFileActivityAction action, AgentFileActivityStatus status, AgentFileActivityConfidence confidence,
    std::optional<QString> detail)
{
    AgentFileActivityEvent event;
    event.id = id;
    event.recordedAt = std::move(recordedAt);
    event.agentPlatform = sanitizedValue(agentPlatform, kIdentifierLimit);
    event.sessionID = sanitizedValue(sessionID, kIdentifierLimit);
    event.turnID = sanitizedValue(turnID, kIdentifierLimit);
    event.agentID = sanitizedValue(agentID, kIdentifierLimit);
    event.agentType = sanitizedValue(agentType, kIdentifierLimit);
    event.toolUseID = sanitizedValue(toolUseID, kIdentifierLimit);
    event.agentJITGrantID = agentJITGrantID;
    event.captureSource = captureSource;
    event.workingDirectory = sanitizedValue(workingDirectory, kPathLimit);
    event.terminalSessionScope = sanitizedValue(terminalSessionScope, kScopeLimit);
    event.workspaceRoot = sanitizedValue(workspaceRoot, kPathLimit);
    // `path` is not optional, so text with nothing left becomes an empty string here, where the
    // other texts become absent.
    event.path = activityText::sanitizedOrEmpty(path, kPathLimit);
    // Has to follow the assignments of workspaceRoot and path. It works from the cleaned members,
    // so the relative path agrees with the two values stored beside it.
    event.workspaceRelativePath = relativePath(event.path, event.workspaceRoot);
    event.kind = kind;
    event.action = action;
    event.status = status;
    event.confidence = confidence;
    event.detail = sanitizedValue(detail, kDetailLimit);
    return event;
}

std::optional<QString> AgentFileActivityEvent::sanitizedValue(const std::optional<QString>& value, qsizetype limit)
{
    return activityText::sanitizedValue(value, limit);
}

// With root "/home/dev/app", "src/a.cpp" is joined to "/home/dev/app/src/a.cpp" and gives
// "src/a.cpp"; "/home/dev/app" itself gives "."; "/etc/hosts" gives none. These results assume no
// symbolic links on the way.
std::optional<QString> AgentFileActivityEvent::relativePath(const QString& path,
                                                            const std::optional<QString>& workspaceRoot)
{
    // Without the blank check an empty path would be joined to the root and reported as ".", as if
    // the root itself had been touched.
    if (!workspaceRoot || text::isBlank(path))
        return std::nullopt;
    const QString root = activityPaths::standardized(*workspaceRoot);
    const QString absolute = path.startsWith(u'/') ? path : root + u'/' + path;
    // Both sides are resolved, not just the path. If the root "/w" is a link to "/data/w", then
    // "/w/a.txt" becomes "/data/w/a.txt" and would no longer match an unresolved "/w".
    const auto inside =
        activityPaths::componentsInside(activityPaths::physical(absolute), activityPaths::physical(root));
    if (!inside)
        return std::nullopt;
    // An empty list means the path is the root, which is different from the missing list for a
    // path outside it.
    return inside->isEmpty() ? QStringLiteral(".") : inside->join(u'/');
}

// The order of the inserts has no effect on the output, because QJsonObject keeps its keys sorted;
// that is also the order of kFields.
QJsonObject AgentFileActivityEvent::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), json::uuidText(id));
    object.insert(QStringLiteral("recordedAt"), json::encodeDate(recordedAt));
    json::insertOptional(object, QStringLiteral("agentPlatform"), agentPlatform);
    json::insertOptional(object, QStringLiteral("sessionID"), sessionID);
    json::insertOptional(object, QStringLiteral("turnID"), turnID);
    json::insertOptional(object, QStringLiteral("agentID"), agentID);
    json::insertOptional(object, QStringLiteral("agentType"), agentType);
    json::insertOptional(object, QStringLiteral("toolUseID"), toolUseID);
    json::insertOptional(object, QStringLiteral("agentJITGrantID"), agentJITGrantID);
    object.insert(QStringLiteral("captureSource"), rawValue(captureSource));
    json::insertOptional(object, QStringLiteral("workingDirectory"), workingDirectory);
    json::insertOptional(object, QStringLiteral("terminalSessionScope"), terminalSessionScope);
    json::insertOptional(object, QStringLiteral("workspaceRoot"), workspaceRoot);
    object.insert(QStringLiteral("path"), path);
    json::insertOptional(object, QStringLiteral("workspaceRelativePath"), workspaceRelativePath);
    object.insert(QStringLiteral("kind"), rawValue(kind));
    object.insert(QStringLiteral("action"), rawValue(action));
    object.insert(QStringLiteral("status"), rawValue(status));
    object.insert(QStringLiteral("confidence"), rawValue(confidence));
    json::insertOptional(object, QStringLiteral("detail"), detail);
    return object;
}

QByteArray AgentFileActivityEvent::toLine() const
{
    return activityJson::lineBytes(toJson());
}

// Fills a local event as the scanner meets each key. A failure throws before the return, so a
// caller never receives a half-filled event.
AgentFileActivityEvent AgentFileActivityEvent::fromLine(QByteArrayView line)
{
    AgentFileActivityEvent event;
    activityJson::readLine(line, [&](StrictJsonScanner& scanner) {
        scanner.fields(
            kFields, 16, [&](const activityJson::Field& field) { readField(event, field, scanner); },
            [] { StrictJsonScanner::fail(); });
    });
    return event;
}

// Serialises the object and parses it again, so objects and history lines are held to the same
// checks. The temporary byte array outlives the call that views it.
AgentFileActivityEvent AgentFileActivityEvent::fromJson(const QJsonObject& object)
{
    return fromLine(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace kestrow
