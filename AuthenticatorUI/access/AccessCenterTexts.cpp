/*
 * Turns grants, findings, terminal sessions, command events and file activity into the words,
 * colour names and symbol names that cards show. The functions share no state and read no clock;
 * the locale and time zone come in as arguments, so equal input gives equal text. Most stand
 * alone, but findingBadgeText builds on severityWord, grantStatusLine on dateText, and
 * commandArgumentsText on commandProgramName, which in turn can fall back on commandDisplayText.
 * Where a line has nothing to say, its function returns nullopt instead of an empty label.
 */
#include "AuthenticatorUI/access/AccessCenterTexts.h"

#include "core/FolderPath.h"

#include <QFileInfo>

namespace kestrow::AccessCenterTexts {

namespace {

// Splits at plain spaces only and drops the empty pieces, so "git  status" gives two words. Quotes
// have no meaning here: a quoted argument holding a space comes out as two pieces.
QStringList words(const QString& text)
{
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// The last component of a path; a path without slashes is its own.
QString lastComponent(const QString& path)
{
    // Works on the text alone, without touching the disk: "/usr/bin/git" gives "git", and a path
    // ending in a slash gives an empty name.
    return QFileInfo(path).fileName();
}

QString capitalisedWords(const QString& text)
{
    // Empty parts are kept here, unlike in words(), so that join() puts back every space of a run.
    QStringList parts = text.split(QLatin1Char(' '));
    for (QString& part : parts) {
        // The tail is lowered as well as the first letter raised, so "API key" becomes "Api Key".
        if (!part.isEmpty())
            part = part.left(1).toUpper() + part.mid(1).toLower();
    }
    return parts.join(QLatin1Char(' '));
}

} // namespace

QString flagCountText(qsizetype reviewCount, qsizetype warningCount)
{
    const qsizetype count = reviewCount + warningCount;
    if (count == 0)
        return QStringLiteral("No flags");
    if (count == 1)
        return QStringLiteral("1 flag");
    return QStringLiteral("%1 flags").arg(count);
}

QString investigationFlagsLabel(qsizetype count)
{
    // Zero takes the plural and reads "0 investigation flags"; only flagCountText has a wording of
    // its own for none.
    return count == 1 ? QStringLiteral("1 investigation flag") : QStringLiteral("%1 investigation flags").arg(count);
}

QString severityWord(AgentCommandFindingSeverity severity)
{
    switch (severity) {
    case AgentCommandFindingSeverity::warning:
        return QStringLiteral("Warning");
    case AgentCommandFindingSeverity::review:
        return QStringLiteral("Review");
    // The last case leaves the switch and shares the return below with any value outside the
    // enumerators. With no default label, a compiler that checks switches can still point out an
    // enumerator added later.
    case AgentCommandFindingSeverity::info:
        break;
    }
    return QStringLiteral("Info");
}

QString severityColor(AgentCommandFindingSeverity severity)
{
    switch (severity) {
    case AgentCommandFindingSeverity::warning:
        return QStringLiteral("warning");
    case AgentCommandFindingSeverity::review:
        return QStringLiteral("accentText");
    case AgentCommandFindingSeverity::info:
        break;
    }
    return QStringLiteral("textSecondary");
}

QString severitySymbol(AgentCommandFindingSeverity severity)
{
    switch (severity) {
    case AgentCommandFindingSeverity::warning:
        return QStringLiteral("exclamationmark.triangle");
    case AgentCommandFindingSeverity::review:
        return QStringLiteral("flag");
    case AgentCommandFindingSeverity::info:
        break;
    }
    return QStringLiteral("info.circle");
}

QString findingBadgeText(const AgentCommandFinding& finding)
{
    return severityWord(finding.severity) + QStringLiteral(": ") + finding.title;
}

QString resolvedScopeText(const AgentJITFolderScope& scope)
{
    if (scope.isRoot())
        return QStringLiteral("Resolved scope: Root");
    // A path that cannot be normalised leaves the label with nothing after it.
    return QStringLiteral("Resolved folder: ") + normalizeFolderPath(scope.path()).value_or(QString());
}

QString approvalSourceText(const QString& approvedBy)
{
    // The local approval panel and the local password prompt both approve on this machine.
    if (approvedBy == QLatin1String("biometric") || approvedBy == QLatin1String("mac-panel"))
        return QStringLiteral("Approval source: This computer");
    // Only the prefix is compared; whatever follows the colon is not shown. Any other value, an
    // empty one included, falls through to "not recorded".
    if (approvedBy.startsWith(QLatin1String("ios-remote:")))
        return QStringLiteral("Approval source: Paired phone");
    return QStringLiteral("Approval source not recorded");
}

std::optional<QString> environmentText(const std::optional<EnvironmentAccessScope>& scope)
{
    // No scope at all means no line, which differs from a scope limited to the default
    // environment: that one is spelled out.
    if (!scope)
        return std::nullopt;
    if (scope->isDefaultOnly())
        return QStringLiteral("Environment: Default environment");
    return QStringLiteral("Environment: ") + scope->environment();
}

std::optional<QString> vaultItemsText(const QList<AgentJITGrantItemReference>& items)
{
    if (items.isEmpty())
        return std::nullopt;
    // An item of type "api key" named "Mail" reads "Api Key: Mail"; the type is recased, the name
    // is left as it is.
    QStringList parts;
    for (const AgentJITGrantItemReference& item : items)
        parts.append(capitalisedWords(item.type) + QStringLiteral(": ") + item.name);
    return QStringLiteral("Vault items: ") + parts.join(QStringLiteral(", "));
}

QString capabilitiesText(const QSet<AgentJITCapability>& capabilities)
{
    QStringList parts;
    // The order is fixed by this list because a QSet iterates in no dependable order, and the text
    // would otherwise vary between runs. A capability missing from the list is not shown, so a new
    // one has to be added here.
    for (AgentJITCapability capability : {AgentJITCapability::exec, AgentJITCapability::list}) {
        if (capabilities.contains(capability))
            parts.append(rawValue(capability));
    }
    return parts.join(QStringLiteral(", "));
}

QString dateText(const QDateTime& date, const QLocale& locale, const QTimeZone& zone)
{
    // The conversion comes before the date and time are taken apart, because it can change the
    // day: 23:30 UTC on 1 March is 00:30 on 2 March at UTC+1.
    const QDateTime local = date.toTimeZone(zone);
    // The order of month, day and year is fixed and only the month's name follows the locale,
    // while the time follows the locale's own short format.
    return locale.toString(local.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(" at ") +
           locale.toString(local.time(), QLocale::ShortFormat);
}

QString grantStatusLine(const AgentJITGrant& grant, AgentJITGrantStatus status, const QLocale& locale,
                        const QTimeZone& zone)
{
    // The status is the caller's and is not checked against expiresAt here, so both should be
    // taken from the same grant.
    const QString word = rawValue(status);
    return word.left(1).toUpper() + word.mid(1) + QStringLiteral(" - Expires: ") +
           dateText(grant.expiresAt, locale, zone) + QStringLiteral(" - Last used: ") +
           (grant.lastUsedAt ? dateText(*grant.lastUsedAt, locale, zone) : QStringLiteral("Never used"));
}

QString grantStatusColor(AgentJITGrantStatus status)
{
    switch (status) {
    case AgentJITGrantStatus::active:
        return QStringLiteral("success");
    case AgentJITGrantStatus::expired:
        return QStringLiteral("warning");
    case AgentJITGrantStatus::revoked:
        break;
    }
    return QStringLiteral("danger");
}

QString terminalStatusText(const std::optional<QString>& scope, TerminalSessionLiveness liveness)
{
    // Without a readable scope there is no terminal to name, and the liveness is then ignored.
    const std::optional<TerminalSessionComponents> parts = TerminalSessionScope::components(scope);
    if (!parts)
        return QStringLiteral("Terminal: Unknown");
    QString state = QStringLiteral("Unknown");
    if (liveness == TerminalSessionLiveness::active)
        state = QStringLiteral("Active");
    else if (liveness == TerminalSessionLiveness::closed)
        state = QStringLiteral("Closed");
    return QStringLiteral("Terminal: ") + parts->terminalIdentifier + QStringLiteral(" - ") + state;
}

QString livenessColor(TerminalSessionLiveness liveness)
{
    switch (liveness) {
    case TerminalSessionLiveness::active:
        return QStringLiteral("textSecondary");
    case TerminalSessionLiveness::closed:
        return QStringLiteral("danger");
    // Not knowing is coloured as a warning, apart from the danger colour of a session known to be
    // closed.
    case TerminalSessionLiveness::unknown:
        break;
    }
    return QStringLiteral("warning");
}

std::optional<QString> sessionPathText(const std::optional<QString>& workingDirectory)
{
    // A missing directory and a blank one end up alike as an empty string, so one test covers
    // both.
    const QString trimmed = workingDirectory.value_or(QString()).trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return QStringLiteral("Session path: ") + trimmed;
}

QString directCLIActivityTitle(const std::optional<QString>& requestedCommand)
{
    // An empty command counts as none, which avoids a title of "kestrow" with nothing behind it.
    if (requestedCommand && !requestedCommand->isEmpty())
        return QStringLiteral("kestrow ") + *requestedCommand;
    return QStringLiteral("Direct CLI activity");
}

QString commandDisplayText(const AgentCommandEvent& event)
{
    // The recorded command line wins over the arguments, and those over the executable. A command
    // that is present but empty is returned as it is, so callers must cope with an empty result.
    if (event.command)
        return *event.command;
    if (!event.arguments.isEmpty())
        return event.arguments.join(QLatin1Char(' '));
    if (event.executable)
        return *event.executable;
    return QStringLiteral("command");
}

QString commandProgramName(const AgentCommandEvent& event)
{
    // Here the executable comes first, the reverse of commandDisplayText, and an empty one is
    // passed over.
    if (event.executable && !event.executable->isEmpty())
        return lastComponent(*event.executable);
    const QString display = commandDisplayText(event);
    const QStringList pieces = words(display);
    // "/usr/bin/git status" gives "git". Text that is empty or all spaces has no pieces, and
    // first() would then be invalid.
    return pieces.isEmpty() ? display : lastComponent(pieces.first());
}

QString commandArgumentsText(const AgentCommandEvent& event)
{
    QStringList list;
    if (!event.arguments.isEmpty()) {
        // Recorded arguments are taken whole, so one that contains a space is still a single entry
        // when the first is compared below.
        list = event.arguments;
    } else {
        list = words(event.command ? *event.command : event.executable.value_or(QStringLiteral("command")));
    }
    // A blank command or an empty executable leaves no words, and first() below needs at least
    // one.
    if (list.isEmpty())
        return {};
    // The list may or may not begin with the program itself. With executable "/usr/bin/git", both
    // "git status" and "status" come out as "status", since only a first entry naming the program
    // is dropped.
    if (lastComponent(list.first()) == commandProgramName(event))
        list.removeFirst();
    return list.join(QLatin1Char(' '));
}

QString commandAgentLabel(const AgentCommandEvent& event)
{
    return event.agentPlatform.value_or(event.executable.value_or(QStringLiteral("command")));
}

QString commandSourceWord(AgentCommandCaptureSource source)
{
    return source == AgentCommandCaptureSource::process ? QStringLiteral("Process") : QStringLiteral("Hook");
}

QString commandStatusText(const std::optional<std::int32_t>& exitStatus)
{
    // The test is for presence, not for the value, so a status of 0 reads "Exit 0".
    return exitStatus ? QStringLiteral("Exit %1").arg(*exitStatus) : QStringLiteral("Status unknown");
}

QString fileActionText(AgentFileActivityAction action)
{
    switch (action) {
    case AgentFileActivityAction::read:
        return QStringLiteral("Read");
    case AgentFileActivityAction::list:
        return QStringLiteral("List");
    case AgentFileActivityAction::search:
        return QStringLiteral("Search");
    case AgentFileActivityAction::create:
        return QStringLiteral("Create");
    case AgentFileActivityAction::modify:
        return QStringLiteral("Modify");
    case AgentFileActivityAction::del:
        return QStringLiteral("Delete");
    case AgentFileActivityAction::execute:
        break;
    }
    return QStringLiteral("Execute");
}

QString fileStatusText(AgentFileActivityStatus status)
{
    switch (status) {
    case AgentFileActivityStatus::requested:
        return QStringLiteral("Requested");
    case AgentFileActivityStatus::succeeded:
        return QStringLiteral("Succeeded");
    case AgentFileActivityStatus::failed:
        return QStringLiteral("Failed");
    case AgentFileActivityStatus::denied:
        return QStringLiteral("Denied");
    case AgentFileActivityStatus::inferred:
        break;
    }
    return QStringLiteral("Inferred");
}

QString fileStatusColor(AgentFileActivityStatus status)
{
    switch (status) {
    case AgentFileActivityStatus::succeeded:
        return QStringLiteral("success");
    case AgentFileActivityStatus::failed:
    case AgentFileActivityStatus::denied:
        return QStringLiteral("danger");
    // Neither state tells how the action ended, so both keep the neutral colour.
    case AgentFileActivityStatus::requested:
    case AgentFileActivityStatus::inferred:
        break;
    }
    return QStringLiteral("textSecondary");
}

QString fileConfidenceText(AgentFileActivityConfidence confidence)
{
    switch (confidence) {
    case AgentFileActivityConfidence::direct:
        return QStringLiteral("Direct");
    case AgentFileActivityConfidence::confirmed:
        return QStringLiteral("Confirmed");
    case AgentFileActivityConfidence::inferred:
        // The longer wording keeps this apart from the plain "Inferred" that fileStatusText
        // returns.
        return QStringLiteral("Inferred confidence");
    case AgentFileActivityConfidence::fallback:
        break;
    }
    return QStringLiteral("Fallback");
}

QString fileSourceText(AgentFileActivitySource source)
{
    return source == AgentFileActivitySource::workspaceDiff ? QStringLiteral("Workspace diff") : QStringLiteral("Hook");
}

QString fileDirectoryKey(const QString& displayPath)
{
    // "src/ui/main.cpp" has three pieces and gives "src/ui"; "main.cpp" has one and belongs to the
    // workspace root. Skipping empty pieces also drops a leading slash, so "/etc/hosts" is grouped
    // under "etc".
    const QStringList pieces = displayPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (displayPath == QLatin1String(".") || pieces.size() < 2)
        return QStringLiteral("Workspace root");
    return pieces.mid(0, pieces.size() - 1).join(QLatin1Char('/'));
}

} // namespace kestrow::AccessCenterTexts
