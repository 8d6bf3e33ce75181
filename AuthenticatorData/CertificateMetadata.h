#pragma once

#include "core/CertificateItem.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace kestrow {

// A certificate item without its certificate and key bytes. make(), equality and the JSON form
// follow PasswordMetadata.
struct CertificateMetadata {
    QUuid id{};
    QString name{};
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

    static CertificateMetadata make(CertificateMetadata fields);
    static CertificateMetadata initFromItem(const CertificateItem& item);
    bool operator==(const CertificateMetadata& other) const;
    QJsonObject toJson() const;
    // fromJson's reading over any field reader of MetadataListText.h, which the store uses to
    // decode a list straight from its text.
    template <typename Fields>
    static CertificateMetadata readFields(const Fields& fields);
    static CertificateMetadata fromJson(const QJsonObject& object);
};

} // namespace kestrow

// Every member is a type Qt's lists move bitwise (or an optional or plain value of one), so the
// record is too: inserting or removing one record of a large list moves its memory at once
// instead of each record after it.
Q_DECLARE_TYPEINFO(kestrow::CertificateMetadata, Q_RELOCATABLE_TYPE);
