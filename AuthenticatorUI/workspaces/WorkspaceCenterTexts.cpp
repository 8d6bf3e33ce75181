/*
 * Makes the Workspace Center's display texts from summaries, previews and stored choices. The
 * functions keep no state between calls and return plain values, so the same input gives the same
 * text. Row and card texts start from the summary's own wording and add counts, plurals and
 * fallbacks. Command texts pass through shell quoting, so that a shown command can be pasted into
 * a terminal. The environment card is the largest piece: it picks the entries, cuts them to the
 * visible count and groups them by source.
 */
#include "AuthenticatorUI/workspaces/WorkspaceCenterTexts.h"

#include "bridge/WorkspaceAgenticStatus.h"
#include "workspace/WorkspaceAgenticToolPreference.h"
#include "workspace/WorkspaceTerminalPreference.h"

#include <QMap>

#include <algorithm>

namespace kestrow::WorkspaceCenterTexts {

namespace {

const QString kDot = QStringLiteral(" \u00b7 ");

// Matches the exact lower-case word, so a longer text that merely contains it is left as it is.
QString shownValue(const QString& text)
{
    return text == QLatin1String("none") ? QStringLiteral("None") : text;
}

// A raw value without a matching choice is returned unchanged, so an unknown choice shows its raw
// value instead of a blank title.
QString choiceTitle(const QList<Choice>& choices, const QString& raw)
{
    for (const Choice& choice : choices) {
        if (choice.raw == raw)
            return choice.title;
    }
    return raw;
}

// Tells whether a word can stand unquoted in a shell command. An empty word is not plain:
// unquoted, it would vanish from the command line.
bool isPlainWord(const QString& word)
{
    static const QString extra = QStringLiteral("_@%+=:,./-");
    if (word.isEmpty())
        return false;
    for (const QChar c : word) {
        // `isLetterOrNumber` accepts letters of other scripts too, so the ASCII test is what keeps
        // those words quoted.
        const bool ascii = c.unicode() < 128;
        if (!(ascii && (c.isLetterOrNumber() || extra.contains(c))))
            return false;
    }
    return true;
}

QString shellWord(const QString& word)
{
    if (isPlainWord(word))
        return word;
    QString quoted = word;
    // A single quote cannot be escaped inside single quotes, so each one closes the quoting, adds
    // an escaped quote and opens it again: `it's` becomes `'it'\''s'`.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

const QString kRepairAdvice = QStringLiteral("If the CLI is missing or cannot launch, open Settings > Setup / Repair.");

} // namespace

QList<Choice> terminalChoices()
{
    QList<Choice> choices;
    for (const WorkspaceTerminalPreference terminal : WorkspaceTerminalPreference::allCases()) {
        const QString symbol = terminal == WorkspaceTerminalPreference::automatic ? QStringLiteral("wand.and.stars")
                               : terminal == WorkspaceTerminalPreference::copyCommandOnly ? QStringLiteral("doc.on.doc")
                                                                                          : QStringLiteral("terminal");
        choices.append({terminal.rawValue(), terminal.displayName(), symbol});
    }
    return choices;
}

QList<Choice> agentToolChoices()
{
    QList<Choice> choices;
    for (const WorkspaceAgenticToolPreference tool : WorkspaceAgenticToolPreference::allCases())
        choices.append({tool.rawValue(), tool.displayName(),
                        tool.isEditor() ? QStringLiteral("square.grid.2x2.fill") : QStringLiteral("wand.and.stars")});
    return choices;
}

QString storedDefaultTerminal(const QString& raw)
{
    return WorkspaceTerminalPreference::storedDefault(raw).rawValue();
}

// An unknown or outdated raw value falls back to `claudeCode`, so the result is the raw value of
// an existing choice.
QString storedDefaultAgentTool(const QString& raw)
{
    return WorkspaceAgenticToolPreference::fromRawValue(raw)
        .value_or(WorkspaceAgenticToolPreference::claudeCode)
        .rawValue();
}

QString terminalTitle(const QString& raw)
{
    return choiceTitle(terminalChoices(), raw);
}

QString agentToolTitle(const QString& raw)
{
    return choiceTitle(agentToolChoices(), raw);
}

QString rowDetailLine(const WorkspaceCenterSummary& summary)
{
    // With an invalid configuration, a missing link or a missing setup, the summary's own line
    // replaces the counts.
    if (summary.isConfigInvalid || summary.isProjectLinkMissing || summary.isSetupMissing)
        return summary.detailLine();
    QStringList parts{summary.folder,
                      summary.envFiles.isEmpty() ? QStringLiteral("No managed env files")
                                                 : summary.statusSummary().managedEnvFilesText,
                      QStringLiteral("Environment: ") + summary.activeEnvironment.value_or(kDefaultEnvironment)};
    // Bindings are left out at zero, while the reference count below is shown even then, as "0
    // kestrow refs".
    if (summary.envBindings.size() == 1)
        parts.append(QStringLiteral("1 env binding"));
    else if (!summary.envBindings.isEmpty())
        parts.append(QString::number(summary.envBindings.size()) + QStringLiteral(" env bindings"));
    const int refs = summary.totalReferenceCount();
    parts.append(refs == 1 ? QStringLiteral("1 kestrow ref") : QString::number(refs) + QStringLiteral(" kestrow refs"));
    return parts.join(kDot);
}

QString rowAccessibleValue(const WorkspaceCenterSummary& summary, bool expanded)
{
    return summary.healthLabel() + QStringLiteral(". ") + rowDetailLine(summary) + QStringLiteral(". ") +
           (expanded ? QStringLiteral("Expanded") : QStringLiteral("Collapsed")) + QLatin1Char('.');
}

QString agentRulesCardValue(const WorkspaceCenterSummary& summary)
{
    return shownValue(summary.statusSummary().agentRulesText);
}

// Lists each file with its state, for example ".env (1 kestrow ref), .env.local (missing)". A
// missing file gets no count, and an empty list ends up as "None" through `shownValue`.
QString managedEnvFilesCardValue(const WorkspaceCenterSummary& summary)
{
    QStringList entries;
    for (const WorkspaceManagedEnvFile& file : summary.envFiles) {
        if (file.isMissing) {
            entries.append(file.relativePath + QStringLiteral(" (missing)"));
            continue;
        }
        const int n = file.kestrowReferenceCount;
        entries.append(file.relativePath + QStringLiteral(" (") + QString::number(n) + QStringLiteral(" kestrow ref") +
                       (n == 1 ? QString() : QStringLiteral("s")) + QLatin1Char(')'));
    }
    return shownValue(entries.isEmpty() ? QStringLiteral("none") : entries.join(QStringLiteral(", ")));
}

// Falls back to the status's own detail text when there are no grants to list, so the card has a
// value in both cases.
QString activeGrantsCardValue(const WorkspaceAgenticStatus& status)
{
    return status.grantDetails.isEmpty() ? status.detailText() : status.grantDetails.join(QStringLiteral(", "));
}

// Quotes the path without testing whether it needs it, so `/tmp/app` also appears in quotes,
// unlike the words in `commandDisplayString`.
QString cdCommand(const QString& path)
{
    QString quoted = path;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QStringLiteral("cd '") + quoted + QLatin1Char('\'');
}

// Each argument is quoted on its own, so its boundaries survive pasting: `sync` and `my app` give
// `kestrow workspace sync 'my app'`.
QString commandDisplayString(const QStringList& arguments)
{
    QStringList words{QStringLiteral("kestrow"), QStringLiteral("workspace")};
    for (const QString& argument : arguments)
        words.append(shellWord(argument));
    return words.join(QLatin1Char(' '));
}

QString commandStartFailureMessage(const QString& error, const QStringList& arguments)
{
    return QStringLiteral("Failed to start workspace command: ") + error + QLatin1Char('\n') + QStringLiteral("Run `") +
           commandDisplayString(arguments) +
           QStringLiteral("` in Terminal to see whether the workspace command can start.\n") + kRepairAdvice;
}

QString commandExitFailureMessage(const QString& title, int status, const QStringList& arguments)
{
    return title + QStringLiteral(" exited with ") + QString::number(status) +
           QStringLiteral(" and did not print details.\n") + QStringLiteral("Run `") + commandDisplayString(arguments) +
           QStringLiteral("` in Terminal to see the raw CLI output, then retry in Kestrow.\n") + kRepairAdvice;
}

QString consoleStatusText(std::optional<int> exitCode)
{
    // No exit code means the outcome is unknown, so the text claims neither success nor failure.
    if (!exitCode)
        return QStringLiteral("Finished.");
    if (*exitCode == 0)
        return QStringLiteral("Finished successfully.");
    return QStringLiteral("Exited with ") + QString::number(*exitCode) + QLatin1Char('.');
}

// Drops empty and blank pieces and trims the rest, so ` /Team / app//` becomes `Team/app`. Spaces
// inside a piece stay, and input of nothing but slashes and blanks gives an empty string.
QString normalizeWorkspaceFolderPath(const QString& text)
{
    QStringList pieces;
    for (const QString& piece : text.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            pieces.append(trimmed);
    }
    return pieces.join(QLatin1Char('/'));
}

// `Team/app/` gives `app`, since empty pieces are skipped. Text without any piece, such as `/`,
// comes back unchanged. Pieces are not trimmed here.
QString workspaceFolderLeafName(const QString& text)
{
    const QStringList pieces = text.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? text : pieces.last();
}

QString deleteMessage(const WorkspaceCenterSummary& summary)
{
    // Without a setup there is no metadata to remove or env file to restore, so the message
    // promises that project and vault stay as they are.
    if (summary.isSetupMissing)
        return QStringLiteral("Remove ") + summary.name +
               QStringLiteral(" from the Workspace Center. Nothing in the project folder or the vault changes.");
    return QStringLiteral("Remove the Kestrow workspace metadata and agent rules of ") + summary.name +
           QStringLiteral(" and restore its env files from Kestrow backups where they exist. Vault items stay.");
}

// Groups the states by what they mean for the reader: in effect, limited to a scope, without
// effect, or needing attention. There is no default label, so a compiler that checks enum switches
// can point out a new state; the last return treats an unlisted value as a warning.
EnvironmentTone environmentTone(WorkspaceEnvironmentPreview::State state)
{
    using State = WorkspaceEnvironmentPreview::State;
    switch (state) {
    case State::effective:
        return EnvironmentTone::success;
    case State::scoped:
    case State::scopedOverride:
        return EnvironmentTone::info;
    case State::overridden:
    case State::inactive:
        return EnvironmentTone::secondary;
    case State::conflict:
    case State::cliDisabled:
    case State::missingReference:
    case State::missingEnvironmentValue:
    case State::metadataUnavailable:
        return EnvironmentTone::warning;
    }
    return EnvironmentTone::warning;
}

namespace {

EnvironmentEntryRow environmentEntryRow(const WorkspaceEnvironmentPreview::Entry& entry)
{
    EnvironmentEntryRow row;
    row.id = entry.id;
    row.variableName = entry.variableName;
    // The folder is told only beside an item; alone it names nothing.
    if (entry.itemName) {
        row.itemLine = *entry.itemName;
        if (entry.folderPath)
            row.itemLine += QStringLiteral(" · ") + *entry.folderPath;
    }
    row.issueDetail = entry.issueDetail.value_or(QString());
    row.stateLabel = WorkspaceEnvironmentPreview::label(entry.state);
    row.tone = environmentTone(entry.state);
    // An entry bound to no particular environment is shown under the default one, so the text is
    // not left blank by an empty list.
    row.environments =
        entry.environments.isEmpty() ? kDefaultEnvironment : entry.environments.join(QStringLiteral(", "));
    return row;
}

} // namespace

// Builds the card in three steps: select the displayable entries, cut them to the visible count,
// then group them into sections. Without a preview or displayable entries it returns early with
// the card's initial values, before `shown` is set.
EnvironmentCard environmentCard(const std::optional<WorkspaceEnvironmentPreview>& preview, int visibleCount)
{
    EnvironmentCard card;
    if (!preview)
        return card;
    const QList<WorkspaceEnvironmentPreview::Entry> listed =
        WorkspaceEnvironmentPreview::displayEntries(preview->entries);
    if (listed.isEmpty())
        return card;
    card.shown = true;
    card.chip = preview->activeEnvironment.value_or(kDefaultEnvironment);
    // The summary line gets the preview's full entry list, whereas `total` and paging count the
    // displayable ones, so the two can differ.
    card.summaryLine =
        WorkspaceEnvironmentPreview::summaryLine(preview->entries, preview->issues, preview->isMetadataAvailable);
    card.issues = WorkspaceEnvironmentPreview::issueSummaries(preview->issues).value_or(QString());
    card.total = int(listed.size());
    // Clamps the request to between 0 and the total: of 25 entries, a request for 10 shows 10, one
    // for 40 shows 25 and a negative one shows none.
    card.shownCount = std::min(card.total, std::max(0, visibleCount));

    // Paging cuts the whole list before it is grouped, so a file's section holds only its
    // entries on the shown part.
    EnvironmentSection bindings{QStringLiteral("Environment bindings"), QStringLiteral("list.bullet"), {}, {}};
    QMap<QString, EnvironmentSection> files;
    for (int i = 0; i < card.shownCount; ++i) {
        const WorkspaceEnvironmentPreview::Entry& entry = listed[i];
        if (entry.source.kind == WorkspaceEnvironmentPreview::Source::Kind::workspaceBinding) {
            bindings.entries.append(environmentEntryRow(entry));
            continue;
        }
        // The first entry of a path creates its section and later ones join it, so entries keep
        // their listed order within a file even when files alternate.
        auto found = files.find(entry.source.path);
        if (found == files.end())
            found = files.insert(entry.source.path, EnvironmentSection{QStringLiteral("Environment file"),
                                                                       QStringLiteral("doc.text"),
                                                                       entry.source.path,
                                                                       {}});
        found->entries.append(environmentEntryRow(entry));
    }
    // Bindings come before the files, and their section is left out when none falls on the visible
    // part.
    if (!bindings.entries.isEmpty())
        card.sections.append(bindings);
    for (const EnvironmentSection& section : std::as_const(files)) // QMap: ascending path order
        card.sections.append(section);

    // With 10 of 25 shown, paging is on and reads "Showing 10 of 25"; once all are shown the flag
    // turns off, though the text is still filled in.
    card.showsPaging = card.shownCount < card.total;
    card.pagingText = QStringLiteral("Showing %1 of %2").arg(card.shownCount).arg(card.total);
    card.accessibleName = QStringLiteral("Effective environment: ") + card.summaryLine;
    return card;
}

} // namespace kestrow::WorkspaceCenterTexts
