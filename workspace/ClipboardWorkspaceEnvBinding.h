#pragma once

#include "core/ClipboardImportRecords.h"
#include "workspace/WorkspaceFile.h"
#include "platform/Error.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

namespace kestrow {

// New `envBindings` of a workspace's `.kestrow/workspace.json`: stored items bound to variable
// names, merged into the kestrow bindings already there. Every other key and every binding that
// is not a kestrow reference stays as it was.
struct ClipboardWorkspaceEnvBindingPlan {
    struct Binding {
        QString name;
        QString reference;
        bool operator==(const Binding&) const = default;
    };

    QString workspaceRoot;   // absolute, cleaned
    QList<Binding> bindings; // added or replaced, unique by name, sorted by name
    QString preview;
    QByteArray output;                 // the whole new configuration file
    WorkspaceFile::Fingerprint source; // the configuration's version the plan was made from

    bool operator==(const ClipboardWorkspaceEnvBindingPlan&) const = default;
};

enum class ClipboardWorkspaceEnvBindingErrorCode {
    workspaceConfigNotFound,
    invalidWorkspaceConfig,
    workspaceConfigOutsideWorkspace,
    managedEnvFileOutsideWorkspace,
    workspaceConfigChanged,
};

class ClipboardWorkspaceEnvBindingError final : public CodedError<ClipboardWorkspaceEnvBindingErrorCode> {
public:
    explicit ClipboardWorkspaceEnvBindingError(ClipboardWorkspaceEnvBindingErrorCode code,
                                               const QString& path = QString());
};

namespace ClipboardWorkspaceEnvBinding {

// ".kestrow/workspace.json"
QString configRelativePath();

// The names the configuration's managed env files define. A listed file that is missing or
// unreadable counts for nothing; one that is absolute, climbs with "..", or resolves outside the
// root throws managedEnvFileOutsideWorkspace and is never read.
QSet<QString> managedEnvKeys(const QJsonObject& config, const QString& workspaceRoot);

// "+ NAME=ref" per new binding, "~ NAME=ref" when it replaces one, or
// "No workspace env bindings to add.".
QString preview(const QList<ClipboardWorkspaceEnvBindingPlan::Binding>& bindings,
                const QMap<QString, ClipboardWorkspaceEnvBindingPlan::Binding>& existingByName);

// The configuration written as the workspace files are: two-space indentation, " : " between
// key and value, keys sorted, "/" not escaped, no final line break.
QByteArray prettyJson(const QJsonObject& object);

// Reads the configuration and plans the new bindings; writes nothing. Throws
// ClipboardWorkspaceEnvBindingError, FileError, or invalidWorkspaceConfig for bytes that are not
// a JSON object (or whose envBindings is not an array).
ClipboardWorkspaceEnvBindingPlan makePlan(const QString& workspaceRoot,
                                          const QList<ClipboardSecretImportSavedReference>& references);

// Writes the plan's output atomically, keeping the file's mode. Throws workspaceConfigChanged when
// the configuration is no longer the version the plan read, the plan's other errors, or FileError.
void apply(const ClipboardWorkspaceEnvBindingPlan& plan);

} // namespace ClipboardWorkspaceEnvBinding
} // namespace kestrow
