#pragma once

#include "core/VaultEnvironmentTagList.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace kestrow {

// The list summary of a secure note. Never holds a secret. Its environment tags are always normalised
// (VaultEnvironmentTagList normalises when made and on every assignment).
struct BridgeNote {
    QUuid id;
    QString title;
    std::optional<QString> folderPath;
    bool isFavorite = false;
    bool isCliEnabled = false;
    bool isScraped = false;
    QDateTime createdAt;
    QDateTime updatedAt; // the metadata's modification date
    std::optional<QString> scrapeMachineName;
    std::optional<QString> scrapeMachineId;
    VaultEnvironmentTagList environments;

    bool operator==(const BridgeNote&) const = default;

    QJsonObject toJson() const;
    static BridgeNote fromJson(const QJsonObject& object);
};

} // namespace kestrow
