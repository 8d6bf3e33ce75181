#pragma once

#include "activity/AgentCommandEvent.h"
#include "activity/AgentCommandFinding.h"
#include "activity/AgentFileActivityEvent.h"
#include "bridge/AgentJITGrant.h"
#include "bridge/BridgeAuditRecord.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Turns recorded agent activity into findings for each just-in-time grant. Keeps no state and
// changes nothing; the same inputs give the same findings with the same ids. The recognisers
// (platform names, command identity, secret reads, environment exposure, secret-bearing files,
// workspace containment) never fail: absent or blank input gives none or false.
namespace kestrow::AgentCommandFindingDetector {

// --- Findings --------------------------------------------------------------------------------

// The findings of every grant, by time and then id.
QList<AgentCommandFinding> detectFindings(const QList<AgentJITGrant>& grants, const QList<AgentCommandEvent>& commands,
                                          const QList<AgentFileActivityEvent>& files,
                                          const QList<BridgeAuditRecord>& auditRecords);
QList<AgentCommandFinding> detectFindings(const QList<AgentJITGrant>& grants, const QList<AgentCommandEvent>& commands,
                                          const QList<BridgeAuditRecord>& auditRecords);

// The findings of one grant, by time and then id.
QList<AgentCommandFinding> findingsForGrant(const AgentJITGrant& grant, const QList<AgentCommandEvent>& commands,
                                            const QList<AgentFileActivityEvent>& files,
                                            const QList<BridgeAuditRecord>& auditRecords);
QList<AgentCommandFinding> findingsForGrant(const AgentJITGrant& grant, const QList<AgentCommandEvent>& commands,
                                            const QList<BridgeAuditRecord>& auditRecords);

// The event carries the grant's id, matches its runtime context, or ran in the grant caller's
// terminal session (and working directory, when both are known).
bool eventBelongsToGrant(const AgentCommandEvent& event, const AgentJITGrant& grant);
bool runtimeContextMatches(const AgentCommandEvent& event, const AgentJITGrant& grant);
// A hook event of the grant for the same command within 10 seconds of the process capture.
bool hasMatchingHookEvent(const AgentCommandEvent& event, const AgentJITGrant& grant,
                          const QList<AgentCommandEvent>& allEvents);

// --- Fixed texts of the findings ----------------------------------------------------------------

struct FindingTexts {
    QString title;
    QString detail;
    QString recommendedAction;
};
// The texts of each kind of finding; the audit form of a direct secret read has its own detail.
FindingTexts textsFor(AgentCommandFindingType type);
FindingTexts auditSecretReadTexts();

// --- Recognisers ---------------------------------------------------------------------------------

// Trimmed of white space, line breaks, apostrophes and double quotes; none when blank.
std::optional<QString> trimmedValue(const std::optional<QString>& value);
// The same as a view into the value, for comparisons that keep nothing.
std::optional<QStringView> trimmedValueView(const std::optional<QString>& value);
std::optional<QStringView> trimmedValueView(const OptionalText& value);
std::optional<QStringView> trimmedValueView(const CompactOptionalText& value);
// Lower-cased trimmed value; the Claude and Copilot spellings give "claude-code" and "copilot".
std::optional<QString> normalizedPlatform(const std::optional<QString>& platform);
// Split at spaces, tabs and line feeds, each word trimmed, blanks dropped. No shell quoting.
QStringList commandWords(const QString& text);
// The arguments (trimmed, blanks kept), else the command's words, else the executable alone.
QStringList commandTokens(const AgentCommandEvent& event);
// The lower-cased last path component of the trimmed text.
std::optional<QString> executableName(const std::optional<QString>& text);
// The same trimmed command line, or the same trimmed executable and arguments.
bool sameCommand(const AgentCommandEvent& a, const AgentCommandEvent& b);
// What sameCommand compares of an event, trimmed, as views into it: worked out once per event
// when one capture is held against many hook reports. Valid while the event is. A trimmed value
// is never empty, so an empty view stands for none (and keeps the record of each of 100,000
// commands smaller than an optional would).
struct CommandIdentity {
    QStringView command;
    QStringView executable;
    const QStringList* arguments = nullptr;
};
CommandIdentity commandIdentity(const AgentCommandEvent& event);
bool sameCommand(const CommandIdentity& a, const CommandIdentity& b);
// "kestrow get|read|load|inject …" as the command, or under the executable "kestrow".
bool isDirectSecretReadCommand(const AgentCommandEvent& event);
// env or printenv run, or a .env file named.
bool isEnvironmentExposureCommand(const AgentCommandEvent& event);
bool isDirectSecretReadAuditRecord(const BridgeAuditRecord& record);
// A file name that usually holds secrets (.env, .netrc, id_ed25519, *.pem, …).
bool isSensitiveFilePath(const AgentFileActivityEvent& event);
// Absolute (from the current directory), "." and ".." resolved, no repeated or trailing "/".
std::optional<QString> standardizedPath(const std::optional<QString>& path);
// A relative path taken from the base directory (else the current directory), standardised.
std::optional<QString> resolvedFilePath(const QString& path, const std::optional<QString>& baseDirectory);
// Whether the path lies in the root, compared by whole components after both are standardised
// and their symbolic links resolved: a link inside the root that leads out of it is outside.
bool isInsideRoot(const QString& path, const QString& root);

} // namespace kestrow::AgentCommandFindingDetector
