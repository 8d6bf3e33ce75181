#pragma once

#include "workspace/WorkspaceCommandContext.h"
#include "workspace/WorkspaceCommandRunnerError.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <variant>

namespace kestrow {

// Either the standard output of a run that exited 0, or why it did not.
using WorkspaceCapturedResult = std::variant<QString, WorkspaceCommandRunnerError>;
using WorkspaceCapturedCompletion = std::function<void(const WorkspaceCapturedResult& result)>;

// A one-shot run has at most this long; then its process group is ended and the run fails.
inline constexpr std::chrono::minutes kWorkspaceCapturedRunBound{10};

// Runs `<tool> <arguments>` (the callers name `workspace` themselves) once in the root, standard
// input at /dev/null, standard output and error into two files created 0600 with O_EXCL in the
// runtime directory (kestrow-workspace-<UUID>.stdout / .stderr), removed afterwards. Returns at
// once; the completion comes on the receiver's thread, exactly once, unless the receiver is
// destroyed first (the run is then ended). Status 0: the standard output; otherwise
// commandFailed with standard error and standard output, each trimmed, joined by a line feed.
// Past the bound: timedOut.
void runWorkspaceCLICapturingOutput(const WorkspaceCommandContext& context, const QString& rootPath,
                                    const QStringList& arguments, QObject* receiver,
                                    WorkspaceCapturedCompletion completion,
                                    std::chrono::milliseconds bound = kWorkspaceCapturedRunBound);

} // namespace kestrow
