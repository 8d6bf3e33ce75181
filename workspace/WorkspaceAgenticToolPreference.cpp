/*
 * Maps each AI coding tool to its fixed strings and builds the two ways of starting it. One
 * constant table holds the strings, and the accessors, the parser and the case list all read it. A
 * terminal tool is started through launchCommand, which yields a shell line, while openArguments
 * yields a program with arguments and exists for editors alone.
 */
#include "workspace/WorkspaceAgenticToolPreference.h"

#include "workspace/WorkspaceTerminalLauncher.h"

namespace kestrow {

namespace {

struct Row {
    WorkspaceAgenticToolPreference::Value value;
    QStringView raw;
    QStringView display;
    QStringView symbol;
    QStringView platform;
    QStringView program;
};

// Each enum value needs a row here, and the row order is the order allCases returns.
constexpr Row kRows[] = {
    {WorkspaceAgenticToolPreference::codex, u"codex", u"Codex", u"sparkles", u"codex", u"codex"},
    {WorkspaceAgenticToolPreference::claudeCode, u"claudeCode", u"Claude Code", u"sparkles", u"claude-code", u"claude"},
    {WorkspaceAgenticToolPreference::vsCode, u"vsCode", u"VS Code", u"app", u"copilot", u"code"},
    {WorkspaceAgenticToolPreference::cursor, u"cursor", u"Cursor", u"app", u"cursor", u"cursor"},
    {WorkspaceAgenticToolPreference::windsurf, u"windsurf", u"Windsurf", u"app", u"windsurf", u"windsurf"},
};

const Row& rowOf(WorkspaceAgenticToolPreference::Value value)
{
    for (const Row& row : kRows)
        if (row.value == value)
            return row;
    // A value without a row would take on the strings of codex, so a new enum value must get its
    // row at the same time.
    return kRows[0];
}

} // namespace

QString WorkspaceAgenticToolPreference::rawValue() const
{
    return rowOf(m_value).raw.toString();
}
QString WorkspaceAgenticToolPreference::displayName() const
{
    return rowOf(m_value).display.toString();
}
QString WorkspaceAgenticToolPreference::symbolName() const
{
    return rowOf(m_value).symbol.toString();
}
QString WorkspaceAgenticToolPreference::platformValue() const
{
    return rowOf(m_value).platform.toString();
}
QString WorkspaceAgenticToolPreference::programName() const
{
    return rowOf(m_value).program.toString();
}

// The comparison is exact and case-sensitive: "claudeCode" is found, "claudecode" gives nullopt.
std::optional<WorkspaceAgenticToolPreference> WorkspaceAgenticToolPreference::fromRawValue(QStringView raw)
{
    for (const Row& row : kRows)
        if (row.raw == raw)
            return WorkspaceAgenticToolPreference(row.value);
    return std::nullopt;
}

QList<WorkspaceAgenticToolPreference> WorkspaceAgenticToolPreference::allCases()
{
    QList<WorkspaceAgenticToolPreference> all;
    for (const Row& row : kRows)
        all.append(row.value);
    return all;
}

QString WorkspaceAgenticToolPreference::launchCommand(const QString& rootPath, const QString& toolPath) const
{
    // For vsCode the line ends in "KESTROW_AGENT_PLATFORM=copilot KESTROW_AGENT_INVOKES_KESTROW=1
    // code .", for claudeCode in "claude" without the dot.
    QString command = programName();
    if (isEditor())
        command += QStringLiteral(" .");
    return guardedShellPrefix(rootPath, toolPath) + QStringLiteral(" && env KESTROW_AGENT_PLATFORM=") +
           platformValue() + QStringLiteral(" KESTROW_AGENT_INVOKES_KESTROW=1 ") + command;
}

std::optional<WorkspaceEditorLaunch> WorkspaceAgenticToolPreference::openArguments(const QString& rootPath) const
{
    if (!isEditor())
        return std::nullopt;
    return WorkspaceEditorLaunch{
        programName(),
        {QStringLiteral("-n"), rootPath},
        {{QStringLiteral("KESTROW_AGENT_PLATFORM"), platformValue()},
         {QStringLiteral("KESTROW_AGENT_INVOKES_KESTROW"), QStringLiteral("1")}},
    };
}

} // namespace kestrow
