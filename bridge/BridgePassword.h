#pragma once

#include "core/VaultEnvironmentTagList.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace kestrow {

// The list summary of a password. Never holds a secret. Its environment tags are always normalised
// (VaultEnvironmentTagList normalises when made and on every assignment).
struct BridgePassword {
    QUuid id;
    QString name;
    QString username;
    std::optional<QString> website;
    std::optional<QString> folderPath;
    bool isFavorite = false;
    bool isCliEnabled = false;
    bool isScraped = false;
    QDateTime createdAt;
    QDateTime updatedAt; // the metadata's modification date
    std::optional<QDateTime> expiresAt;
    std::optional<QString> scrapeMachineName;
    std::optional<QString> scrapeMachineId;
    std::optional<bool> hasSecret; // absent when the host did not check or the check failed
    VaultEnvironmentTagList environments;

    bool operator==(const BridgePassword&) const = default;

    QJsonObject toJson() const;
    static BridgePassword fromJson(const QJsonObject& object);
};

} // namespace kestrow
