#pragma once

#include "core/SSHKeyApprovalPolicy.h"
#include "core/SSHKeyItem.h"
#include "core/SSHKeyType.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace kestrow {

// An SSH key without its private half. make(), equality and the JSON form follow
// PasswordMetadata.
struct SSHKeyMetadata {
    QUuid id{};
    QString name{};
    QString publicKey{}; // the OpenSSH public key line as text
    QString comment{};
    QString fingerprint{};
    std::optional<QString> folderPath{};
    QDateTime createdAt{};
    QDateTime modifiedAt{};
    bool isFavorite = false;
    bool isCliEnabled = true;
    bool isScraped = false;
    std::optional<QString> scrapeMachineName{};
    std::optional<QString> scrapeMachineId{};
    SSHKeyType keyType = SSHKeyType::ed25519;
    SSHKeyApprovalPolicy approvalPolicy = SSHKeyApprovalPolicy::sessionBased;
    QStringList boundHosts{}; // stored without change
    QStringList environments{};

    static SSHKeyMetadata make(SSHKeyMetadata fields);
    // The public key's bytes as UTF-8, each ill-formed sequence replaced by U+FFFD; every other
    // field copied unchanged; the private key dropped.
    static SSHKeyMetadata initFromItem(const SSHKeyItem& item);
    bool operator==(const SSHKeyMetadata& other) const;
    QJsonObject toJson() const;
    // A missing keyType is ed25519, a missing approvalPolicy sessionBased, missing boundHosts
    // the empty list; a raw text that names no case fails the record.
    // fromJson's reading over any field reader of MetadataListText.h, which the store uses to
    // decode a list straight from its text.
    template <typename Fields>
    static SSHKeyMetadata readFields(const Fields& fields);
    static SSHKeyMetadata fromJson(const QJsonObject& object);
};

} // namespace kestrow

// Every member is a type Qt's lists move bitwise (or an optional or plain value of one), so the
// record is too: inserting or removing one record of a large list moves its memory at once
// instead of each record after it.
Q_DECLARE_TYPEINFO(kestrow::SSHKeyMetadata, Q_RELOCATABLE_TYPE);
