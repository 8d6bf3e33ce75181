#pragma once

#include "core/VaultEnvironmentTagList.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace kestrow {

// The list summary of a certificate. Never holds a secret. Its environment tags are always normalised
// (VaultEnvironmentTagList normalises when made and on every assignment).
struct BridgeCertificate {
    QUuid id;
    QString name;
    std::optional<QString> issuer;
    std::optional<QString> subject;
    std::optional<QDateTime> expirationDate;
    std::optional<QString> folderPath;
    bool isFavorite = false;
    bool isCliEnabled = false;
    bool isScraped = false;
    QDateTime createdAt;
    QDateTime updatedAt; // the metadata's modification date
    std::optional<QString> scrapeMachineName;
    std::optional<QString> scrapeMachineId;
    VaultEnvironmentTagList environments;

    bool operator==(const BridgeCertificate&) const = default;

    QJsonObject toJson() const;
    static BridgeCertificate fromJson(const QJsonObject& object);
};

} // namespace kestrow
