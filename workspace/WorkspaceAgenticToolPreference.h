#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace kestrow {

// How an editor is started on a folder: its own executable from PATH with an argument vector,
// and the two variables that mark it as an agent added to its environment.
struct WorkspaceEditorLaunch {
    QString program;                            // "code", "cursor", "windsurf"
    QStringList arguments;                      // {"-n", <root>}
    QList<QPair<QString, QString>> environment; // KESTROW_AGENT_PLATFORM, KESTROW_AGENT_INVOKES_KESTROW

    bool operator==(const WorkspaceEditorLaunch&) const = default;
};

// The AI coding tools a workspace can be opened in. Stored as the raw value under
// workspacePreferredAgenticTool; a raw value must match exactly.
class WorkspaceAgenticToolPreference {
public:
    enum Value { codex, claudeCode, vsCode, cursor, windsurf };

    constexpr WorkspaceAgenticToolPreference(Value value) : m_value(value) {}
    constexpr Value value() const { return m_value; }
    constexpr operator Value() const { return m_value; }

    QString rawValue() const;      // "codex", "claudeCode", "vsCode", "cursor", "windsurf"
    QString displayName() const;   // "Codex", "Claude Code", "VS Code", "Cursor", "Windsurf"
    QString symbolName() const;    // "sparkles" for the terminal tools, "app" for the editors
    QString platformValue() const; // KESTROW_AGENT_PLATFORM: codex, claude-code, copilot, cursor, windsurf
    QString programName() const;   // codex, claude, code, cursor, windsurf
    bool isEditor() const { return m_value == vsCode || m_value == cursor || m_value == windsurf; }

    static std::optional<WorkspaceAgenticToolPreference> fromRawValue(QStringView raw);
    static QList<WorkspaceAgenticToolPreference> allCases();

    // The shell line a terminal runs for the tool: guardedShellPrefix(root, tool) then
    // " && env KESTROW_AGENT_PLATFORM=<platform> KESTROW_AGENT_INVOKES_KESTROW=1 <command>", the
    // command being the program (and " ." for an editor). The tool is the checked absolute path
    // of the installed kestrow, never the bare name a project's PATH entry could answer.
    QString launchCommand(const QString& rootPath, const QString& toolPath) const;
    // The editor's own launch: {"-n", root} with the two variables; none for codex and claude.
    std::optional<WorkspaceEditorLaunch> openArguments(const QString& rootPath) const;

private:
    Value m_value;
};

} // namespace kestrow
