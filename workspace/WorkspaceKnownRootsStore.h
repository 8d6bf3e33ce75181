#pragma once

#include "platform/Error.h"
#include "platform/Paths.h"

#include <QString>
#include <QStringList>

#include <cstdint>

namespace kestrow {

enum class WorkspaceKnownRootsStoreErrorCode { unsupportedSchema };

// The file was written by a newer Kestrow; it is neither read nor rewritten by an update.
class WorkspaceKnownRootsStoreError final : public CodedError<WorkspaceKnownRootsStoreErrorCode> {
public:
    explicit WorkspaceKnownRootsStoreError(std::int64_t version);
    std::int64_t version() const noexcept { return m_version; }

private:
    std::int64_t m_version;
};

// The project directories the user has opened or linked, most recent first, in
// <data dir>/Workspace/known_roots.json ({"roots": [...], "schemaVersion": 1}). Nothing is kept in
// memory: every operation reads the file afresh. Updates hold the file's lock across their read
// and write, so two processes adding roots at once lose nothing. Failures are thrown: FileError
// for the disk, JsonDecodingError for malformed content, WorkspaceKnownRootsStoreError for a
// newer schema.
class WorkspaceKnownRootsStore final {
public:
    static constexpr std::int64_t kSchemaVersion = 1;

    explicit WorkspaceKnownRootsStore(Paths paths);

    // The process-wide store under the user's own directories.
    static WorkspaceKnownRootsStore& shared();

    QString filePath() const;

    // The stored roots, normalised; the empty list when there is no file (nothing is created).
    QStringList loadRoots() const;
    // Writes the list as given (not normalised), creating the directories.
    void saveRoots(const QStringList& roots) const;
    // Puts the normalised path first; a blank path, or one already first, writes nothing.
    void addRoot(const QString& path) const;
    // Appends the normalised paths not yet known, in order; writes only when one was added.
    void addRoots(const QStringList& paths) const;
    // Rewrites the file without the normalised path, even when nothing was removed.
    void removeRoot(const QString& path) const;

    // Trimmed, made absolute against the current directory, "." and ".." resolved, no trailing
    // slash; a blank path gives the empty text.
    static QString normalizeRoot(const QString& path);
    // Each path normalised; empty results and repeats dropped, first occurrences kept in place.
    static QStringList normalizeRoots(const QStringList& paths);

private:
    QStringList loadUnlocked() const;
    void saveUnlocked(const QStringList& roots) const;

    Paths m_paths;
};

} // namespace kestrow
