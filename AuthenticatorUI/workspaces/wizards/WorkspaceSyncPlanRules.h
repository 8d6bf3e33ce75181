#pragma once

#include "workspace/WorkspaceSyncPlanPayload.h"

#include <QList>
#include <QString>

namespace kestrow::wizards::WorkspaceSyncPlanRules {

// Only password and API key rows can take a value typed into the sheet.
bool isInlineCreatable(const WorkspaceSyncRowPayload& row);
// False only for `create` on a row that is not a password or API key row.
bool allowsAction(WorkspaceSyncAction action, const WorkspaceSyncRowPayload& row);
// The actions a row's status offers, in picker order (not filtered).
QList<WorkspaceSyncAction> statusActions(WorkspaceSyncStatus status);
// The status's actions without those the row does not allow.
QList<WorkspaceSyncAction> availableActions(const WorkspaceSyncRowPayload& row);
WorkspaceSyncAction defaultAction(const WorkspaceSyncRowPayload& row);
QString pickerTitle(WorkspaceSyncAction action);

// The include checkbox and the action picker of one row (by id; an unknown id changes nothing).
void setRowSelected(WorkspaceSyncPlanPayload& plan, const QString& id, bool selected);
void setRowAction(WorkspaceSyncPlanPayload& plan, const QString& id, WorkspaceSyncAction action);
// A freshly read plan: selected rows without an action get their status's default.
WorkspaceSyncPlanPayload applyingDefaultActions(WorkspaceSyncPlanPayload plan);
// The bulk operations.
void selectRows(WorkspaceSyncPlanPayload& plan, WorkspaceSyncStatus status);
void clearSelection(WorkspaceSyncPlanPayload& plan);
void setActionForSelectedRows(WorkspaceSyncPlanPayload& plan, WorkspaceSyncAction action);
// What every ticked, unlocked row can take, in the bulk menu's order.
QList<WorkspaceSyncAction> bulkActionChoices(const WorkspaceSyncPlanPayload& plan);

// The two Apply checks.
bool hasNoActionableSelection(const WorkspaceSyncPlanPayload& plan);
bool hasUnavailableSelectedAction(const WorkspaceSyncPlanPayload& plan);

} // namespace kestrow::wizards::WorkspaceSyncPlanRules
