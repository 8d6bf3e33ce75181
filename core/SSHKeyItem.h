#pragma once

#include "core/SSHKeyApprovalPolicy.h"
#include "core/SSHKeyType.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace kestrow {

namespace json {
class MemberWriter;
}

// A vault SSH key with both halves. The passphrase is not part of the record: the vault secret
// store keeps it apart. make(), equality and the JSON form follow PasswordItem.
struct SSHKeyItem {
    QUuid id{};
    QString name{};
    QByteArray publicKey{};  // the bytes of its OpenSSH text line
    QByteArray privateKey{}; // secret, as imported
    QString comment{};       // may be empty
    QString fingerprint{};
    SSHKeyType keyType = SSHKeyType::ed25519;
    SSHKeyApprovalPolicy approvalPolicy = SSHKeyApprovalPolicy::sessionBased;
    QStringList boundHosts{}; // host patterns, kept exactly as given; empty allows every host
    std::optional<QString> folderPath{};
    QDateTime createdAt{};
    QDateTime modifiedAt{};
    bool isFavorite = false;
    bool isCliEnabled = true;
    bool isScraped = false;
    std::optional<QString> scrapeMachineName{};
    std::optional<QString> scrapeMachineId{};
    QStringList environments{};

    static SSHKeyItem make(SSHKeyItem fields);
    bool operator==(const SSHKeyItem& other) const;
    QJsonObject toJson() const;
    // The members toJson() holds, in its key order, straight to `out`: the same text without
    // the QJsonObject.
    void writeJson(json::MemberWriter& out) const;
    // A missing keyType is ed25519, a missing approvalPolicy sessionBased, missing boundHosts the
    // empty list; a raw text that names no case fails the record.
    static SSHKeyItem fromJson(const QJsonObject& object);
};

} // namespace kestrow
