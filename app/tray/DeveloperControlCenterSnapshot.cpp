/*
 * Turns what one refresh gathered into the lists of rows the status menu shows, working only from
 * its inputs and keeping no state. make() runs a builder for most sections and copies the CLI
 * switch across. Sessions and grants feed the terminal and project lists, while the audit records
 * feed both the recent secret reads and the recent commands, each of which filters them by its own
 * rule. Titles that vary in length go through shortened(), and a command's full line stays in its
 * copy value.
 */
#include "app/tray/DeveloperControlCenterSnapshot.h"

#include "AuthenticatorData/VaultRepository.h"
#include "bridge/TerminalSessionScope.h"
#include "core/JsonDecoding.h"

#include <QSet>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace kestrow {

namespace {

// When components() finds nothing in the scope, the row still gets a title, "Unknown terminal", so
// the session or grant stays listed.
QString terminalTitle(const std::optional<QString>& scope)
{
    const std::optional<TerminalSessionComponents> parts = TerminalSessionScope::components(scope);
    return DeveloperControlCenterSnapshot::shortened(parts ? parts->terminalIdentifier
                                                           : QStringLiteral("Unknown terminal"));
}

// Decides which audit records count as recent secret reads. A type not named here is left out, so
// a new request type that hands out a secret has to be added by hand. Listing items falls to the
// default, although accessTitle() has a wording for it that the recent commands can use.
bool isSecretRead(BridgeRequestType command)
{
    switch (command) {
    case BridgeRequestType::getOTP:
    case BridgeRequestType::getPassword:
    case BridgeRequestType::getAPIKey:
    case BridgeRequestType::getCertificate:
    case BridgeRequestType::getNote:
    case BridgeRequestType::getSSH:
    case BridgeRequestType::sshAgentSign:
        return true;
    default:
        return false;
    }
}

// Sorts its own copy, so the caller's list keeps its order. The sort is stable: records with the
// same timestamp stay in the order they came in.
QList<BridgeAuditRecord> newestFirst(QList<BridgeAuditRecord> records)
{
    std::stable_sort(records.begin(), records.end(),
                     [](const BridgeAuditRecord& a, const BridgeAuditRecord& b) { return a.timestamp > b.timestamp; });
    return records;
}

// Strips only spaces and tabs, where QString::trimmed() would also take line breaks.
// makeRecentCommands() uses it to find the first character of the program after the separator.
QString trimmedSpacesAndTabs(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text[start] == u' ' || text[start] == u'\t')) {
        ++start;
    }
    while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t')) {
        --end;
    }
    return text.mid(start, end - start).toString();
}

} // namespace

// Text of up to `limit` characters comes back unchanged, the empty string included. Longer text
// keeps its first limit - 3 characters and gains three dots. `limit` must be at least 4, since the
// cut is looked up at index limit - 4.
QString DeveloperControlCenterSnapshot::shortened(const QString& text, int limit)
{
    // Counted in user-perceived characters, so a flag or an accented letter is one.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    QList<qsizetype> boundaries;
    for (qsizetype position = finder.toNextBoundary(); position != -1; position = finder.toNextBoundary()) {
        boundaries << position;
    }
    if (boundaries.size() <= limit) {
        return text;
    }
    // The start at 0 is not recorded, so boundaries[n] is the end of character n + 1. With a limit
    // of 30 and a text of 31 characters, boundaries[26] ends the 27th, and 27 plus three dots make
    // 30. Cutting at a boundary keeps a combined character whole.
    return text.left(boundaries[limit - 4]) + QStringLiteral("...");
}

// Also the fallback title or detail for audit records that carry no item name or requested
// command. Types without a wording here show their raw value.
QString DeveloperControlCenterSnapshot::accessTitle(BridgeRequestType command)
{
    switch (command) {
    case BridgeRequestType::getOTP:
        return QStringLiteral("Read OTP Code");
    case BridgeRequestType::getPassword:
        return QStringLiteral("Read Password");
    case BridgeRequestType::getAPIKey:
        return QStringLiteral("Read API Key");
    case BridgeRequestType::getCertificate:
        return QStringLiteral("Read Certificate");
    case BridgeRequestType::getNote:
        return QStringLiteral("Read Note");
    case BridgeRequestType::getSSH:
        return QStringLiteral("Read SSH Key");
    case BridgeRequestType::list:
        return QStringLiteral("List Items");
    case BridgeRequestType::sshAgentSign:
        return QStringLiteral("SSH Agent Sign");
    default:
        return rawValue(command);
    }
}

// Only an absent path reads as "Root". A path that is present goes through normalizeFolderPath(),
// and the label is empty if that returns nothing.
QString DeveloperControlCenterSnapshot::folderLabel(const std::optional<QString>& folderPath)
{
    if (!folderPath) {
        return QStringLiteral("Root");
    }
    return VaultRepository::normalizeFolderPath(folderPath).value_or(QString());
}

// Human CLI sessions come first, then one row for each agent grant. The id prefixes differ, so a
// session and a grant in the same terminal remain separate rows.
QList<DeveloperControlCenterRow> DeveloperControlCenterSnapshot::makeTerminalSessionRows(
    const DeveloperControlCenterInputs& inputs)
{
    // Sessions are sorted here, soonest expiry first, because the inputs promise no order for
    // them; grants are expected to arrive sorted and are taken as they come.
    QList<BridgeActiveSession> sessions = inputs.sessions;
    std::stable_sort(sessions.begin(), sessions.end(), [](const BridgeActiveSession& a, const BridgeActiveSession& b) {
        return a.expiresAt < b.expiresAt;
    });
    QList<DeveloperControlCenterRow> rows;
    for (const BridgeActiveSession& session : sessions) {
        rows << DeveloperControlCenterRow{
            QStringLiteral("human-") + session.scope.value_or(QStringLiteral("__unscoped__")),
            terminalTitle(session.scope),
            session.workingDirectory.value_or(QStringLiteral("Direct CLI session")),
            std::nullopt,
            session.origin,
        };
    }
    for (const DeveloperControlCenterGrant& grant : inputs.grants) {
        rows << DeveloperControlCenterRow{
            QStringLiteral("agent-terminal-") + json::uuidText(grant.id),
            terminalTitle(grant.sessionScope),
            grant.agentName + QStringLiteral(" agent session"),
            std::nullopt,
            std::nullopt,
        };
    }
    return rows;
}

QList<DeveloperControlCenterRow> DeveloperControlCenterSnapshot::makeSSHSigningRows(
    const DeveloperControlCenterInputs& inputs)
{
    QList<DeveloperControlCenterRow> rows;
    // Only a count is read from the status, so these rows share one text and differ by the index
    // in their id: a count of 2 gives ssh-session-0 and ssh-session-1. An inactive status or a
    // count of zero gives none.
    if (inputs.sshStatus.active) {
        for (std::int64_t i = 0; i < inputs.sshStatus.activeKeyCount; ++i) {
            rows << DeveloperControlCenterRow{QStringLiteral("ssh-session-%1").arg(i),
                                              QStringLiteral("SSH signing approval"),
                                              QStringLiteral("Another terminal"), std::nullopt, std::nullopt};
        }
    }
    for (const SSHAutomationGrantRecord& record : inputs.automationGrants) {
        rows << DeveloperControlCenterRow{
            QStringLiteral("ssh-automation-") + json::uuidText(record.id),
            QStringLiteral("SSH automation approval"),
            record.sessionScope.value_or(QStringLiteral("Process-bound approval")),
            std::nullopt,
            std::nullopt,
        };
    }
    return rows;
}

QList<DeveloperControlCenterRow> DeveloperControlCenterSnapshot::makeRecentSecretAccessRows(
    const QList<BridgeAuditRecord>& records)
{
    QList<DeveloperControlCenterRow> rows;
    for (const BridgeAuditRecord& record : newestFirst(records)) {
        // Other commands are skipped before the limit is tested, so they use up none of the
        // places. Since the walk starts at the newest record, the rows kept are the latest reads.
        if (!isSecretRead(record.command)) {
            continue;
        }
        if (rows.size() == kRecentSecretAccessLimit) {
            break;
        }
        const QString title = accessTitle(record.command);
        // Three decimals keep the millisecond in the id: 1500 ms becomes 1.500. Two reads of one
        // item by the same command get different ids unless they fall in the same millisecond.
        const double seconds = static_cast<double>(record.timestamp.toMSecsSinceEpoch()) / 1000.0;
        // The copy value names the item, by its id when the record has no name; it is not the
        // value that was read.
        rows << DeveloperControlCenterRow{
            rawValue(record.command) + QLatin1Char('-') + record.itemId + QLatin1Char('-') +
                QString::number(seconds, 'f', 3),
            shortened(record.itemName.value_or(title)),
            record.requestedCommand ? QStringLiteral("kestrow ") + *record.requestedCommand : title,
            record.itemName.value_or(record.itemId),
            std::nullopt,
        };
    }
    return rows;
}

// Lists distinct command lines, newest first and with no limit on their number. A repeated line
// keeps the place and the detail of its latest use, because that record is met first.
QList<DeveloperControlCenterCommand> DeveloperControlCenterSnapshot::makeRecentCommands(
    const QList<BridgeAuditRecord>& records)
{
    QList<DeveloperControlCenterCommand> commands;
    QSet<QString> taken;
    const QString runPrefix = QStringLiteral("kestrow workspace run ");
    const QString separator = QStringLiteral(" -- ");
    for (const BridgeAuditRecord& record : newestFirst(records)) {
        if (!record.fullCommand) {
            continue;
        }
        const QString line = record.fullCommand->trimmed();
        // The space in the prefix matters: "kestrow list" passes, while a program whose name
        // merely begins with kestrow does not.
        if (line != QStringLiteral("kestrow") && !line.startsWith(QStringLiteral("kestrow "))) {
            continue;
        }
        if (line.startsWith(QStringLiteral("kestrow ---completion"))) {
            continue;
        }
        // A workspace run whose program starts with a slash is left out: "kestrow workspace run
        // dev -- /bin/ls" is dropped, "kestrow workspace run dev -- make test" stays. The first
        // separator in the line decides, and a line without one stays.
        if (line.startsWith(runPrefix)) {
            const qsizetype at = line.indexOf(separator);
            if (at >= 0 &&
                trimmedSpacesAndTabs(QStringView(line).mid(at + separator.size())).startsWith(QLatin1Char('/'))) {
                continue;
            }
        }
        // Compared by the whole trimmed line, not the shortened title, so two long commands with
        // the same opening both stay.
        if (taken.contains(line)) {
            continue;
        }
        taken.insert(line);
        commands << DeveloperControlCenterCommand{line, shortened(line),
                                                  record.itemName.value_or(accessTitle(record.command)), line, line};
    }
    return commands;
}

// Paths are compared as trimmed text, so /a and /a/ count as two. Absent and blank ones are
// dropped, and a directory shared by a session and a grant keeps the session's place.
QList<DeveloperControlCenterProjectEnvironment> DeveloperControlCenterSnapshot::makeProjectEnvironments(
    const DeveloperControlCenterInputs& inputs)
{
    QList<DeveloperControlCenterProjectEnvironment> environments;
    QSet<QString> seen;
    const auto add = [&](const std::optional<QString>& directory) {
        const QString path = directory.value_or(QString()).trimmed();
        if (!path.isEmpty() && !seen.contains(path)) {
            seen.insert(path);
            environments << DeveloperControlCenterProjectEnvironment{path};
        }
    };
    for (const BridgeActiveSession& session : inputs.sessions) {
        add(session.workingDirectory);
    }
    for (const DeveloperControlCenterGrant& grant : inputs.grants) {
        add(grant.workingDirectory);
    }
    return environments;
}

DeveloperControlCenterSnapshot DeveloperControlCenterSnapshot::make(const DeveloperControlCenterInputs& inputs)
{
    DeveloperControlCenterSnapshot snapshot;
    snapshot.terminalSessions = makeTerminalSessionRows(inputs);
    for (const DeveloperControlCenterGrant& grant : inputs.grants) {
        // The id here is the bare grant id, while the same grant's terminal row has the prefix
        // agent-terminal-, so the two rows never share one.
        snapshot.agentGrants << DeveloperControlCenterRow{json::uuidText(grant.id), shortened(grant.agentName),
                                                          grant.folderLabel, std::nullopt, std::nullopt};
    }
    snapshot.sshSigningApprovals = makeSSHSigningRows(inputs);
    snapshot.recentSecretAccess = makeRecentSecretAccessRows(inputs.auditRecords);
    snapshot.recentKestrowCommands = makeRecentCommands(inputs.auditRecords);
    snapshot.projectEnvironments = makeProjectEnvironments(inputs);
    snapshot.isCliAccessEnabled = inputs.isCliAccessEnabled;
    return snapshot;
}

} // namespace kestrow
