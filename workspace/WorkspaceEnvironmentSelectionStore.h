#pragma once

#include "platform/Error.h"

#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>

namespace kestrow {

enum class WorkspaceEnvironmentSelectionErrorCode { unsupportedSchema, invalidEnvironment, corruptedStore };

class WorkspaceEnvironmentSelectionError final : public CodedError<WorkspaceEnvironmentSelectionErrorCode> {
public:
    explicit WorkspaceEnvironmentSelectionError(WorkspaceEnvironmentSelectionErrorCode code, std::int64_t version = 0);
};

// The active environment of each workspace, in ~/.kestrow/workspace-environments.json, keyed by
// the workspace root's real path. The window and the tool both go through this file's code, so a
// choice made in one is the other's.
//
// Written whole, pretty-printed with sorted keys and every "/" written "\/" (readers take both),
// into a directory of mode 0700 and a file created 0600 before any byte is written.
namespace WorkspaceEnvironmentSelectionStore {

struct State {
    QMap<QString, QString> activeEnvironmentByWorkspace;
    bool operator==(const State&) const = default;
};

// The largest store read: a handful of roots and names, far below this.
inline constexpr qint64 kMaxFileSize = 1024 * 1024;

// No file, or an empty one, is the empty state. Throws WorkspaceEnvironmentSelectionError
// (corruptedStore, unsupportedSchema) or FileError.
State load(const QString& storePath);
// The root's environment; none on any failure.
std::optional<QString> activeEnvironment(const QString& storePath, const QString& root);
// Sets (a name) or clears (none) the root's environment. A name blank after trimming throws
// invalidEnvironment and writes nothing; "all" in any case is stored "All". Throws as load and
// FileError.
void setActiveEnvironment(const QString& storePath, const QString& root, const std::optional<QString>& name);

} // namespace WorkspaceEnvironmentSelectionStore
} // namespace kestrow
