#pragma once

#include "BridgeHost/policy/BridgeSessionManager.h"
#include "bridge/BridgeAuditRecord.h"
#include "bridge/BridgeSessionStatusStore.h"
#include "bridge/SSHAgentSessionStatusStore.h"
#include "bridge/SSHAutomationGrantStore.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace kestrow {

// One line of a status menu section.
struct DeveloperControlCenterRow {
    QString id;
    QString title; // shortened to 30 characters
    QString detail;
    std::optional<QString> copyValue;          // recent-access rows only
    std::optional<BridgeSessionOrigin> origin; // human CLI session rows only

    bool operator==(const DeveloperControlCenterRow&) const = default;
};

// One recent command line.
struct DeveloperControlCenterCommand {
    QString id;
    QString title;
    QString detail;
    QString copyValue;
    QString hoverPreview;

    bool operator==(const DeveloperControlCenterCommand&) const = default;
};

struct DeveloperControlCenterProjectEnvironment {
    QString path;

    bool operator==(const DeveloperControlCenterProjectEnvironment&) const = default;
};

// What the menu shows of an active agent grant: the grant model reduced to the facts the rows
// use, so the snapshot does not depend on how grants are stored.
struct DeveloperControlCenterGrant {
    QUuid id;
    QString agentName;
    QString folderLabel; // "Root", or the normalised folder path
    std::optional<QString> sessionScope;
    std::optional<QString> workingDirectory;
    QDateTime expiresAt;

    bool operator==(const DeveloperControlCenterGrant&) const = default;
};

// Everything one refresh read, gathered so the snapshot is a function of it.
struct DeveloperControlCenterInputs {
    QList<BridgeActiveSession> sessions;       // as the session manager returned them
    QList<DeveloperControlCenterGrant> grants; // active, earliest expiry first
    SSHAgentSessionStatus sshStatus = SSHAgentSessionStatus::inactive();
    QList<SSHAutomationGrantRecord> automationGrants; // live, earliest expiry first
    QList<BridgeAuditRecord> auditRecords;            // the last 30 days
    bool isCliAccessEnabled = true;
};

struct DeveloperControlCenterSnapshot {
    QList<DeveloperControlCenterRow> terminalSessions;
    QList<DeveloperControlCenterRow> agentGrants;
    QList<DeveloperControlCenterRow> sshSigningApprovals;
    QList<DeveloperControlCenterRow> recentSecretAccess;
    QList<DeveloperControlCenterCommand> recentKestrowCommands;
    QList<DeveloperControlCenterProjectEnvironment> projectEnvironments;
    bool isCliAccessEnabled = true;

    bool operator==(const DeveloperControlCenterSnapshot&) const = default;

    static constexpr int kRecentSecretAccessLimit = 5;

    static DeveloperControlCenterSnapshot make(const DeveloperControlCenterInputs& inputs);

    static QString shortened(const QString& text, int limit = 30);
    static QString accessTitle(BridgeRequestType command);
    static QString folderLabel(const std::optional<QString>& folderPath); // none: the root

    static QList<DeveloperControlCenterRow> makeTerminalSessionRows(const DeveloperControlCenterInputs& inputs);
    static QList<DeveloperControlCenterRow> makeSSHSigningRows(const DeveloperControlCenterInputs& inputs);
    static QList<DeveloperControlCenterRow> makeRecentSecretAccessRows(const QList<BridgeAuditRecord>& records);
    static QList<DeveloperControlCenterCommand> makeRecentCommands(const QList<BridgeAuditRecord>& records);
    static QList<DeveloperControlCenterProjectEnvironment> makeProjectEnvironments(
        const DeveloperControlCenterInputs& inputs);
};

} // namespace kestrow
