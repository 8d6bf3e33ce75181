#pragma once

#include <QByteArray>
#include <QString>

// The JSON file a wizard hands to `kestrow workspace ... --apply-json FILE`. It names what the
// tool will write to the vault and the project, so nobody else may plant or change it: the
// window creates it exclusively, 0600, in the user's runtime directory, and the tool reads only
// a regular file it owns that nobody else can write.
namespace kestrow::WorkspaceSelectionFile {

// The most a selection holds: a project's rows, far below this.
inline constexpr qint64 kMaxSize = 1024 * 1024;

// Creates `<runtimeDirectory>/<prefix><UUID>.json` with O_EXCL and mode 0600, writes the bytes
// and returns its path. Throws FileError (unsafeFile when the runtime directory is missing, is
// not ours or is open to others).
QString create(const QString& runtimeDirectory, const QString& prefix, const QByteArray& bytes);

// The file's bytes, opened without following a symlink. Throws FileError(unsafeFile) for
// anything but a regular file owned by the caller, not writable by group or others, of at most
// kMaxSize bytes; FileError(readFailed/openFailed) when it cannot be read.
QByteArray readChecked(const QString& path);

} // namespace kestrow::WorkspaceSelectionFile
