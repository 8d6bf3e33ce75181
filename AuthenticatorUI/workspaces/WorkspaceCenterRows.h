#pragma once

#include "bridge/WorkspaceAgenticStatus.h"
#include "workspace/WorkspaceCenterSummary.h"

#include <QString>
#include <QVariantMap>

namespace kestrow::WorkspaceCenterRows {

// What a row shows besides its summary: the section's state for that workspace.
struct RowState {
    bool expanded = false;
    bool pinned = false;
    bool commandRunning = false;
    bool openMenuOpen = false;
    bool environmentMenuOpen = false;
    bool moreMenuOpen = false;
    bool autoGuard = false;
    int visibleEnvironmentEntries = 0;
    WorkspaceAgenticStatus agentic;
    QString linkError;
    QVariantMap console;
};

// One row's map as the view reads it, every text made here: its controls, its More actions top
// to bottom, its details and its effective environment card.
QVariantMap row(const WorkspaceCenterSummary& summary, const RowState& state);

// The details' effective environment, `visibleEntries` of its entries listed.
QVariantMap environmentCard(const WorkspaceCenterSummary& summary, int visibleEntries);

} // namespace kestrow::WorkspaceCenterRows
