#pragma once

#include <QString>

#include <optional>

namespace kestrow {

// The folder path normaliser of the whole system: vault items, agent grants, credential scopes,
// workspace bindings and remote approval history all name folders through it, so a path typed
// with stray spaces and slashes names the same folder as its clean form everywhere.
//
// The text is split at every user-perceived character (extended grapheme cluster) that is exactly
// "/" (a "/" carrying a combining mark is no separator); each piece is trimmed at both ends of
// white space and line breaks (general categories Zs, Zl and Zp, U+0009 to U+000D and U+0085);
// empty pieces are dropped and the rest joined by "/". Absent when nothing is left, never empty.
// Everything else stays as it was: letter case, inner spaces, Unicode form, "." and "..",
// backslashes. Its output is a fixed point. Pure and safe from any thread.
std::optional<QString> normalizeFolderPath(const std::optional<QString>& path);

// Whether `path` lies in `folder` (or is it), both normalised first: a folder that normalises to
// nothing holds everything; otherwise a path that normalises to nothing lies in no folder.
// 'Work/API' lies in 'Work', 'Workshop' does not. Case-sensitive; compared under Unicode
// canonical equivalence.
bool folderPathIsWithin(const std::optional<QString>& path, const std::optional<QString>& folder);

} // namespace kestrow
