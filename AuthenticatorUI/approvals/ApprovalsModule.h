#pragma once

class QQmlEngine;

namespace kestrow {

// Registers the approvals module's types (Kestrow.Approvals: the approval dialogs and their view
// models) once per process.
void registerApprovalsTypes();

// Makes the approvals module importable by an engine, with the design system it builds on.
void prepareApprovalsEngine(QQmlEngine& engine);

} // namespace kestrow
