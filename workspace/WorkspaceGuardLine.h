#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// The shell line that turns a terminal into a guarded shell of a workspace: change into the root,
// then evaluate what the installed tool prints for `workspace guard --print-env`. The tool is
// named by its absolute path, checked here, never looked up on PATH: after the `cd`, a PATH entry
// such as "." or node_modules/.bin would let the project choose the program the shell evaluates.
namespace kestrow::WorkspaceGuardLine {

// The real path of the tool when it is an absolute path to a regular, executable file owned by
// root or by the caller that neither group nor others can write; none otherwise.
std::optional<QString> checkedToolPath(const QString& path);

// One single-quoted word, an apostrophe inside written '\''.
QString quote(QStringView text);

// cd '<root>' && __kestrow_guard_env="$('<tool>' workspace guard --print-env)" &&
// eval "$__kestrow_guard_env" && unset __kestrow_guard_env
QString make(const QString& checkedTool, const QString& root);

} // namespace kestrow::WorkspaceGuardLine
