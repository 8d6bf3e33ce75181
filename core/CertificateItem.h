#pragma once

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

// A vault certificate with its certificate bytes and, when there is one, its private key.
// make(), equality and the JSON form follow PasswordItem; there is no expiry that deletes it
// (expirationDate is information only).
struct CertificateItem {
    QUuid id{};
    QString name{};
    QByteArray certificateData{};               // as imported
    std::optional<QByteArray> privateKeyData{}; // secret
    std::optional<QDateTime> expirationDate{};
    std::optional<QString> issuer{};
    std::optional<QString> subject{};
    std::optional<QString> notes{};
    std::optional<QString> folderPath{};
    QDateTime createdAt{};
    QDateTime modifiedAt{};
    bool isFavorite = false;
    bool isCliEnabled = true;
    bool isScraped = false;
    std::optional<QString> scrapeMachineName{};
    std::optional<QString> scrapeMachineId{};
    QStringList environments{};

    static CertificateItem make(CertificateItem fields);
    bool operator==(const CertificateItem& other) const;
    QJsonObject toJson() const;
    // The members toJson() holds, in its key order, straight to `out`: the same text without
    // the QJsonObject.
    void writeJson(json::MemberWriter& out) const;
    static CertificateItem fromJson(const QJsonObject& object);
};

} // namespace kestrow
