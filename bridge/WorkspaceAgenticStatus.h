#pragma once

#include "bridge/AgentJITGrant.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestrow {

// The live grants of the coding agents that worked inside one workspace: a grant belongs to the
// workspace by the directory its agent ran in when it was approved (not by its folder scope).
// Pure; recomputed from the grant list on every refresh.
struct WorkspaceAgenticStatus {
    int activeGrantCount = 0;
    std::optional<QString> latestAgentName;
    std::optional<QString> latestFolderScope;
    std::optional<QString> capabilityText;
    QStringList grantDetails; // latest first
    bool operator==(const WorkspaceAgenticStatus&) const = default;

    // `grants` in the store's order; `now` the caller's clock.
    static WorkspaceAgenticStatus make(const QString& rootPath, const QList<AgentJITGrant>& grants,
                                       const QDateTime& now);

    QString summaryText() const;
    QString detailText() const;

    // "expires in 1h 5m" and its kin: minutes rounded up, at least one.
    static QString expiryText(const QDateTime& expiresAt, const QDateTime& now);
};

} // namespace kestrow
