#pragma once

#include "core/VaultEnvironmentTagList.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace kestrow {

// The list summary of an API key. Never holds a secret. Its environment tags are always normalised
// (VaultEnvironmentTagList normalises when made and on every assignment).
struct BridgeAPIKey {
    QUuid id;
    QString name;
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

    bool operator==(const BridgeAPIKey&) const = default;

    QJsonObject toJson() const;
    static BridgeAPIKey fromJson(const QJsonObject& object);
};

} // namespace kestrow
