#pragma once

class QQmlEngine;

namespace kestrow {

// Makes the accounts module (Kestrow.Accounts: the authenticator section's list, rows, detail
// pane and add and edit sheets) importable by an engine, with the vault and design modules it
// builds on.
void prepareAccountsEngine(QQmlEngine& engine);

} // namespace kestrow
