#pragma once

class QQmlEngine;

namespace kestrow {

// Makes the audit module (Kestrow.Audit: the audit log screen) importable by an engine, with the
// design module it builds on.
void prepareAuditEngine(QQmlEngine& engine);

} // namespace kestrow
