#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestrow {

// The body of addCertificate and updateCertificate. Every field is optional: in an add, an absent field was
// not given; in an update, it leaves that property unchanged. make() normalises the environment
// tags it is given; decoding keeps them exactly as sent.
struct CertificateWritePayload {
    std::optional<QString> name;
    std::optional<QString> certificate;
    std::optional<QString> privateKey; // secret
    std::optional<bool> clearPrivateKey;
    std::optional<QString> notes;
    std::optional<bool> isScraped;
    std::optional<QString> folderPath;
    std::optional<QString> scrapeMachineName;
    std::optional<QString> scrapeMachineId;
    std::optional<QStringList> environments;

    static CertificateWritePayload make(CertificateWritePayload fields);

    bool operator==(const CertificateWritePayload&) const = default;

    QJsonObject toJson() const;
    static CertificateWritePayload fromJson(const QJsonObject& object);
};

} // namespace kestrow
