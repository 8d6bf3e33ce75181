/*
 * Turns the plain text of a reset preview into titled sections for display, and pulls a restore
 * warning out of command output. Both entry points split the text with workspaceResetPreviewLines
 * first, so the matching below works on trimmed lines. In parse, a header line opens a section,
 * later lines are filtered into rows by the open section's title, and the next header or the end
 * of the text closes it. The four title constants double as keys: the section functions compare
 * against them, so a title must come from sectionHeader to get its own rules.
 */
#include "workspace/WorkspaceResetPreviewSummary.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kestrow {

using namespace Qt::StringLiterals;

namespace {

const QString kWorkspaceConfig = u"Workspace config"_s;
const QString kManagedEnvFiles = u"Managed env files"_s;
const QString kAgentRules = u"Agent rules"_s;
const QString kEnvRestore = u"Env restore"_s;

const QString kRestoreFromBackup = u": restore from Kestrow scrape backup"_s;
const QString kRestoreUnavailable = u": restore unavailable"_s;

// U+000A to U+000D covers line feed, vertical tab, form feed and carriage return; the others are
// next line, line separator and paragraph separator.
bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x000A && u <= 0x000D) || u == 0x0085 || u == 0x2028 || u == 0x2029;
}

bool hasUnavailableRow(const QStringList& rows)
{
    return std::any_of(rows.begin(), rows.end(), [](const QString& row) { return row.contains(kRestoreUnavailable); });
}

} // namespace

QStringList workspaceResetPreviewLines(QStringView text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isLineBreak(text[i])) {
            lines.append(text.sliced(start, i - start).trimmed().toString());
            start = i + 1;
        }
    }
    // The text after the last break is a line too, even when empty: "a\r\nb" gives "a", "", "b",
    // and an empty text gives one empty line.
    lines.append(text.sliced(start).trimmed().toString());
    return lines;
}

std::optional<QString> WorkspaceResetPreviewSummary::sectionHeader(QStringView line)
{
    static const std::array<std::pair<QString, QString>, 4> headers{{
        {u"Remove workspace config:"_s, kWorkspaceConfig},
        {u"Managed env files:"_s, kManagedEnvFiles},
        {u"Agent rule artifacts:"_s, kAgentRules},
        {u"Env file restore:"_s, kEnvRestore},
    }};
    for (const auto& [prefix, title] : headers) {
        if (line.startsWith(prefix))
            return title;
    }
    return std::nullopt;
}

namespace {

QStringView headerRest(QStringView line)
{
    // The first colon is the one ending the header prefix, so later colons stay in the rest:
    // "Managed env files: a:b" gives "a:b".
    return line.sliced(line.indexOf(u':') + 1).trimmed();
}

} // namespace

std::optional<QString> WorkspaceResetPreviewSummary::sectionRow(const QString& title, QStringView line)
{
    if (line.isEmpty())
        return std::nullopt;
    const bool bullet = line.startsWith(u"- ");
    if (title == kEnvRestore) {
        // In this section only bullets that report a restore result count; other lines are
        // dropped.
        if (bullet && (line.contains(kRestoreFromBackup) || line.contains(kRestoreUnavailable)))
            return line.sliced(2).toString();
        return std::nullopt;
    }
    if (bullet)
        return line.sliced(2).toString();
    // Agent rules may be listed without a bullet, but lines opening like diff file headers or
    // hunks are left out.
    if (title == kAgentRules && !line.startsWith(u"---") && !line.startsWith(u"+++") && !line.startsWith(u"@@"))
        return line.toString();
    return std::nullopt;
}

QString WorkspaceResetPreviewSummary::sectionImpact(const QString& title, const QStringList& rows)
{
    if (title == kWorkspaceConfig)
        return u"remove workspace config"_s;
    if (title == kManagedEnvFiles)
        return u"keep env files but remove Kestrow refs"_s;
    if (title == kAgentRules)
        return u"remove Kestrow-managed agent rules"_s;
    // A single unavailable row switches the whole section to the failure text. An unknown title
    // also ends up here.
    return hasUnavailableRow(rows) ? u"cannot restore env files because a backup is missing"_s
                                   : u"restore original env values from backups"_s;
}

QString WorkspaceResetPreviewSummary::sectionSystemImage(const QString& title, const QStringList& rows)
{
    if (title == kWorkspaceConfig)
        return u"doc.badge.gearshape"_s;
    if (title == kManagedEnvFiles)
        return u"doc.text"_s;
    if (title == kAgentRules)
        return u"sparkles"_s;
    return hasUnavailableRow(rows) ? u"exclamationmark.triangle.fill"_s : u"arrow.uturn.backward.circle"_s;
}

WorkspaceResetTint WorkspaceResetPreviewSummary::sectionTint(const QString& title, const QStringList& rows)
{
    if (title == kManagedEnvFiles)
        return WorkspaceResetTint::accent;
    if (title == kEnvRestore && !hasUnavailableRow(rows))
        return WorkspaceResetTint::success;
    return WorkspaceResetTint::warning;
}

WorkspaceResetPreviewSummary WorkspaceResetPreviewSummary::parse(QStringView previewText)
{
    WorkspaceResetPreviewSummary summary;
    Section current;
    bool inSection = false;
    const auto close = [&] {
        if (inSection && !current.rows.isEmpty()) {
            // Computed only now because the env restore values depend on the complete rows. A
            // section without rows is dropped.
            current.impact = sectionImpact(current.title, current.rows);
            current.systemImage = sectionSystemImage(current.title, current.rows);
            current.tint = sectionTint(current.title, current.rows);
            summary.sections.append(current);
        }
        inSection = false;
    };
    for (const QString& line : workspaceResetPreviewLines(previewText)) {
        if (const std::optional<QString> title = sectionHeader(line)) {
            close();
            current = Section{*title, {}, {}, {}, WorkspaceResetTint::accent};
            inSection = true;
            // Text after the header's colon becomes the first row as it stands, without passing
            // through sectionRow's filter.
            const QStringView rest = headerRest(line);
            if (!rest.isEmpty())
                current.rows.append(rest.toString());
            continue;
        }
        if (!inSection)
            continue;
        if (const std::optional<QString> row = sectionRow(current.title, line))
            current.rows.append(*row);
    }
    // No header follows the last section, so it is closed here.
    close();
    return summary;
}

std::optional<WorkspaceResetRestoreWarning> workspaceResetRestoreWarning(QStringView outputText)
{
    std::optional<QString> path;
    for (const QString& trimmed : workspaceResetPreviewLines(outputText)) {
        const QStringView line = trimmed.startsWith(u"- ") ? QStringView(trimmed).sliced(2) : QStringView(trimmed);
        const qsizetype at = line.indexOf(kRestoreUnavailable);
        if (at >= 0) {
            // Copied, because line only views into the list, which ends with the loop. "- .env:
            // restore unavailable" gives ".env".
            path = line.first(at).toString();
            break;
        }
    }
    if (!path)
        return std::nullopt;
    WorkspaceResetRestoreWarning warning;
    warning.title = u"Env restore skipped"_s;
    // This searches the whole output, not just the line that gave the path.
    if (outputText.contains(u"No backup found for:")) {
        warning.message = *path + u" has Kestrow refs, but Kestrow has no backup to restore it from."_s;
        warning.advice = u"Kestrow can still delete the workspace metadata. Restore the backup or edit "_s + *path +
                         u" later if you need raw values back."_s;
    } else {
        warning.message = *path + u" could not be restored from an Kestrow backup."_s;
        warning.advice = u"Kestrow can still delete the workspace metadata. Review the warning or edit "_s + *path +
                         u" later if you need raw values back."_s;
    }
    return warning;
}

} // namespace kestrow
