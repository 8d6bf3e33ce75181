#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// Files inside a workspace that Kestrow rewrites (a managed `.env`, the workspace configuration):
// located after resolving symlinks, so a link that leads out of the project is refused instead of
// followed, and fingerprinted, so a rewrite planned from one version of a file never overwrites
// another.
namespace kestrow::WorkspaceFile {

enum class Lookup {
    found,
    missing,    // nothing there, or a symlink to nothing
    outside,    // resolves to a path outside the workspace root
    notRegular, // a directory, a FIFO, a device: never opened
};

struct Location {
    Lookup lookup = Lookup::missing;
    QString resolvedPath; // the real path of the file, when found
};

// Where `relativePath` (already checked to hold no ".." and not to be absolute) leads inside the
// workspace root. Both the root and the file are resolved with realpath.
Location locate(const QString& workspaceRoot, const QString& relativePath);

// What a plan read: a later read with another fingerprint means the file changed in between.
struct Fingerprint {
    qint64 size = 0;
    qint64 modifiedNs = 0;
    QByteArray sha256;
    bool operator==(const Fingerprint&) const = default;
};

struct Contents {
    QByteArray bytes;
    Fingerprint fingerprint;
    mode_t mode = 0600;
};

// The largest file read: far above a real `.env` or configuration, small enough that a mistaken
// huge file fails at once.
inline constexpr qint64 kMaxFileSize = 8 * 1024 * 1024;

// Reads a located file whole. Throws FileError (readFailed; osError EFBIG above kMaxFileSize).
Contents read(const QString& resolvedPath);

// Replaces the file atomically with `bytes`, keeping its permission bits and, where the writer
// may set them, its owner and group. Throws FileError.
void replace(const QString& resolvedPath, const QByteArray& bytes, mode_t mode);

} // namespace kestrow::WorkspaceFile
