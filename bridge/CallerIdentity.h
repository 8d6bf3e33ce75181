#pragma once

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace kestrow {

// An ancestor or host process of a bridge caller.
struct ParentProcessInfo {
    std::int32_t pid = 0;
    QString processName;
    std::optional<QString> bundleIdentifier;

    bool operator==(const ParentProcessInfo&) const = default;

    QJsonObject toJson() const;
    static ParentProcessInfo fromJson(const QJsonObject& object);
};

// The identity of a bridge caller's process, as audit records carry it.
struct CallerIdentity {
    std::int32_t pid = 0;
    QString processName;
    std::optional<QString> bundleIdentifier;
    std::optional<QString> signingTeamId;
    std::optional<QString> signingIdentity;
    std::optional<ParentProcessInfo> parentProcess;
    std::optional<ParentProcessInfo> hostProcess;

    bool operator==(const CallerIdentity&) const = default;

    QJsonObject toJson() const;
    static CallerIdentity fromJson(const QJsonObject& object);
};

} // namespace kestrow
