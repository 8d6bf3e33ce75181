#pragma once

#include "core/ItemReferenceKind.h"
#include "workspace/WorkspaceConfigFile.h"
#include "workspace/WorkspaceSetupPlanPayload.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace kestrow {

// What an init or update would do to a project, made from its files alone: the env files found,
// each secret-looking line with the item it would become and the reference line that replaces
// it, the references already there, and the agent rule files. Reads only through WorkspaceFile
// (inside the root, regular files, size capped) and writes nothing. No value read from a file is
// ever part of the plan.
//
// Row ids carry the file's contents: an env file is "env-" and a secret "sec-" followed by 12 hex
// digits of a SHA-256 over its path and the file's bytes (and the line's key and number), so an
// apply can tell a row the preview showed from a line changed since.
namespace WorkspaceSetupPlanner {

// One vault item as the bridge's list names it: never its secret.
struct VaultItem {
    ItemReferenceKind kind = ItemReferenceKind::password;
    QString id; // upper-case UUID text
    QString name;
    std::optional<QString> folderPath; // normalised
};

struct Input {
    QString root; // the workspace root, a real path
    WorkspaceSetupWizardMode mode = WorkspaceSetupWizardMode::initWorkspace;
    std::optional<QString> folder;             // --folder as typed
    std::optional<QString> agent;              // --agent: the rule proposed
    std::optional<WorkspaceConfigFile> config; // the existing configuration (update)
    // The vault's items when the bridge could list them: references are then checked (missing
    // or found, dropped from the unverified ones) and a secret whose item already exists in the
    // folder is a conflict. Without it every reference stays unverified and nothing conflicts.
    std::optional<QList<VaultItem>> vault;
};

// The bridge's own lookup: items of the reference's kind whose id, or name with letter case
// ignored, is the reference's name, in the reference's folder when it names one.
QList<VaultItem> matches(const QList<VaultItem>& vault, ItemReferenceKind kind, const QString& name,
                         const std::optional<QString>& folderPath);

// Directories the walk never enters, and how deep it goes below the root.
inline constexpr int kMaxDepth = 4;

WorkspaceSetupPlanPayload plan(const Input& input);

// The vault folder a plan uses: --folder normalised, else the configuration's, else
// "Workspaces/" and the root's last name.
QString folderFor(const Input& input);
// The env files under the root the walk finds: `.env`, `.env.*` and `*.env`, without entering
// `.git`, `node_modules` or a link, at most kMaxDepth levels down, sorted.
QStringList findEnvFiles(const QString& root);
// The environment a file name suggests: "production" for `.env.production`, and so on for
// staging, development, test and preview.
std::optional<QString> suggestedEnvironment(const QString& relativePath);

} // namespace WorkspaceSetupPlanner
} // namespace kestrow
