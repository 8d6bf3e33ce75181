#pragma once

#include <QString>
#include <QStringList>

// A list of workspace roots held as one settings text (the known and the pinned roots): a JSON
// array of strings. Pure functions; equality is of the trimmed text, paths are not standardised.
namespace kestrow::WorkspaceRootList {

// Trimmed, blank entries dropped, repeats dropped keeping the first. Text that is not a JSON
// array of strings (empty, malformed, an object) is the empty list.
QStringList decode(const QString& text);
// Compact JSON; "[]" if the list cannot be written.
QString encode(const QStringList& roots);
QStringList normalize(const QStringList& roots);
// The root appended when it is not listed yet (pinning); a blank root returns the text as given.
QString add(const QString& root, const QString& text);
// Every entry equal to the trimmed root dropped (unpinning, forgetting).
QString remove(const QString& root, const QString& text);

} // namespace kestrow::WorkspaceRootList
