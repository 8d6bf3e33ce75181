#pragma once

#include "activity/AgentCommandEvent.h"
#include "activity/AgentCommandFinding.h"
#include "activity/AgentFileActivityEnumerations.h"
#include "bridge/AgentJITGrant.h"
#include "bridge/TerminalSessionScope.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace kestrow::AccessCenterTexts {

// The words the section's cards show, as pure functions of the records, so each rule is tested
// without a screen. Colours are design-token names ("textSecondary", "warning", ...); text in the
// accent hue uses "accentText", the form of it that reads on the light surfaces.

// "No flags", "1 flag" or "<n> flags": review and warning findings only.
QString flagCountText(qsizetype reviewCount, qsizetype warningCount);
// A grant card's badge label for the same count: "1 investigation flag", "<n> investigation flags".
QString investigationFlagsLabel(qsizetype count);

QString severityWord(AgentCommandFindingSeverity severity);
QString severityColor(AgentCommandFindingSeverity severity);
// The design system's symbol a finding of `severity` carries on its badge.
QString severitySymbol(AgentCommandFindingSeverity severity);
// "<severity>: <title>", the text of a finding badge.
QString findingBadgeText(const AgentCommandFinding& finding);

// A grant card's lines.
QString resolvedScopeText(const AgentJITFolderScope& scope);
QString approvalSourceText(const QString& approvedBy);
std::optional<QString> environmentText(const std::optional<EnvironmentAccessScope>& scope);
std::optional<QString> vaultItemsText(const QList<AgentJITGrantItemReference>& items);
QString capabilitiesText(const QSet<AgentJITCapability>& capabilities);
// Medium date and short time in the user's locale and zone.
QString dateText(const QDateTime& date, const QLocale& locale, const QTimeZone& zone);
QString grantStatusLine(const AgentJITGrant& grant, AgentJITGrantStatus status, const QLocale& locale,
                        const QTimeZone& zone);
QString grantStatusColor(AgentJITGrantStatus status);

// A terminal line: "Terminal: Unknown", or "Terminal: <terminal> - Active|Closed|Unknown".
QString terminalStatusText(const std::optional<QString>& scope, TerminalSessionLiveness liveness);
QString livenessColor(TerminalSessionLiveness liveness);
// "Session path: <trimmed directory>", none when blank.
std::optional<QString> sessionPathText(const std::optional<QString>& workingDirectory);
// "kestrow <requested command>", or "Direct CLI activity".
QString directCLIActivityTitle(const std::optional<QString>& requestedCommand);

// A command card's texts.
QString commandDisplayText(const AgentCommandEvent& event);
QString commandProgramName(const AgentCommandEvent& event);
QString commandArgumentsText(const AgentCommandEvent& event);
QString commandAgentLabel(const AgentCommandEvent& event);
QString commandSourceWord(AgentCommandCaptureSource source);
QString commandStatusText(const std::optional<std::int32_t>& exitStatus);

// A file card's texts.
QString fileActionText(AgentFileActivityAction action);
QString fileStatusText(AgentFileActivityStatus status);
QString fileStatusColor(AgentFileActivityStatus status);
QString fileConfidenceText(AgentFileActivityConfidence confidence);
QString fileSourceText(AgentFileActivitySource source);
// The directory a display path is grouped under; "Workspace root" for a top-level path.
QString fileDirectoryKey(const QString& displayPath);

} // namespace kestrow::AccessCenterTexts
