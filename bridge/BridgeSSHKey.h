#pragma once

#include "core/VaultEnvironmentTagList.h"
#include "core/SSHKeyApprovalPolicy.h"
#include "core/SSHKeyType.h"

#include <QStringList>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace kestrow {

// The list summary of an SSH key. Never holds a secret. Its environment tags are always normalised
// (VaultEnvironmentTagList normalises when made and on every assignment).
struct BridgeSSHKey {
    QUuid id;
    QString name;
    QString comment;
    QString fingerprint;
    QString publicKey; // the public key line
    std::optional<QString> folderPath;
    bool isFavorite = false;
    bool isCliEnabled = false;
    bool isScraped = false;
    QDateTime createdAt;
    QDateTime updatedAt; // the metadata's modification date
    std::optional<QString> scrapeMachineName;
    std::optional<QString> scrapeMachineId;
    SSHKeyType keyType = SSHKeyType::ed25519;
    SSHKeyApprovalPolicy approvalPolicy = SSHKeyApprovalPolicy::alwaysPrompt;
    QStringList boundHosts; // stored as given; required on decoding, even when empty
    VaultEnvironmentTagList environments;

    bool operator==(const BridgeSSHKey&) const = default;

    QJsonObject toJson() const;
    static BridgeSSHKey fromJson(const QJsonObject& object);
};

} // namespace kestrow
