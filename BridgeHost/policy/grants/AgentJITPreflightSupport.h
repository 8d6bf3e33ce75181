#pragma once

#include "bridge/AgentJITCallerFingerprint.h"
#include "bridge/AgentJITCapability.h"
#include "bridge/AgentJITFolderScope.h"
#include "bridge/AgentJITGrant.h"
#include "bridge/AgentJITPreflightPayload.h"
#include "bridge/AgentJITPreflightResolver.h"
#include "bridge/EnvironmentAccessScope.h"
#include "bridge/RemoteJITApproval.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace kestrow {

// The pure half of an agent's grant request: its time bounds, the records that pin down what an
// approval was bound to, the texts the user is asked with and the conversions for the phone.
// Nothing here reads a clock, a file or a setting.
namespace AgentJITPreflight {

// The last millisecond dates and grants may reach: 9999-12-31T23:59:59.999Z.
inline constexpr std::int64_t kLastMillisecond = 253'402'300'799'999;
// How long after its issue an approval may still arrive.
inline constexpr std::int64_t kApprovalWindowMilliseconds = 90'000;
// A grant lives at least one millisecond and at most one day.
inline constexpr std::int64_t kMaximumTTLMilliseconds = 86'400'000;
// How much of an agent's own text (its process name, an environment name) a prompt shows.
inline constexpr qsizetype kMaximumAgentTextLength = 64;

struct TimeBounds {
    std::int64_t issuedAtMs = 0;
    std::int64_t requestExpiresAtMs = 0;
    std::int64_t grantExpiresAtMs = 0;
    bool operator==(const TimeBounds&) const = default;
};

// None when the reading is invalid, before 1970 or after the year 9999, when the TTL is not a
// finite number of whole milliseconds from 1 ms to one day, or when an expiry leaves the year 9999.
std::optional<TimeBounds> preflightTimeBounds(const QDateTime& clock, double ttlSeconds);
// Whole milliseconds since 1970 of a valid date from 1970 to the end of the year 9999, else none.
std::optional<std::int64_t> unixMilliseconds(const QDateTime& date);
// The TTL in whole milliseconds (truncated), none outside 1 ms to one day or when not finite.
std::optional<std::int64_t> ttlMilliseconds(double ttlSeconds);
QDateTime dateOfMilliseconds(std::int64_t milliseconds);

// --- What an approval is bound to ------------------------------------------------------------
// An item as far as authority goes: its name plays no part.
struct LocalItemAuthority {
    QString type;
    QString id;
    std::optional<QString> folderPath;
    bool operator==(const LocalItemAuthority&) const = default;
};

struct LocalResolutionAuthority {
    AgentJITFolderScope scope = AgentJITFolderScope::root(); // compared normalised
    QList<LocalItemAuthority> requestedItems;                // compared exactly, in order
    bool operator==(const LocalResolutionAuthority&) const = default;

    static LocalResolutionAuthority from(const AgentJITScopeResolution& resolution);
};

struct LocalAuthoritySnapshot {
    QUuid bridgeRequestID;
    std::int64_t requestIssuedAtMilliseconds = 0;
    AgentJITCallerFingerprint callerFingerprint;
    QList<AgentJITCapability> capabilities;
    std::optional<EnvironmentAccessScope> environmentScope;
    std::int64_t grantExpiresAtMilliseconds = 0;
    QList<LocalResolutionAuthority> pendingResolutions;
    bool operator==(const LocalAuthoritySnapshot&) const = default;
};

// One pending scope after the user or the phone said yes.
struct ApprovedResolution {
    AgentJITScopeResolution resolution;
    RemoteJITApprovalSource source;
    QString attribution;
    std::optional<RemoteJITApprovalRequest> remoteRequest;
    // When the answer came, in milliseconds since 1970: a grant approved on this computer lives
    // from then on.
    std::int64_t approvedAtMs = 0;
};

// The grant with each item it does not hold yet (equal in all four fields) appended, in order.
AgentJITGrant extendGrantItems(const AgentJITGrant& grant, const QList<AgentJITGrantItemReference>& items);

// Every reference names the whole vault: no query, not folder scoped, no folder (or one that
// normalises to nothing).
bool areWholeVaultReferences(const QList<AgentJITPreflightReference>& references);

// "Root" for the root; the normalised path of a folder (empty when nothing is left).
QString scopeLabel(const AgentJITFolderScope& scope);

// For the phone: "password", "api-key", "certificate", "note", "ssh" and a UUID id; throws
// RemoteJITApprovalValidationError (invalidItems, or the path's own error).
RemoteJITApprovalItemReference remoteApprovalItemReference(const AgentJITGrantItemReference& item);

// --- Prompt texts ----------------------------------------------------------------------------
// An agent's own text as a prompt may show it: unchanged when it is short and plain; otherwise
// with line breaks and other control or format characters turned into blanks, cut to
// kMaximumAgentTextLength characters ending in "...", and in double quotes (inner ones become
// single quotes), so it can neither forge a line of the prompt nor drown it.
QString agentText(const QString& text);

// "" / " Environment: Default environment." / " Environment: <name>."
QString environmentScopeSentence(const std::optional<EnvironmentAccessScope>& scope);

struct SeparateApprovalReason {
    enum class Kind { outsideActiveScopes, broaderThanActiveScopes, capabilityNotGranted, notNeeded };
    Kind kind = Kind::notNeeded;
    QList<AgentJITFolderScope> scopes;     // outside and broader
    QSet<AgentJITCapability> capabilities; // capabilityNotGranted
    bool operator==(const SeparateApprovalReason&) const = default;
};

SeparateApprovalReason separateApprovalReason(const AgentJITFolderScope& requested, bool listRequested,
                                              const QList<AgentJITGrant>& activeCallerGrants);
// Normalised, without repeats, the root first, then folders in code-point order of their paths.
QList<AgentJITFolderScope> distinctFolderScopes(const QList<AgentJITFolderScope>& scopes);
// "Root only" or "<path> and its descendants", joined with ", ".
QString describeFolderScopes(const QList<AgentJITFolderScope>& scopes);
// The raw values, sorted.
QStringList capabilityNames(const QSet<AgentJITCapability>& capabilities);

QString batchedListApprovalPrompt(const AgentJITCallerFingerprint& fingerprint, const QString& ttlText,
                                  const QList<AgentJITFolderScope>& pendingScopes,
                                  const QList<AgentJITFolderScope>& activeGrantScopes,
                                  const std::optional<EnvironmentAccessScope>& environmentScope);
QString scopeApprovalPrompt(const AgentJITCallerFingerprint& fingerprint, const AgentJITFolderScope& scope,
                            const QString& ttlText, const QString& requestedCommand,
                            const QList<AgentJITGrant>& activeCallerGrants,
                            const std::optional<EnvironmentAccessScope>& environmentScope);

} // namespace AgentJITPreflight
} // namespace kestrow
