#pragma once

#include <QString>

#include <optional>

namespace kestrow::WorkspaceRootLocator {

// The real path of a directory (symlinks resolved, no trailing "/"), or none when it does not
// resolve. The key every per-workspace record outside the project is stored under.
std::optional<QString> canonicalRoot(const QString& directory);

// The workspace the working directory lies in: the nearest directory at or above it (its real
// path) that holds `.kestrow/workspace.json` as a regular file inside it. The walk never takes
// the home directory, anything above it, or "/" as a root, so a stray configuration in $HOME
// cannot make every project beneath it one workspace.
std::optional<QString> locate(const QString& workingDirectory, const QString& homeDirectory);

} // namespace kestrow::WorkspaceRootLocator
