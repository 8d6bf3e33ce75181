/*
 * Converts sync plans and the selections made from them between records and JSON, and words the
 * errors raised when a sync is applied. Decoding runs from bytes to a JSON object to records, and
 * encoding runs the same path backwards. The text functions at the top give statuses and actions
 * their JSON spelling, and both directions rely on them. A plan becomes a selection through
 * fromPlan, which keeps just the id and action of the rows that ask for work.
 */
#include "workspace/WorkspaceSyncPlanPayload.h"

#include "core/JsonDecoding.h"
#include "workspace/ClipboardWorkspaceEnvBinding.h"

namespace kestrow {

using namespace Qt::StringLiterals;

namespace WorkspaceSyncWire {

// These spellings are the JSON format itself: changing one makes documents already written with
// the old text unreadable to statusFromText.
QString statusText(WorkspaceSyncStatus status)
{
    switch (status) {
    case WorkspaceSyncStatus::missingLocally:
        return u"missingLocally"_s;
    case WorkspaceSyncStatus::localExtra:
        return u"localExtra"_s;
    case WorkspaceSyncStatus::configMismatch:
        return u"configMismatch"_s;
    case WorkspaceSyncStatus::satisfied:
        return u"satisfied"_s;
    case WorkspaceSyncStatus::unverified:
        return u"unverified"_s;
    case WorkspaceSyncStatus::external:
        return u"external"_s;
    }
    // Reached by a value that no case names; it is written as unverified, so it makes no claim
    // that the row is in order.
    return u"unverified"_s;
}

// Searches by way of statusText, so the spellings live in one place. The match is exact, so
// "Satisfied" finds nothing, and a new status can be read back only once it is in the list walked
// here.
std::optional<WorkspaceSyncStatus> statusFromText(const QString& text)
{
    for (const WorkspaceSyncStatus status : kAllWorkspaceSyncStatuses) {
        if (statusText(status) == text)
            return status;
    }
    return std::nullopt;
}

QString actionText(WorkspaceSyncAction action)
{
    switch (action) {
    case WorkspaceSyncAction::none:
        return u"none"_s;
    case WorkspaceSyncAction::create:
        return u"create"_s;
    case WorkspaceSyncAction::importEncrypted:
        return u"importEncrypted"_s;
    case WorkspaceSyncAction::copyExisting:
        return u"copyExisting"_s;
    case WorkspaceSyncAction::moveExisting:
        return u"moveExisting"_s;
    case WorkspaceSyncAction::repairConfig:
        return u"repairConfig"_s;
    case WorkspaceSyncAction::addToConfig:
        return u"addToConfig"_s;
    case WorkspaceSyncAction::skip:
        return u"skip"_s;
    }
    // A value that no case names is written as none, which fromPlan leaves out of a selection.
    return u"none"_s;
}

// Reads back what actionText writes, by the same search as statusFromText; a new action needs both
// a case there and a place in this list.
std::optional<WorkspaceSyncAction> actionFromText(const QString& text)
{
    for (const WorkspaceSyncAction action : kAllWorkspaceSyncActions) {
        if (actionText(action) == text)
            return action;
    }
    return std::nullopt;
}

// Wording for people only. No JSON is written from it or read back through it, so it can change
// without touching the format.
QString actionDisplayName(WorkspaceSyncAction action)
{
    switch (action) {
    case WorkspaceSyncAction::none:
        return u"No change"_s;
    case WorkspaceSyncAction::create:
        return u"Create replacement secret"_s;
    case WorkspaceSyncAction::importEncrypted:
        return u"Import encrypted bundle"_s;
    case WorkspaceSyncAction::copyExisting:
        return u"Copy from existing vault item"_s;
    case WorkspaceSyncAction::moveExisting:
        return u"Move from existing vault item"_s;
    case WorkspaceSyncAction::repairConfig:
        return u"Repair config"_s;
    case WorkspaceSyncAction::addToConfig:
        return u"Add to config"_s;
    case WorkspaceSyncAction::skip:
        return u"Skip for now"_s;
    }
    return u"No change"_s;
}

// Judges by status alone. Neither decoding nor fromPlan asks it, so they pass a row's action on
// whatever its status.
bool isActionLocked(WorkspaceSyncStatus status)
{
    return status == WorkspaceSyncStatus::satisfied || status == WorkspaceSyncStatus::external;
}

} // namespace WorkspaceSyncWire

WorkspaceSyncRowPayload WorkspaceSyncRowPayload::fromJson(const QJsonObject& object)
{
    WorkspaceSyncRowPayload row;
    row.id = json::requireString(object, u"id"_s);
    row.envName = json::requireString(object, u"envName"_s);
    row.itemName = json::requireString(object, u"itemName"_s);
    row.itemType = json::requireString(object, u"itemType"_s);
    // The two references are the only fields read as optional, since a row may lack either side;
    // toJson treats the same two apart from the rest.
    row.expectedReference = json::optionalString(object, u"expectedReference"_s);
    row.localReference = json::optionalString(object, u"localReference"_s);
    row.folderPath = json::requireString(object, u"folderPath"_s);
    // The converter returns nothing for a text it does not know, which lets the helper tell an
    // unknown status from a valid one.
    row.status = json::requireRawValue(object, u"status"_s, WorkspaceSyncWire::statusFromText);
    row.selected = json::requireBool(object, u"selected"_s);
    row.action = json::requireRawValue(object, u"action"_s, WorkspaceSyncWire::actionFromText);
    return row;
}

QJsonObject WorkspaceSyncRowPayload::toJson() const
{
    QJsonObject object{{u"id"_s, id},
                       {u"envName"_s, envName},
                       {u"itemName"_s, itemName},
                       {u"itemType"_s, itemType},
                       {u"folderPath"_s, folderPath},
                       {u"status"_s, WorkspaceSyncWire::statusText(status)},
                       {u"selected"_s, selected},
                       {u"action"_s, WorkspaceSyncWire::actionText(action)}};
    // Inserted separately because the initializer list above would write a key even for an absent
    // value. Adding them last does not affect the output, as QJsonObject keeps its keys sorted.
    json::insertOptional(object, u"expectedReference"_s, expectedReference);
    json::insertOptional(object, u"localReference"_s, localReference);
    return object;
}

WorkspaceSyncPlanPayload WorkspaceSyncPlanPayload::fromJson(const QJsonObject& object)
{
    WorkspaceSyncPlanPayload plan;
    // The version is stored as read and not compared with a supported one here.
    plan.schemaVersion = json::requireInteger(object, u"schemaVersion"_s);
    plan.workspace = WorkspaceSetupWorkspace::fromJson(json::requireObject(object, u"workspace"_s));
    plan.rows = json::requireRecordList<WorkspaceSyncRowPayload>(object, u"rows"_s);
    return plan;
}

WorkspaceSyncPlanPayload WorkspaceSyncPlanPayload::decode(const QByteArray& bytes)
{
    return fromJson(json::parseObject(bytes));
}

QJsonObject WorkspaceSyncPlanPayload::toJson() const
{
    // The cast selects QJsonValue's 64-bit integer constructor; where the field's type is a plain
    // long, the call would otherwise be ambiguous. The number is kept as an integer rather than a
    // double.
    return {{u"schemaVersion"_s, qint64(schemaVersion)},
            {u"workspace"_s, workspace.toJson()},
            {u"rows"_s, json::toJsonArray(rows)}};
}

QByteArray WorkspaceSyncPlanPayload::encode() const
{
    // The added newline ends the document as a text file's last line.
    return ClipboardWorkspaceEnvBinding::prettyJson(toJson()) + '\n';
}

WorkspaceSyncRowSelection WorkspaceSyncRowSelection::fromJson(const QJsonObject& object)
{
    // The values are matched to fields by position, so this order must follow the declaration.
    return {json::requireString(object, u"id"_s),
            json::requireRawValue(object, u"action"_s, WorkspaceSyncWire::actionFromText)};
}

QJsonObject WorkspaceSyncRowSelection::toJson() const
{
    return {{u"id"_s, id}, {u"action"_s, WorkspaceSyncWire::actionText(action)}};
}

// The plan's schema version is not carried over; the selection keeps its own default.
WorkspaceSyncSelectionPayload WorkspaceSyncSelectionPayload::fromPlan(const WorkspaceSyncPlanPayload& plan)
{
    WorkspaceSyncSelectionPayload selection;
    for (const WorkspaceSyncRowPayload& row : plan.rows) {
        // A row needs both its tick and an action that does something: of a ticked create, a
        // ticked skip and an unticked create, only the first is kept, in plan order.
        if (row.selected && row.action != WorkspaceSyncAction::none && row.action != WorkspaceSyncAction::skip)
            selection.rows.append({row.id, row.action});
    }
    return selection;
}

WorkspaceSyncSelectionPayload WorkspaceSyncSelectionPayload::fromJson(const QJsonObject& object)
{
    // Braced values are evaluated left to right, so the version is read before the rows, and a
    // problem with it surfaces first.
    return {json::requireInteger(object, u"schemaVersion"_s),
            json::requireRecordList<WorkspaceSyncRowSelection>(object, u"rows"_s)};
}

WorkspaceSyncSelectionPayload WorkspaceSyncSelectionPayload::decode(const QByteArray& bytes)
{
    return fromJson(json::parseObject(bytes));
}

QJsonObject WorkspaceSyncSelectionPayload::toJson() const
{
    return {{u"schemaVersion"_s, qint64(schemaVersion)}, {u"rows"_s, json::toJsonArray(rows)}};
}

QByteArray WorkspaceSyncSelectionPayload::encode() const
{
    return ClipboardWorkspaceEnvBinding::prettyJson(toJson()) + '\n';
}

namespace {

// The name appears only in the missing-value and inline-create messages; the two bundle messages
// ignore it.
QString applyErrorMessage(WorkspaceSyncApplyErrorCode code, const QString& name)
{
    switch (code) {
    case WorkspaceSyncApplyErrorCode::missingSecretValue:
        return u"Enter "_s + name + u" in the Secret value field, or change the Action menu before applying sync."_s;
    case WorkspaceSyncApplyErrorCode::unsupportedInlineCreate:
        return u"Create replacement is only available for password or API key rows. Use the Action menu to choose "_s +
               u"Import encrypted bundle for "_s + name + u'.';
    case WorkspaceSyncApplyErrorCode::missingEncryptedBundle:
        return u"Click Choose encrypted bundle, or change the Action menu to another available action before applying sync."_s;
    // Leaves the switch for the shared return below, which also answers for a value that no case
    // names.
    case WorkspaceSyncApplyErrorCode::missingEncryptedPassword:
        break;
    }
    return u"Fill the Bundle password field, then click Apply sync again."_s;
}

} // namespace

// The message is composed once, at construction, and goes to the base class with the code, so
// handlers can branch on the code and show the text as it is.
WorkspaceSyncApplyError::WorkspaceSyncApplyError(WorkspaceSyncApplyErrorCode code, const QString& name)
    : CodedError(code, applyErrorMessage(code, name))
{}

} // namespace kestrow
