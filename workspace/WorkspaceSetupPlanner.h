#pragma once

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

struct Input {
    QString root; // the workspace root, a real path
    WorkspaceSetupWizardMode mode = WorkspaceSetupWizardMode::initWorkspace;
    std::optional<QString> folder;                  // --folder as typed
    std::optional<QString> agent;                   // --agent: the rule proposed
    std::optional<WorkspaceConfigFile> config;      // the existing configuration (update)
};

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
