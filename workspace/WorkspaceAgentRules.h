#pragma once

#include <QList>
#include <QString>

#include <optional>

// The agent rule files a workspace can carry, and how Kestrow tells its own block in one.
namespace kestrow::WorkspaceAgentRules {

struct Rule {
    QString id;
    QString title;
    QString file; // relative to the root
};

// The known rules in the order plans list them.
const QList<Rule>& all();
std::optional<Rule> find(const QString& id);
// The title of an identifier: its rule's, or the identifier itself for an unknown one.
QString title(const QString& id);

QString startMarker();
QString endMarker();

enum class FileState { absent, withoutBlock, installed };
// What the rule file holds, read through WorkspaceFile (inside the root, a regular file, size
// capped); anything unreadable counts as absent.
FileState stateOf(const QString& root, const QString& relativeFile);
// "not present", "present, no Kestrow block" or "installed".
QString stateText(FileState state);

} // namespace kestrow::WorkspaceAgentRules
