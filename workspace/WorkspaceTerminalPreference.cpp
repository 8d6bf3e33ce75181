/*
 * Maps each terminal choice to its stored text, its label and its program, and works out which
 * emulators an automatic launch should try. One constant table answers the lookups in both
 * directions. The automatic order is built from the environment, by recognising programs by file
 * name and then adding the known emulators, with duplicates dropped.
 */
#include "workspace/WorkspaceTerminalPreference.h"

#include "workspace/internal/WorkspaceChildProcess.h"

#include <QFileInfo>

namespace kestrow {

namespace {

struct Row {
    WorkspaceTerminalPreference::Value value;
    // The text fromRawValue matches, so changing it makes values stored earlier unreadable.
    QStringView raw;
    QStringView display;
    QStringView program; // empty: nothing to start
};

// The automatic row has to stay first, because rowOf falls back to it, and allCases returns this
// order. A new enum value without a row would show up as "Auto" with no program.
constexpr Row kRows[] = {
    {WorkspaceTerminalPreference::automatic, u"auto", u"Auto", u""},
    {WorkspaceTerminalPreference::gnomeTerminal, u"gnomeTerminal", u"GNOME Terminal", u"gnome-terminal"},
    {WorkspaceTerminalPreference::konsole, u"konsole", u"Konsole", u"konsole"},
    {WorkspaceTerminalPreference::kitty, u"kitty", u"kitty", u"kitty"},
    {WorkspaceTerminalPreference::alacritty, u"alacritty", u"Alacritty", u"alacritty"},
    {WorkspaceTerminalPreference::wezterm, u"wezterm", u"WezTerm", u"wezterm"},
    {WorkspaceTerminalPreference::ghostty, u"ghostty", u"Ghostty", u"ghostty"},
    {WorkspaceTerminalPreference::xterm, u"xterm", u"xterm", u"xterm"},
    {WorkspaceTerminalPreference::tmux, u"tmux", u"tmux", u"tmux"},
    {WorkspaceTerminalPreference::copyCommandOnly, u"copyCommandOnly", u"Copy command only", u""},
};

const Row& rowOf(WorkspaceTerminalPreference::Value value)
{
    for (const Row& row : kRows)
        if (row.value == value)
            return row;
    return kRows[0];
}

// The emulators the first-installed rule tries, in order.
constexpr WorkspaceTerminalPreference::Value kInstalledOrder[] = {
    WorkspaceTerminalPreference::gnomeTerminal, WorkspaceTerminalPreference::konsole,
    WorkspaceTerminalPreference::kitty,         WorkspaceTerminalPreference::alacritty,
    WorkspaceTerminalPreference::wezterm,       WorkspaceTerminalPreference::ghostty,
    WorkspaceTerminalPreference::xterm,
};

// Takes an optional so that a failed fromProgram can be passed straight in. A terminal keeps the
// place where it first appeared.
void appendOnce(QList<WorkspaceTerminalPreference>& list, std::optional<WorkspaceTerminalPreference> terminal)
{
    if (terminal && !list.contains(*terminal))
        list.append(*terminal);
}

} // namespace

QString WorkspaceTerminalPreference::rawValue() const
{
    return rowOf(m_value).raw.toString();
}

QString WorkspaceTerminalPreference::displayName() const
{
    return rowOf(m_value).display.toString();
}

std::optional<QString> WorkspaceTerminalPreference::executableName() const
{
    const Row& row = rowOf(m_value);
    if (row.program.isEmpty())
        return std::nullopt;
    return row.program.toString();
}

std::optional<WorkspaceTerminalPreference> WorkspaceTerminalPreference::fromRawValue(QStringView raw)
{
    // The comparison is exact, including letter case: "kitty" is found and "Kitty" is not.
    for (const Row& row : kRows)
        if (row.raw == raw)
            return WorkspaceTerminalPreference(row.value);
    return std::nullopt;
}

WorkspaceTerminalPreference WorkspaceTerminalPreference::storedDefault(QStringView raw)
{
    const std::optional<WorkspaceTerminalPreference> stored = fromRawValue(raw);
    // copyCommandOnly has a row and so is read successfully, which is why it needs its own test
    // here.
    if (!stored || *stored == copyCommandOnly)
        return automatic;
    return *stored;
}

QList<WorkspaceTerminalPreference> WorkspaceTerminalPreference::allCases()
{
    QList<WorkspaceTerminalPreference> all;
    for (const Row& row : kRows)
        all.append(row.value);
    return all;
}

std::optional<WorkspaceTerminalPreference> WorkspaceTerminalPreference::fromProgram(const QString& program)
{
    if (program.isEmpty())
        return std::nullopt;
    // Links are resolved because a name such as x-terminal-emulator does not tell which emulator
    // is behind it. The canonical path is empty for a file that does not exist, and then the name
    // is taken from the text as given.
    const QString resolved = QFileInfo(program).canonicalFilePath();
    QString name = QFileInfo(resolved.isEmpty() ? program : resolved).fileName();
    // These wrapper and variant names match no program in the table, so they are mapped by hand
    // before the search.
    if (name == u"gnome-terminal.wrapper" || name == u"gnome-terminal.real")
        return gnomeTerminal;
    if (name == u"uxterm" || name == u"lxterm" || name == u"koi8rxterm")
        return xterm;
    // Searches the installed order and not the whole table, so tmux is not recognised here and
    // rows without a program do not take part.
    for (const WorkspaceTerminalPreference::Value value : kInstalledOrder)
        if (rowOf(value).program == name)
            return value;
    return std::nullopt;
}

QList<WorkspaceTerminalPreference> WorkspaceTerminalPreference::autoCandidates(const QProcessEnvironment& environment)
{
    QList<WorkspaceTerminalPreference> candidates;
    // $TERMINAL may name a program on PATH or give its path; an emulator we cannot drive is
    // skipped rather than guessed at.
    const QString named = environment.value(QStringLiteral("TERMINAL")).trimmed();
    // A name not found by the search is still tried as it stands, since fromProgram can judge by
    // the file name alone.
    if (!named.isEmpty())
        appendOnce(candidates, fromProgram(internal::findProgram(named, environment).value_or(named)));
    if (const std::optional<QString> desktop =
            internal::findProgram(QStringLiteral("x-terminal-emulator"), environment))
        appendOnce(candidates, fromProgram(*desktop));
    // Adds them whether installed or not; tryCandidates passes over missing ones. With $TERMINAL
    // naming kitty and konsole as the desktop's choice, the list is kitty, konsole, gnomeTerminal,
    // alacritty, wezterm, ghostty, xterm.
    for (const WorkspaceTerminalPreference::Value value : kInstalledOrder)
        appendOnce(candidates, WorkspaceTerminalPreference(value));
    if (!environment.value(QStringLiteral("TMUX")).isEmpty())
        appendOnce(candidates, WorkspaceTerminalPreference(tmux));
    return candidates;
}

} // namespace kestrow
