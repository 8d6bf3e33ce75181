#pragma once

#include "core/ClipboardImportRecords.h"
#include "workspace/WorkspaceFile.h"
#include "platform/Error.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>

#include <optional>
#include <sys/types.h>
#include <utility>

namespace kestrow {

// A rewrite of one managed `.env` file of a workspace: the rows whose key names a stored item
// hold its reference instead of the secret. The preview never shows an old value.
struct ClipboardWorkspaceEnvPatchPlan {
    struct Replacement {
        QString key;
        QString oldLine; // "[export ]KEY=<concealed by kestrow>"
        QString newLine; // "[export ]KEY=<reference>"
        bool operator==(const Replacement&) const = default;
    };

    QString workspaceRoot;           // absolute, cleaned
    QString envFileRelativePath;     // validated (trimmed)
    QList<Replacement> replacements; // in file order
    QString preview;
    QString output; // the whole new file
    // The version of the file the plan was made from; applying refuses any other.
    WorkspaceFile::Fingerprint source;

    bool operator==(const ClipboardWorkspaceEnvPatchPlan&) const = default;
};

enum class ClipboardWorkspaceEnvPatchErrorCode {
    invalidEnvFilePath,
    envFileNotFound,
    envFileOutsideWorkspace,
    envFileChanged,
};

class ClipboardWorkspaceEnvPatchError final : public CodedError<ClipboardWorkspaceEnvPatchErrorCode> {
public:
    ClipboardWorkspaceEnvPatchError(ClipboardWorkspaceEnvPatchErrorCode code, const QString& path);
    const QString& path() const noexcept { return m_path; }

private:
    QString m_path;
};

namespace ClipboardWorkspaceEnvPatch {

// The path trimmed; throws invalidEnvFilePath (with the path as given) when it is blank, absolute
// or holds a ".." piece.
QString validatedEnvFilePath(const QString& relativePath);

// (prefix, key) of an assignment row "[export ]KEY=...", the key a valid variable name; nullopt
// for any other line. Only "export" and one space count as the prefix.
std::optional<std::pair<QString, QString>> parseEnvAssignment(QStringView line);

// "-old" and "+new" lines per replacement, or "No matching env rows found.".
QString preview(const QList<ClipboardWorkspaceEnvPatchPlan::Replacement>& replacements);

// Reads the file and plans its rewrite; writes nothing. Every row whose key is in `names` and
// has a reference is replaced (the last reference of a repeated name wins); a replaced row keeps
// its carriage return, every other byte of the file stays as read. Throws
// ClipboardWorkspaceEnvPatchError, or FileError when the file cannot be read or is not UTF-8.
ClipboardWorkspaceEnvPatchPlan makePlan(const QString& workspaceRoot, const QString& envFileRelativePath,
                                        const QList<ClipboardSecretImportSavedReference>& references,
                                        const QSet<QString>& names);

// Writes the plan's output atomically in place of the file it was made from, keeping the file's
// mode (a symlink inside the workspace stays a symlink). Throws envFileChanged when the file is
// no longer the version the plan read, the plan's other errors, or FileError.
void apply(const ClipboardWorkspaceEnvPatchPlan& plan);

} // namespace ClipboardWorkspaceEnvPatch
} // namespace kestrow
