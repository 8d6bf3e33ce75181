#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace kestrow {

class SettingsStore;
class WorkspaceKnownRootsStore;

// The known workspace roots as the settings key `workspaceKnownRoots` holds them (a JSON array of
// roots, most recently remembered first), kept in step with the file-backed store of known roots.
// The store is handed in only with the application's own settings; with any other settings object
// (a test's, another suite) pass none, and only the key is read and written. A store's failure is
// never the caller's: reading falls back to the key alone, writing updates the key regardless.
namespace WorkspaceKnownRoots {

inline const QString kKnownRootsKey = QStringLiteral("workspaceKnownRoots");
inline const QString kPinnedRootsKey = QStringLiteral("workspacePinnedRoots");

// The key's roots, then the roots only the store knows (or `storedRoots` when given), each once.
QStringList load(const SettingsStore& defaults, const WorkspaceKnownRootsStore* store,
                 const std::optional<QStringList>& storedRoots = std::nullopt);
// Puts the root first (moving it when known); the key is written only when its text changes.
void remember(const QString& root, SettingsStore& defaults, const WorkspaceKnownRootsStore* store);
// Appends the roots not known yet, in order, leaving known ones where they are.
void remember(const QStringList& roots, SettingsStore& defaults, const WorkspaceKnownRootsStore* store);
void forget(const QString& root, SettingsStore& defaults, const WorkspaceKnownRootsStore* store);

} // namespace WorkspaceKnownRoots

} // namespace kestrow
