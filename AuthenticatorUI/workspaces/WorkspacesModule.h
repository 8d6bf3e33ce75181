#pragma once

class QQmlEngine;

namespace kestrow {

// Makes the Workspace Center module (Kestrow.Workspaces) importable by an engine, with the design module
// it builds on.
void prepareWorkspacesEngine(QQmlEngine& engine);

} // namespace kestrow
