#pragma once

class QQmlEngine;

namespace kestrow {

// Makes the workspace wizards' module (Kestrow.Workspaces.Wizards) importable by an engine, with
// the design module it builds on.
void prepareWorkspaceWizardsEngine(QQmlEngine& engine);

} // namespace kestrow
