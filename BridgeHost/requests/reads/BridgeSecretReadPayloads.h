#pragma once

#include "core/SSHKeyApprovalPolicy.h"
#include "core/SSHKeyType.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestrow {

// How stored secret bytes become reply text. Bytes that are not valid UTF-8 are never sent as an
// empty secret: where the payload carries a base64 form they are sent as base64, elsewhere the
// read fails (none here).
namespace BridgeSecretText {

// The bytes as text when they are valid UTF-8; none otherwise.
std::optional<QString> utf8(const QByteArray& bytes);
// The bytes as text when they are valid UTF-8, else their standard base64 without line breaks.
QString textOrBase64(const QByteArray& bytes);

} // namespace BridgeSecretText

// The success payloads of the six secret reads. Keys are the field names; absent optionals are
// left out; dates ISO-8601 UTC at whole seconds; ids upper-case UUID text.
struct OTPPayload {
    QString accountId;
    QString issuer;
    QString label;
    QString code; // secret
    qint64 remaining = 0;
    QDateTime expiresAt;
    bool isFavorite = false;

    bool operator==(const OTPPayload&) const = default;
    QJsonObject toJson() const;
};

struct PasswordPayload {
    QString id;
    QString name;
    QString username;
    QString password; // secret
    std::optional<QString> website;
    std::optional<QString> notes;
    QDateTime createdAt;
    QDateTime modifiedAt;
    bool isFavorite = false;

    bool operator==(const PasswordPayload&) const = default;
    QJsonObject toJson() const;
};

struct APIKeyPayload {
    QString id;
    QString name;
    QString key; // secret
    std::optional<QString> website;
    std::optional<QString> notes;
    QDateTime createdAt;
    QDateTime modifiedAt;
    bool isFavorite = false;

    bool operator==(const APIKeyPayload&) const = default;
    QJsonObject toJson() const;
};

struct CertificatePayload {
    QString id;
    QString name;
    QString certificate;
    std::optional<QString> privateKey; // secret
    std::optional<QString> issuer;
    std::optional<QString> subject;
    std::optional<QDateTime> expirationDate;
    std::optional<QString> notes;
    QDateTime createdAt;
    QDateTime modifiedAt;
    bool isFavorite = false;

    bool operator==(const CertificatePayload&) const = default;
    QJsonObject toJson() const;
};

struct NotePayload {
    QString id;
    QString title;
    QString content; // secret
    QDateTime createdAt;
    QDateTime modifiedAt;
    bool isFavorite = false;

    bool operator==(const NotePayload&) const = default;
    QJsonObject toJson() const;
};

struct SSHPayload {
    QString id;
    QString name;
    QString publicKey;
    QString privateKey; // secret
    QString comment;
    QString fingerprint;
    SSHKeyType keyType = SSHKeyType::ed25519;
    SSHKeyApprovalPolicy approvalPolicy = SSHKeyApprovalPolicy::alwaysPrompt;
    QStringList boundHosts;
    QDateTime createdAt;
    QDateTime modifiedAt;
    bool isFavorite = false;
    std::optional<QString> passphrase; // secret

    bool operator==(const SSHPayload&) const = default;
    QJsonObject toJson() const;
};

} // namespace kestrow
