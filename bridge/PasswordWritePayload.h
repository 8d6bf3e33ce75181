#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestrow {

// The body of addPassword and updatePassword. Every field is optional: in an add, an absent field was
// not given; in an update, it leaves that property unchanged. make() normalises the environment
// tags it is given; decoding keeps them exactly as sent.
struct PasswordWritePayload {
    std::optional<QString> name;
    std::optional<QString> username;
    std::optional<QString> password; // secret
    std::optional<QString> website;
    std::optional<QString> notes;
    std::optional<bool> isScraped;
    std::optional<QString> folderPath;
    std::optional<QString> scrapeMachineName;
    std::optional<QString> scrapeMachineId;
    std::optional<QDateTime> expiresAt;
    std::optional<bool> clearExpiresAt;
    std::optional<QStringList> environments;

    static PasswordWritePayload make(PasswordWritePayload fields);

    bool operator==(const PasswordWritePayload&) const = default;

    QJsonObject toJson() const;
    static PasswordWritePayload fromJson(const QJsonObject& object);
    // What fromJson makes of the text, read without a QJsonDocument when it is strict JSON with
    // only the fields read here, each of its own kind (environments not among them); nullopt
    // for any other text, which the general decoder then reads.
    static std::optional<PasswordWritePayload> decodePlain(QByteArrayView text);
};

} // namespace kestrow
