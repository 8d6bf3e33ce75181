#pragma once

#include "workspace/WorkspaceCenterSummary.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestrow {

struct WorkspaceAgenticStatus;

// The Workspace Center's fixed texts and the pure rules behind them, kept apart from the view
// model's state so each can be checked against a table.
namespace WorkspaceCenterTexts {

// One choice of a launch or defaults menu: the value stored, its title and its symbol.
struct Choice {
    QString raw;
    QString title;
    QString symbol;
    bool operator==(const Choice&) const = default;
};

inline constexpr int kPageSize = 10;
inline const QString kSessionSuffix = QStringLiteral("#command");
inline const QString kVaultFolderScheme = QStringLiteral("kestrow://workspace-folder/");
inline const QString kDefaultEnvironment = QStringLiteral("Default environment");
inline const QString kDeleteTitle = QStringLiteral("Delete workspace");
inline const QString kViewStatusTitle = QStringLiteral("View status");

// The terminals a launch can use, "Copy command only" last; the Defaults menu offers all but it.
QList<Choice> terminalChoices();
QList<Choice> agentToolChoices();
// The stored text read back: an unknown value, and "copyCommandOnly" for the default, read as
// "auto"; an unknown agent tool reads as "claudeCode".
QString storedDefaultTerminal(const QString& raw);
QString storedDefaultAgentTool(const QString& raw);
QString terminalTitle(const QString& raw);
QString agentToolTitle(const QString& raw);

// The row's one-line description.
QString rowDetailLine(const WorkspaceCenterSummary& summary);
// "Workspace " and the name's value: health, detail line, and whether the row is open.
QString rowAccessibleValue(const WorkspaceCenterSummary& summary, bool expanded);
// The three detail cards' values ("none" shown as "None").
QString agentRulesCardValue(const WorkspaceCenterSummary& summary);
QString managedEnvFilesCardValue(const WorkspaceCenterSummary& summary);
QString activeGrantsCardValue(const WorkspaceAgenticStatus& status);

// cd '<path>', an apostrophe written '\''.
QString cdCommand(const QString& path);
// "kestrow workspace" and the arguments, each quoted unless made only of safe characters.
QString commandDisplayString(const QStringList& arguments);
QString commandStartFailureMessage(const QString& error, const QStringList& arguments);
QString commandExitFailureMessage(const QString& title, int status, const QStringList& arguments);
// "Finished successfully.", "Exited with N." or, without a status, "Finished.".
QString consoleStatusText(std::optional<int> exitCode);

// Folder paths as the linking compares them.
QString normalizeWorkspaceFolderPath(const QString& text);
QString workspaceFolderLeafName(const QString& text);

// What the delete confirmation says it will do.
QString deleteMessage(const WorkspaceCenterSummary& summary);

} // namespace WorkspaceCenterTexts

} // namespace kestrow
