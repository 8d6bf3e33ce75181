/*
 * Builds the wizards' message texts, the tool's argument words, the folder names and the sheet
 * height purely from the values passed in; nothing here runs the tool or keeps state between
 * calls. Most failure texts are assembled as a list of lines and joined with newlines, sharing
 * small helpers for the error line, the quoted command and the repair advice. The argument
 * builders return separate words rather than one command line, so a folder with spaces stays a
 * single argument. Reading a folder's short name depends on normalizing the path first.
 */
#include "AuthenticatorUI/workspaces/wizards/WorkspaceWizardTexts.h"

#include <algorithm>

namespace kestrow::wizards {

namespace {

const QString kRepairLine = QStringLiteral("If the CLI is missing or cannot launch, open Settings > Setup / Repair.");

// The list arrives by value, so the caller's title line is extended in a copy. An error of nothing
// but whitespace adds no line, which keeps an empty row from appearing between title and advice.
QStringList withErrorLine(QStringList lines, const QString& errorText)
{
    const QString trimmed = errorText.trimmed();
    if (!trimmed.isEmpty())
        lines.append(trimmed);
    return lines;
}

QString quoted(const QString& commandLine)
{
    return u'`' + commandLine + u'`';
}

// Only decides whether a folder counts as given: a blank one is treated like none. Callers then
// pass on the original text, so " app " reaches the tool with its spaces.
bool hasFolder(const std::optional<QString>& folder)
{
    return folder && !folder->trimmed().isEmpty();
}

} // namespace

// The command is what follows `kestrow workspace `; passing "sync --plan-json" shows `kestrow
// workspace sync --plan-json` between backticks. Passing the full command line would repeat the
// prefix.
QString workspaceRunFailureMessage(const QString& title, const QString& errorText, const QString& command)
{
    QStringList lines = withErrorLine({title}, errorText);
    lines.append(QStringLiteral("Run ") + quoted(QStringLiteral("kestrow workspace ") + command) +
                 QStringLiteral(" in Terminal to see the raw CLI output, then retry in Kestrow."));
    lines.append(kRepairLine);
    return lines.join(u'\n');
}

QString workspaceRunStartFailureMessage(const QString& title, const QString& errorText, const QString& command)
{
    QStringList lines = withErrorLine({title}, errorText);
    lines.append(QStringLiteral("Retry in Kestrow. If this keeps failing, run ") +
                 quoted(QStringLiteral("kestrow workspace ") + command) +
                 QStringLiteral(" in Terminal to confirm the workspace is still valid."));
    lines.append(kRepairLine);
    return lines.join(u'\n');
}

QString workspacePreviewReadFailureMessage(const QString& title, const QString& errorText, const QString& command)
{
    // The error is joined in mid-sentence, so it is neither trimmed nor skipped here, and a full
    // stop is put after it.
    return title + QStringLiteral(": ") + errorText + QStringLiteral(". Refresh preview. If it keeps failing, run ") +
           QStringLiteral("`kestrow workspace ") + command +
           QStringLiteral(
               "` in Terminal to see the raw CLI error, or open Settings > Setup / Repair to repair the CLI.");
}

QString workspaceCommandStartFailureMessage(const QString& errorText, const QString& display)
{
    return QStringList{QStringLiteral("Failed to start workspace command: ") + errorText,
                       QStringLiteral("Run ") + quoted(display) +
                           QStringLiteral(" in Terminal to see whether the workspace command can start."),
                       kRepairLine}
        .join(u'\n');
}

QString workspaceCommandExitFailureMessage(int exitStatus, const QString& sessionTitle, const QString& display)
{
    return QStringList{sessionTitle + QStringLiteral(" exited with ") + QString::number(exitStatus) +
                           QStringLiteral(" and did not print details."),
                       QStringLiteral("Run ") + quoted(display) +
                           QStringLiteral(" in Terminal to see the raw CLI output, then retry in Kestrow."),
                       kRepairLine}
        .join(u'\n');
}

QString workspaceActionFailureMessage(const QString& title, const QString& errorText, const QString& advice)
{
    QStringList lines = withErrorLine({title}, errorText);
    lines.append(advice);
    lines.append(QStringLiteral("If Kestrow setup looks stale, open Settings > Setup / Repair."));
    return lines.join(u'\n');
}

QString workspaceBundleFailureMessage(const QString& workspaceName, const QString& folder, const QString& errorText)
{
    QStringList lines = withErrorLine(
        {QStringLiteral("Could not prepare the encrypted workspace bundle for ") + workspaceName + u'.'}, errorText);
    lines.append(QStringLiteral("Open Kestrow and make sure the ") + folder +
                 QStringLiteral(" workspace folder and its secrets are available, then retry Share Workspace Bundle."));
    lines.append(
        QStringLiteral("If Kestrow asks you to unlock the vault, unlock it and allow access before retrying."));
    return lines.join(u'\n');
}

QStringList setupPreviewArguments(WorkspaceSetupWizardMode mode, const std::optional<QString>& folder,
                                  const QString& preferredAgenticTool)
{
    QStringList words{WorkspaceSetupWire::modeText(mode), QStringLiteral("--plan-json"),
                      QStringLiteral("--local-preview")};
    // Folder and agent belong to init alone, so every other mode ends with just the three words
    // above.
    if (mode != WorkspaceSetupWizardMode::initWorkspace)
        return words;
    if (hasFolder(folder))
        words << QStringLiteral("--folder") << *folder;
    // These three names are passed to the tool unchanged. "vsCode" adds no --agent at all, and any
    // other value, "claudeCode" and an empty preference included, becomes claude-code. For
    // example, init with folder "Workspaces/app" and "codex" ends in --folder Workspaces/app
    // --agent codex.
    static const QStringList ownWord{QStringLiteral("codex"), QStringLiteral("cursor"), QStringLiteral("windsurf")};
    if (ownWord.contains(preferredAgenticTool))
        words << QStringLiteral("--agent") << preferredAgenticTool;
    else if (preferredAgenticTool != u"vsCode")
        words << QStringLiteral("--agent") << QStringLiteral("claude-code");
    return words;
}

QStringList syncArguments(const std::optional<QString>& folder)
{
    QStringList words{QStringLiteral("sync")};
    if (hasFolder(folder))
        words << QStringLiteral("--folder") << *folder;
    words << QStringLiteral("--plan-json");
    return words;
}

QStringList syncApplyArguments(const std::optional<QString>& folder, const QString& selectionPath)
{
    QStringList words{QStringLiteral("sync")};
    if (hasFolder(folder))
        words << QStringLiteral("--folder") << *folder;
    // The path is the value of --apply-json and has to stay directly behind it. The folder test
    // matches the one in syncArguments, so review and apply name the same folder when given the
    // same one.
    words << QStringLiteral("--apply-json") << selectionPath;
    return words;
}

// " Workspaces / /app/" splits into " Workspaces ", " ", "app" and "", and comes back as
// "Workspaces/app". Spaces inside a piece are kept.
QString normalizeWorkspaceFolderPath(const QString& path)
{
    QStringList parts;
    for (const QString& part : path.split(u'/')) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            parts.append(trimmed);
    }
    return parts.join(u'/');
}

// "Workspaces/a/b" gives "a/b", while a folder elsewhere, such as "Team/app", is returned whole.
// The prefix comparison is case-sensitive.
QString setupFolderLeafName(const QString& folder, const QString& fallback)
{
    const QString normalized = normalizeWorkspaceFolderPath(folder);
    static const QString prefix = QStringLiteral("Workspaces/");
    if (normalized.startsWith(prefix)) {
        const QString rest = normalized.mid(prefix.size());
        return rest.isEmpty() ? fallback : rest;
    }
    // Normalizing drops a trailing slash, so "Workspaces/" arrives here as "Workspaces" and misses
    // the prefix test above; it needs this check to get the fallback.
    if (normalized.isEmpty() || normalized == u"Workspaces")
        return fallback;
    return normalized;
}

QString workspaceSetupApplySuccessMessage(const WorkspaceSetupPlanPayload& plan, WorkspaceSetupWizardMode mode)
{
    const QString title = mode == WorkspaceSetupWizardMode::initWorkspace ? QStringLiteral("Apply setup")
                                                                          : QStringLiteral("Apply update");
    const QString& folder = plan.workspace.kestrowFolder;
    // Stored secrets decide the text first, whatever the mode, because only then do .env files
    // hold references. The title follows the mode argument, the choice below the plan's own mode.
    if (plan.selectedSecretCount() > 0)
        return title + QStringLiteral(" finished. Selected .env secrets were stored in Kestrow under ") + folder +
               QStringLiteral(
                   "; .env files now use kestrow:// references. Use workspace run or agent rules when needed.");
    if (plan.mode == WorkspaceSetupWizardMode::update)
        return title +
               QStringLiteral(
                   " finished. Workspace metadata is ready. Use workspace run or agent rules for guarded commands.");
    return title + QStringLiteral(" finished. ") + folder +
           QStringLiteral(" will be created when you store the first secret with Store Clipboard in Kestrow.");
}

int workspaceWizardSheetHeight(std::optional<int> availableHeight)
{
    if (!availableHeight)
        return 720;
    // An available height of 800 gives 704, 1000 is capped at 720, and 400 is raised from 304 to
    // 360.
    return std::clamp(*availableHeight - 96, 360, 720);
}

} // namespace kestrow::wizards
