#pragma once

class QQmlEngine;

namespace kestrow {

// Makes the vault module (Kestrow.Vault: the vault section's screen and its row model)
// importable by an engine, with the design module it builds on.
void prepareVaultEngine(QQmlEngine& engine);

} // namespace kestrow
