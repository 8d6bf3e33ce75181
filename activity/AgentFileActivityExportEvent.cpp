/*
 * Converts a stored file activity event into its export form and carries that form to and from
 * JSON. The choice of which locations to show is made in of() alone: toJson() writes whatever the
 * record holds, and fromJson() takes whatever the object holds. A record filled by hand or read
 * back therefore keeps any absolute location it was given. The two JSON methods spell the same
 * keys separately, so a key renamed or added in one has to change in the other as well.
 */
#include "activity/AgentFileActivityExportEvent.h"

#include "core/JsonDates.h"
#include "core/JsonDecoding.h"

namespace kestrow {

// Copies field by field, so a field added to the event reaches exports only once it is copied
// here, declared in the export record and named in both JSON methods. For example, path
// "/work/app/src/a.cpp" with root "/work/app" and relative path "src/a.cpp" comes out with
// "src/a.cpp" as its only location, while an event without a relative path keeps its path, root
// and working directory.
AgentFileActivityExportEvent AgentFileActivityExportEvent::of(const AgentFileActivityEvent& event)
{
    AgentFileActivityExportEvent out;
    out.id = event.id;
    out.recordedAt = event.recordedAt;
    out.agentPlatform = event.agentPlatform;
    out.sessionID = event.sessionID;
    out.turnID = event.turnID;
    out.agentID = event.agentID;
    out.agentType = event.agentType;
    out.toolUseID = event.toolUseID;
    out.agentJITGrantID = event.agentJITGrantID;
    out.captureSource = event.captureSource;
    out.terminalSessionScope = event.terminalSessionScope;
    out.workspaceRelativePath = event.workspaceRelativePath;
    out.kind = event.kind;
    out.action = event.action;
    out.status = event.status;
    out.confidence = event.confidence;
    out.detail = event.detail;
    // With a workspace-relative location the export shows only that one.
    if (!event.workspaceRelativePath) {
        // These three fields start out absent, and skipping this block is what keeps them so; an
        // assignment moved above the test would put absolute locations into every export. The test
        // asks whether a relative path is present, not what it says, so "." for the workspace root
        // itself hides them too.
        out.workingDirectory = event.workingDirectory;
        out.workspaceRoot = event.workspaceRoot;
        // The event's path is a plain text, so this makes a present value even from an empty one.
        // In a record made here, an absent path thus means that a relative path took its place.
        out.path = event.path;
    }
    return out;
}

// The order of the inserts does not show in the result, because QJsonObject keeps its keys sorted.
QJsonObject AgentFileActivityExportEvent::toJson() const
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
    // The enums travel as their raw texts, which fromJson() has to turn back into values; a
    // changed raw text would make exports already written unreadable for it.
    object.insert(QStringLiteral("captureSource"), rawValue(captureSource));
    json::insertOptional(object, QStringLiteral("workingDirectory"), workingDirectory);
    json::insertOptional(object, QStringLiteral("terminalSessionScope"), terminalSessionScope);
    json::insertOptional(object, QStringLiteral("workspaceRoot"), workspaceRoot);
    json::insertOptional(object, QStringLiteral("path"), path);
    json::insertOptional(object, QStringLiteral("workspaceRelativePath"), workspaceRelativePath);
    object.insert(QStringLiteral("kind"), rawValue(kind));
    object.insert(QStringLiteral("action"), rawValue(action));
    object.insert(QStringLiteral("status"), rawValue(status));
    object.insert(QStringLiteral("confidence"), rawValue(confidence));
    json::insertOptional(object, QStringLiteral("detail"), detail);
    return object;
}

// The three absolute locations and the relative path are all read as optional, since of() leaves
// some of them out by design.
AgentFileActivityExportEvent AgentFileActivityExportEvent::fromJson(const QJsonObject& object)
{
    AgentFileActivityExportEvent out;
    out.id = json::requireUuid(object, QStringLiteral("id"));
    out.recordedAt = json::requireDate(object, QStringLiteral("recordedAt"));
    out.agentPlatform = json::optionalString(object, QStringLiteral("agentPlatform"));
    out.sessionID = json::optionalString(object, QStringLiteral("sessionID"));
    out.turnID = json::optionalString(object, QStringLiteral("turnID"));
    out.agentID = json::optionalString(object, QStringLiteral("agentID"));
    out.agentType = json::optionalString(object, QStringLiteral("agentType"));
    out.toolUseID = json::optionalString(object, QStringLiteral("toolUseID"));
    out.agentJITGrantID = json::optionalUuid(object, QStringLiteral("agentJITGrantID"));
    // The four enums are assigned from their keys in every read that returns, so the defaults of
    // the struct never show up in a decoded record.
    out.captureSource = json::requireRawValue(object, QStringLiteral("captureSource"), [](const QString& raw) {
        return agentFileActivitySourceFromRawValue(raw);
    });
    out.workingDirectory = json::optionalString(object, QStringLiteral("workingDirectory"));
    out.terminalSessionScope = json::optionalString(object, QStringLiteral("terminalSessionScope"));
    out.workspaceRoot = json::optionalString(object, QStringLiteral("workspaceRoot"));
    out.path = json::optionalString(object, QStringLiteral("path"));
    out.workspaceRelativePath = json::optionalString(object, QStringLiteral("workspaceRelativePath"));
    out.kind = json::requireRawValue(object, QStringLiteral("kind"),
                                     [](const QString& raw) { return agentFileActivityKindFromRawValue(raw); });
    out.action = json::requireRawValue(object, QStringLiteral("action"),
                                       [](const QString& raw) { return agentFileActivityActionFromRawValue(raw); });
    out.status = json::requireRawValue(object, QStringLiteral("status"),
                                       [](const QString& raw) { return agentFileActivityStatusFromRawValue(raw); });
    out.confidence = json::requireRawValue(object, QStringLiteral("confidence"), [](const QString& raw) {
        return agentFileActivityConfidenceFromRawValue(raw);
    });
    out.detail = json::optionalString(object, QStringLiteral("detail"));
    return out;
}

} // namespace kestrow
