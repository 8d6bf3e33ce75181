#pragma once

#include "activity/AgentFileActivityEnumerations.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace kestrow {

// One file operation of an AI agent: the path it touched, how, how it was observed and how sure
// that is, and the agent session (and grant, when the recorder knew it) it belongs to. Written by
// recorders outside Kestrow, one line each in the file activity history; make() is the
// sanitising constructor every writer uses.
struct AgentFileActivityEvent {
    static constexpr qsizetype kIdentifierLimit = 512;
    static constexpr qsizetype kPathLimit = 4096;
    static constexpr qsizetype kScopeLimit = 1024;
    static constexpr qsizetype kDetailLimit = 2048;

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
    QString path;
    std::optional<QString> workspaceRelativePath;
    AgentFileActivityKind kind = AgentFileActivityKind::unknown;
    AgentFileActivityAction action = AgentFileActivityAction::read;
    AgentFileActivityStatus status = AgentFileActivityStatus::requested;
    AgentFileActivityConfidence confidence = AgentFileActivityConfidence::direct;
    std::optional<QString> detail;

    bool operator==(const AgentFileActivityEvent&) const = default;

    // Every text sanitised to its limit; `workspaceRelativePath` computed from the sanitised
    // path and root; an empty path where nothing is left of it.
    static AgentFileActivityEvent make(QUuid id, QDateTime recordedAt, std::optional<QString> agentPlatform,
                                       std::optional<QString> sessionID, std::optional<QString> turnID,
                                       std::optional<QString> agentID, std::optional<QString> agentType,
                                       std::optional<QString> toolUseID, std::optional<QUuid> agentJITGrantID,
                                       AgentFileActivitySource captureSource, std::optional<QString> workingDirectory,
                                       std::optional<QString> terminalSessionScope,
                                       std::optional<QString> workspaceRoot, const QString& path,
                                       AgentFileActivityKind kind, AgentFileActivityAction action,
                                       AgentFileActivityStatus status, AgentFileActivityConfidence confidence,
                                       std::optional<QString> detail);

    static std::optional<QString> sanitizedValue(const std::optional<QString>& value, qsizetype limit);

    // The path relative to the workspace root ("." for the root itself), or none without a root
    // or for a path outside it. A relative path is taken from the root; both are standardised
    // and their symbolic links resolved first, so a link inside the workspace that leads out of
    // it counts as outside.
    static std::optional<QString> relativePath(const QString& path, const std::optional<QString>& workspaceRoot);

    // Absent optionals are left out.
    QJsonObject toJson() const;
    // One history line: compact JSON, sorted keys, "/" escaped as "\/", no line feed.
    QByteArray toLine() const;
    // Values taken exactly as written (no limits, no recomputed relative path); required keys
    // "id", "recordedAt", "captureSource", "path", "kind", "action", "status", "confidence";
    // dates in the history's form, a fraction of a second allowed. Throws JsonDecodingError.
    static AgentFileActivityEvent fromLine(QByteArrayView line);
    static AgentFileActivityEvent fromJson(const QJsonObject& object);
};

} // namespace kestrow
