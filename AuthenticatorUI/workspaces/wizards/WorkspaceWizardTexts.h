#pragma once

#include "workspace/WorkspaceSetupPlanPayload.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace kestrow::wizards {

// How one run of the tool ended, as the wizards read it: the whole standard output on success;
// on failure the text the advice quotes (the tool's trimmed stderr and stdout, or the runner's
// description of what went wrong: "Workspace command exited with 3.", the tool not found, ...).
struct WorkspaceRunResult {
    bool succeeded = false;
    QString output;
    QString errorText;

    static WorkspaceRunResult success(const QString& output) { return {true, output, {}}; }
    static WorkspaceRunResult failure(const QString& errorText) { return {false, {}, errorText}; }
};

// The phrase the tool prints when the directory is no longer a workspace.
inline constexpr char16_t kMissingWorkspacePhrase[] = u"No Kestrow workspace found";

// The advice block of a wizard run that ended with a failure: the title, the error (left out when
// blank), how to see the raw output and how to repair the tool, one per line.
QString workspaceRunFailureMessage(const QString& title, const QString& errorText, const QString& command);
// The same for a run that never started (a selection file not written, a preparation failed).
QString workspaceRunStartFailureMessage(const QString& title, const QString& errorText, const QString& command);
// One line for a plan the tool printed that could not be read; the error is quoted as it is.
QString workspacePreviewReadFailureMessage(const QString& title, const QString& errorText, const QString& command);
// The console's text for a command that could not start, and for one that exited non-zero without
// printing anything; `display` is the shell-quoted command line.
QString workspaceCommandStartFailureMessage(const QString& errorText, const QString& display);
QString workspaceCommandExitFailureMessage(int exitStatus, const QString& sessionTitle, const QString& display);
// A workspace action of the Workspace Center that failed, with its own advice.
QString workspaceActionFailureMessage(const QString& title, const QString& errorText, const QString& advice);
// The encrypted bundle export of a workspace that failed.
QString workspaceBundleFailureMessage(const QString& workspaceName, const QString& folder, const QString& errorText);

// The words after `workspace` of a setup or update preview. The folder goes along in init mode
// only, when it is not blank; the agent tool is the preferred one's word (none for VS Code).
QStringList setupPreviewArguments(WorkspaceSetupWizardMode mode, const std::optional<QString>& folder,
                                  const QString& preferredAgenticTool);
// The words of the sync review and of its apply.
QStringList syncArguments(const std::optional<QString>& folder);
QStringList syncApplyArguments(const std::optional<QString>& folder, const QString& selectionPath);

// Split at "/", each piece trimmed, empty pieces dropped, joined again; "" when nothing is left.
QString normalizeWorkspaceFolderPath(const QString& path);
// The part of a folder the folder name field shows: what lies under "Workspaces/", or the
// fallback when nothing does.
QString setupFolderLeafName(const QString& folder, const QString& fallback);

// The status line after a successful setup or update apply.
QString workspaceSetupApplySuccessMessage(const WorkspaceSetupPlanPayload& plan, WorkspaceSetupWizardMode mode);

// The sheet's height for the screen's available height (none: no screen).
int workspaceWizardSheetHeight(std::optional<int> availableHeight);

} // namespace kestrow::wizards
