/*
 * Declares the export record of a file activity event: the fields of the stored event, with the
 * path made optional so that it can be withheld. Records come from a stored event through of() or
 * from JSON through fromJson(), and go out through toJson().
 */
#pragma once

#include "activity/AgentFileActivityEvent.h"

#include <QJsonObject>

namespace kestrow {

// A file activity event as exports write it: with a workspace-relative path, the absolute
// locations (path, workspace root, working directory) are left out.
struct AgentFileActivityExportEvent {
    QUuid id;
    QDateTime recordedAt;
    std::optional<QString> agentPlatform;
    std::optional<QString> sessionID;
    std::optional<QString> turnID;
    std::optional<QString> agentID;
    std::optional<QString> agentType;
    std::optional<QString> toolUseID;
    std::optional<QUuid> agentJITGrantID;
    AgentFileActivitySource captureSource = AgentFileActivitySource::hook;
    std::optional<QString> workingDirectory;
    std::optional<QString> terminalSessionScope;
    std::optional<QString> workspaceRoot;
    // Absent when of() found a workspace-relative path, so a reader must be ready to fall back on
    // that one.
    std::optional<QString> path;
    std::optional<QString> workspaceRelativePath;
    AgentFileActivityKind kind = AgentFileActivityKind::unknown;
    AgentFileActivityAction action = AgentFileActivityAction::read;
    AgentFileActivityStatus status = AgentFileActivityStatus::requested;
    AgentFileActivityConfidence confidence = AgentFileActivityConfidence::direct;
    std::optional<QString> detail;

    // Compares member by member; QDateTime compares instants, so the same moment in two time zones
    // is equal.
    bool operator==(const AgentFileActivityExportEvent&) const = default;

    static AgentFileActivityExportEvent of(const AgentFileActivityEvent& event);

    QJsonObject toJson() const;
    // Throws JsonDecodingError.
    static AgentFileActivityExportEvent fromJson(const QJsonObject& object);
};

} // namespace kestrow
