#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QUuid>

namespace kestrow {

// Records that an account was deleted, so that a copy of it still held elsewhere (the
// synchronizable keychain copy of another machine) does not bring it back: an account with this
// id counts as deleted unless its lastUsed is strictly later than deletedAt.
struct AccountDeletionTombstone {
    QUuid id;
    QDateTime deletedAt;

    bool operator==(const AccountDeletionTombstone&) const = default;

    // {"id": upper-case UUID text, "deletedAt": seconds since 2001-01-01}; both keys required.
    QJsonObject toJson() const;
    static AccountDeletionTombstone fromJson(const QJsonObject& object);

    static QByteArray encodeList(const QList<AccountDeletionTombstone>& tombstones, QJsonDocument::JsonFormat format);
    static QList<AccountDeletionTombstone> decodeList(const QByteArray& bytes);
};

} // namespace kestrow
