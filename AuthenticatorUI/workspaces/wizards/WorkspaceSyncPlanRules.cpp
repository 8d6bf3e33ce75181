/*
 * Decides which sync actions each plan row may take and applies the user's choices to the plan. A
 * row's status gives a list of actions, its item type can take create off that list, and the
 * editing functions then set the row's action and selected flag together. Nothing is kept between
 * calls: the plan passed in holds all the state. Single-row edits find their row by id, and bulk
 * edits walk the rows.
 */
#include "AuthenticatorUI/workspaces/wizards/WorkspaceSyncPlanRules.h"

namespace kestrow::wizards::WorkspaceSyncPlanRules {

namespace {

using Action = WorkspaceSyncAction;
using Status = WorkspaceSyncStatus;

bool isNoOp(Action action)
{
    return action == Action::none || action == Action::skip;
}

// The pointer refers into `plan.rows`, so use it before the list changes. The first match wins,
// and an unknown id gives null.
WorkspaceSyncRowPayload* rowWithId(WorkspaceSyncPlanPayload& plan, const QString& id)
{
    for (WorkspaceSyncRowPayload& row : plan.rows) {
        if (row.id == id)
            return &row;
    }
    return nullptr;
}

// Replaces only none or skip, so an action already picked survives being selected again.
void giveDefaultWhenIdle(WorkspaceSyncRowPayload& row)
{
    const Action fallback = defaultAction(row);
    if (isNoOp(row.action) && allowsAction(fallback, row))
        row.action = fallback;
}

} // namespace

bool isInlineCreatable(const WorkspaceSyncRowPayload& row)
{
    return row.itemType == u"password" || row.itemType == u"api-key";
}

// Looks at the item type alone; `availableActions` is where status and type are combined.
bool allowsAction(WorkspaceSyncAction action, const WorkspaceSyncRowPayload& row)
{
    return action != Action::create || isInlineCreatable(row);
}

QList<WorkspaceSyncAction> statusActions(WorkspaceSyncStatus status)
{
    switch (status) {
    case Status::missingLocally:
        return {Action::create, Action::importEncrypted, Action::skip};
    case Status::localExtra:
        return {Action::addToConfig, Action::skip};
    case Status::configMismatch:
        return {Action::repairConfig, Action::skip};
    case Status::unverified:
        return {Action::skip};
    case Status::satisfied:
    case Status::external:
        break;
    }
    return {Action::none};
}

// Keeps the status order: a missingLocally "password" row gets create, importEncrypted, skip,
// while a type that is not inline creatable gets importEncrypted, skip.
QList<WorkspaceSyncAction> availableActions(const WorkspaceSyncRowPayload& row)
{
    QList<Action> actions;
    for (Action action : statusActions(row.status)) {
        if (allowsAction(action, row))
            actions.append(action);
    }
    return actions;
}

// Matches the first entry of `availableActions` for the same row, so change the two together.
WorkspaceSyncAction defaultAction(const WorkspaceSyncRowPayload& row)
{
    switch (row.status) {
    case Status::missingLocally:
        return isInlineCreatable(row) ? Action::create : Action::importEncrypted;
    case Status::localExtra:
        return Action::addToConfig;
    case Status::configMismatch:
        return Action::repairConfig;
    case Status::unverified:
        return Action::skip;
    case Status::satisfied:
    case Status::external:
        break;
    }
    return Action::none;
}

QString pickerTitle(WorkspaceSyncAction action)
{
    switch (action) {
    case Action::none:
        return QStringLiteral("No change");
    case Action::create:
        return QStringLiteral("Create replacement");
    case Action::importEncrypted:
        return QStringLiteral("Import encrypted bundle");
    case Action::copyExisting:
        return QStringLiteral("Copy existing");
    case Action::moveExisting:
        return QStringLiteral("Move existing");
    case Action::repairConfig:
        return QStringLiteral("Repair config");
    case Action::addToConfig:
        return QStringLiteral("Add to config");
    case Action::skip:
        break;
    }
    return QStringLiteral("Skip");
}

// Deselecting overwrites the action with skip unless the status is locked, so selecting again
// brings the default and not the earlier choice: an unlocked "password" row on importEncrypted
// comes back as create.
void setRowSelected(WorkspaceSyncPlanPayload& plan, const QString& id, bool selected)
{
    WorkspaceSyncRowPayload* row = rowWithId(plan, id);
    if (!row)
        return;
    row->selected = selected;
    if (!selected) {
        if (!WorkspaceSyncWire::isActionLocked(row->status))
            row->action = Action::skip;
        return;
    }
    giveDefaultWhenIdle(*row);
}

void setRowAction(WorkspaceSyncPlanPayload& plan, const QString& id, WorkspaceSyncAction action)
{
    WorkspaceSyncRowPayload* row = rowWithId(plan, id);
    if (!row || !allowsAction(action, *row))
        return;
    row->action = action;
    // Picking skip or none also deselects the row.
    row->selected = !isNoOp(action);
}

// Works on its own copy, so the changes reach the caller only through the return value.
WorkspaceSyncPlanPayload applyingDefaultActions(WorkspaceSyncPlanPayload plan)
{
    for (WorkspaceSyncRowPayload& row : plan.rows) {
        if (row.selected)
            giveDefaultWhenIdle(row);
    }
    return plan;
}

// Adds to the selection; rows with another status keep theirs.
void selectRows(WorkspaceSyncPlanPayload& plan, WorkspaceSyncStatus status)
{
    for (WorkspaceSyncRowPayload& row : plan.rows) {
        if (row.status != status)
            continue;
        row.selected = true;
        giveDefaultWhenIdle(row);
    }
}

void clearSelection(WorkspaceSyncPlanPayload& plan)
{
    for (WorkspaceSyncRowPayload& row : plan.rows) {
        if (WorkspaceSyncWire::isActionLocked(row.status))
            continue;
        row.selected = false;
        row.action = Action::skip;
    }
}

// Rows that don't offer the action stay as they are. Skip deselects the rows it reaches, so a
// second bulk call passes over them.
void setActionForSelectedRows(WorkspaceSyncPlanPayload& plan, WorkspaceSyncAction action)
{
    for (WorkspaceSyncRowPayload& row : plan.rows) {
        if (!row.selected || !availableActions(row).contains(action))
            continue;
        row.action = action;
        row.selected = !isNoOp(action);
    }
}

// Intersects the offers of the selected, unlocked rows: a missingLocally row with a localExtra row
// leaves only skip.
QList<WorkspaceSyncAction> bulkActionChoices(const WorkspaceSyncPlanPayload& plan)
{
    QList<Action> choices{Action::create, Action::importEncrypted, Action::repairConfig, Action::addToConfig,
                          Action::skip};
    // Without this flag, a plan with no row to narrow the list would offer all five choices.
    bool anyRow = false;
    for (const WorkspaceSyncRowPayload& row : plan.rows) {
        if (!row.selected || WorkspaceSyncWire::isActionLocked(row.status))
            continue;
        anyRow = true;
        const QList<Action> offered = availableActions(row);
        choices.removeIf([&](Action action) { return !offered.contains(action); });
    }
    return anyRow ? choices : QList<Action>{};
}

bool hasNoActionableSelection(const WorkspaceSyncPlanPayload& plan)
{
    for (const WorkspaceSyncRowPayload& row : plan.rows) {
        if (row.selected && !WorkspaceSyncWire::isActionLocked(row.status) && !isNoOp(row.action))
            return false;
    }
    return true;
}

// `setRowAction` refuses create on such a row, but a row that already holds it keeps it, since
// defaults replace only none and skip.
bool hasUnavailableSelectedAction(const WorkspaceSyncPlanPayload& plan)
{
    for (const WorkspaceSyncRowPayload& row : plan.rows) {
        if (row.selected && row.action == Action::create && !isInlineCreatable(row))
            return true;
    }
    return false;
}

} // namespace kestrow::wizards::WorkspaceSyncPlanRules
