/*
 * Lists the rule files of the known agents and tells whether one of them in a workspace carries
 * the Kestrow block. find and title search one fixed table by identifier, while stateOf looks for
 * the two marker strings and stateText words its answer. Nothing here writes a file.
 */
#include "workspace/WorkspaceAgentRules.h"

#include "core/StrictUtf8.h"
#include "workspace/WorkspaceFile.h"

namespace kestrow::WorkspaceAgentRules {

using namespace Qt::StringLiterals;

const QList<Rule>& all()
{
    // Built on the first call and kept, so the returned reference stays valid. Two rules share
    // AGENTS.md: only the identifier tells rules apart, not the file.
    static const QList<Rule> rules{
        {u"claude-code"_s, u"Claude Code"_s, u"CLAUDE.md"_s},
        {u"codex"_s, u"Codex"_s, u"AGENTS.md"_s},
        {u"copilot"_s, u"GitHub Copilot"_s, u"AGENTS.md"_s},
        {u"cursor"_s, u"Cursor"_s, u".cursor/rules/kestrow.mdc"_s},
        {u"windsurf"_s, u"Windsurf"_s, u".windsurf/rules/kestrow.md"_s},
    };
    return rules;
}

std::optional<Rule> find(const QString& id)
{
    for (const Rule& rule : all()) {
        if (rule.id == id)
            return rule;
    }
    return std::nullopt;
}

QString title(const QString& id)
{
    const std::optional<Rule> rule = find(id);
    return rule ? rule->title : id;
}

QString startMarker()
{
    return u"<!-- >>> Kestrow agent rules >>> -->"_s;
}
QString endMarker()
{
    return u"<!-- <<< Kestrow agent rules <<< -->"_s;
}

FileState stateOf(const QString& root, const QString& relativeFile)
{
    const WorkspaceFile::Location location = WorkspaceFile::locate(root, relativeFile);
    if (location.lookup != WorkspaceFile::Lookup::found)
        return FileState::absent;
    try {
        const std::optional<QString> text = text::strictDecode(WorkspaceFile::read(location.resolvedPath).bytes);
        // Bytes that are not UTF-8 still mean a present file, whereas a failed read counts as
        // absent.
        if (!text)
            return FileState::withoutBlock;
        // One marker alone is not enough, and their order is not checked.
        return text->contains(startMarker()) && text->contains(endMarker()) ? FileState::installed
                                                                            : FileState::withoutBlock;
    } catch (const std::exception&) {
        return FileState::absent;
    }
}

QString stateText(FileState state)
{
    switch (state) {
    case FileState::absent:
        return u"not present"_s;
    case FileState::withoutBlock:
        return u"present, no Kestrow block"_s;
    case FileState::installed:
        break;
    }
    return u"installed"_s;
}

} // namespace kestrow::WorkspaceAgentRules
