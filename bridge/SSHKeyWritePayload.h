#pragma once

#include "core/SSHKeyApprovalPolicy.h"
#include "core/SSHKeyType.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestrow {

// The body of addSSH and updateSSH. Every field is optional: in an add, an absent field was
// not given; in an update, it leaves that property unchanged. make() normalises the environment
// tags it is given; decoding keeps them exactly as sent.
struct SSHKeyWritePayload {
    std::optional<QString> name;
    std::optional<QString> publicKey;
    std::optional<QString> privateKey; // secret
    std::optional<QString> comment;
    std::optional<QString> fingerprint;
    std::optional<QString> passphrase; // secret
    std::optional<bool> isScraped;
    std::optional<QString> folderPath;
    std::optional<QString> scrapeMachineName;
    std::optional<QString> scrapeMachineId;
    std::optional<SSHKeyType> keyType;
    std::optional<SSHKeyApprovalPolicy> approvalPolicy;
    std::optional<QStringList> boundHosts;
    std::optional<QStringList> environments;

    static SSHKeyWritePayload make(SSHKeyWritePayload fields);

    bool operator==(const SSHKeyWritePayload&) const = default;

    QJsonObject toJson() const;
    static SSHKeyWritePayload fromJson(const QJsonObject& object);
};

} // namespace kestrow
